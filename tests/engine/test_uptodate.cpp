// SPDX-License-Identifier: MIT
// Skipping up-to-date drawings: the record of what each output was made with (its text, and a
// damaged, foreign, swapped or oversized one counting as none), the settings each output is
// judged by, and runs with real workers: a re-run that starts no worker, each change that makes a
// drawing convert again, a drawing touched during its conversion, a stopped run, Inkscape's version
// looked up once per run and remembered while its program is unchanged, a record that cannot be
// written or whose temporary file a killed run left, and nothing read or written with the choice
// off.
#include "inkscape_testenv.h"
#include "jpegwriter.h"
#include "orderedlog.h"
#include "protocol.h"
#include "runner.h"
#include "testsupport.h"
#include "text.h"
#include "uptodate.h"
#include "webpwriter.h"
#include "zipwriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using testsupport::host_separators;
using testsupport::read_file;
using testsupport::red_square_svg;
using testsupport::TempDir;
using testsupport::write_file;
using vopplet::FileIdentity;
using vopplet::FileStamp;
using vopplet::FormatFlags;
using vopplet::MakerVersions;
using vopplet::OutputRecord;
using vopplet::RecordedOutput;
using vopplet::Step;
using Strings = std::vector<std::string>;
using namespace std::string_literals;

namespace {

const FormatFlags png_and_pdf{vopplet::Step::Png, vopplet::Step::Pdf};
const FormatFlags all_four{vopplet::Step::Png, vopplet::Step::Pdf, vopplet::Step::Eps, vopplet::Step::Ai};

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A record's text with its trailer made anew for the body: damage that the sum alone would catch
// is not what such a case is about.
std::string resealed(const std::string& body, std::size_t count)
{
    char sum[9];
    std::snprintf(sum, sizeof sum, "%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return body + "end\t" + std::to_string(count) + "\t" + sum + "\n";
}

OutputRecord sample_record()
{
    OutputRecord record;
    record.set("logo.svg", {{"SVG Format/logo.svg", "copy; v1", FileStamp{10, 1, FileIdentity{2049, 131, 7}}},
                            {"PNG Format/logo.png", "scale 2; PNG; v1", FileStamp{300, -5, FileIdentity{0, 0, -9}}}});
    // Names with every character the fields escape, and one that is not UTF-8.
    record.set("a\tb\\c\nd\r.svg", {{"PNG Format/a\tb\\c\nd\r.png", "s", FileStamp{1, 1700000000123456789}}});
    record.set("\xff.svg", {{"SVG Format/\xff.svg", "s", FileStamp{0, 0}}});
    record.set_inkscape(vopplet::KnownProgram{"/usr/bin/inkscape", FileStamp{4096, 17, FileIdentity{2049, 5, 18}},
                                              "Inkscape 1.2.2 (b0a8486541)"});
    return record;
}

// ---- the record's text ---------------------------------------------------------------------------

TEST(OutputRecordText, ReadsBackWhatItWrote)
{
    const OutputRecord record = sample_record();
    const std::string text = record.text();
    EXPECT_TRUE(starts_with(text, "svgvopplet-record\t2\tinkscape\t/usr/bin/inkscape\t4096\t17\tInkscape 1.2.2"));
    const std::optional<OutputRecord> parsed = OutputRecord::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, record);
    EXPECT_EQ(parsed->inputs(), 3u);
    ASSERT_TRUE(parsed->find("logo.svg"));
    EXPECT_EQ(parsed->find("logo.svg")->at(1).stamp, (FileStamp{300, -5, FileIdentity{0, 0, -9}}));
    EXPECT_EQ(parsed->find("\xff.svg")->at(0).stamp, (FileStamp{0, 0}));  // none stays none
    EXPECT_FALSE(parsed->find("missing.svg"));
    ASSERT_TRUE(parsed->inkscape());
    EXPECT_EQ(parsed->inkscape()->version, "Inkscape 1.2.2 (b0a8486541)");
    // An empty record is a record too.
    EXPECT_EQ(OutputRecord::parse(OutputRecord().text()), OutputRecord());
}

// A record as the program wrote it before it kept identities: read, with the Inkscape it remembers
// and the outputs it names, none of which has an identity (so none will match a file).
TEST(OutputRecordText, ARecordOfTheEarlierVersionIsStillRead)
{
    const std::string body = "svgvopplet-record\t1\tinkscape\t/usr/bin/inkscape\t4096\t17\tInkscape 1.2.2\n"
                             "logo.svg\tPNG Format/logo.png\tscale 1; PNG\t300\t1700000000123456789\n"
                             "logo.svg\tSVG Format/logo.svg\tcopy\t10\t1\n";
    const std::optional<OutputRecord> parsed = OutputRecord::parse(resealed(body, 2));
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(parsed->find("logo.svg"));
    EXPECT_EQ(*parsed->find("logo.svg"),
              (std::vector<RecordedOutput>{{"PNG Format/logo.png", "scale 1; PNG", FileStamp{300, 1700000000123456789}},
                                           {"SVG Format/logo.svg", "copy", FileStamp{10, 1}}}));
    ASSERT_TRUE(parsed->inkscape());
    EXPECT_EQ(parsed->inkscape()->stamp, (FileStamp{4096, 17}));
    // Written again, it is of the current version.
    EXPECT_TRUE(starts_with(parsed->text(), "svgvopplet-record\t2\t"));
    EXPECT_EQ(OutputRecord::parse(parsed->text()), parsed);
    // A line of the current version's form in an earlier record is damage, as the other way round.
    EXPECT_FALSE(OutputRecord::parse(resealed(body + "a.svg\tPNG Format/a.png\ts\t1\t1\t1\t1\t1\n", 3)));
}

struct Damage {
    const char* label;
    std::function<std::string(const std::string& text)> apply;
};

void PrintTo(const Damage& damage, std::ostream* out)
{
    *out << damage.label;
}

class DamagedRecord : public testing::TestWithParam<Damage> {};

TEST_P(DamagedRecord, CountsAsNoRecordAtAll)
{
    const std::string text = sample_record().text();
    ASSERT_TRUE(OutputRecord::parse(text));
    EXPECT_FALSE(OutputRecord::parse(GetParam().apply(text)));
}

// The body of the sample record: everything before its trailer.
std::string body_of(const std::string& text)
{
    return text.substr(0, text.rfind('\n', text.size() - 2) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedRecord,
    testing::Values(
        Damage{"Empty", [](const std::string&) { return std::string(); }},
        Damage{"CutShort", [](const std::string& t) { return t.substr(0, t.size() / 2); }},
        Damage{"TrailerLost", [](const std::string& t) { return body_of(t); }},
        Damage{"NoLastNewline", [](const std::string& t) { return t.substr(0, t.size() - 1); }},
        Damage{"OneByteChanged",
               [](const std::string& t) {
                   std::string damaged = t;
                   damaged[30] = static_cast<char>(damaged[30] ^ 1);
                   return damaged;
               }},
        Damage{"AnotherVersion",
               [](const std::string& t) {
                   std::string body = body_of(t);
                   body.replace(0, body.find('\n'), "svgvopplet-record\t3");
                   return resealed(body, 4);
               }},
        Damage{"AnotherProgramsFile",
               [](const std::string& t) {
                   std::string body = body_of(t);
                   body.replace(0, body.find('\n'), "something-else\t1");
                   return resealed(body, 4);
               }},
        Damage{"HeaderWithAStrayField",
               [](const std::string& t) {
                   std::string body = body_of(t);
                   body.replace(0, body.find('\n'), "svgvopplet-record\t1\textra");
                   return resealed(body, 4);
               }},
        Damage{"InkscapesSizeNotANumber",
               [](const std::string& t) {
                   std::string body = body_of(t);
                   body.replace(0, body.find('\n'), "svgvopplet-record\t1\tinkscape\t/i\tx\t1\tInkscape 1");
                   return resealed(body, 4);
               }},
        Damage{"CountWrong", [](const std::string& t) { return resealed(body_of(t), 5); }},
        Damage{"FieldMissing",
               [](const std::string& t) { return resealed(body_of(t) + "x.svg\tPNG Format/x.png\ts\t1\t1\t1\t1\n", 5); }},
        Damage{"SizeNotANumber",
               [](const std::string& t) { return resealed(body_of(t) + "x.svg\tPNG Format/x.png\ts\t1e3\t1\t\t\t\n", 5); }},
        Damage{"NegativeSize",
               [](const std::string& t) { return resealed(body_of(t) + "x.svg\tPNG Format/x.png\ts\t-1\t1\t\t\t\n", 5); }},
        Damage{"TimeTooLong",
               [](const std::string& t) {
                   return resealed(body_of(t) + "x.svg\tPNG Format/x.png\ts\t1\t99999999999999999999999\t\t\t\n", 5);
               }},
        Damage{"IdentityNotANumber",
               [](const std::string& t) { return resealed(body_of(t) + "x.svg\tPNG Format/x.png\ts\t1\t1\t1\t1\tx\n", 5); }},
        Damage{"IdentityPartlyGiven",
               [](const std::string& t) { return resealed(body_of(t) + "x.svg\tPNG Format/x.png\ts\t1\t1\t1\t\t1\n", 5); }},
        Damage{"OutputTwice",
               [](const std::string& t) {
                   return resealed(body_of(t) + "logo.svg\tPNG Format/logo.png\ts\t1\t1\t\t\t\n", 5);
               }},
        Damage{"EmptyKey",
               [](const std::string& t) { return resealed(body_of(t) + "\tPNG Format/x.png\ts\t1\t1\t\t\t\n", 5); }},
        Damage{"NulByte",
               [](const std::string& t) { return resealed(body_of(t) + "x\0.svg\tP/x\ts\t1\t1\t\t\t\n"s, 5); }}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the settings an output is judged by ---------------------------------------------------------

TEST(OutputSettings, EachIngredientOfAnOutputChangesItsTextAndNothingElseDoes)
{
    const MakerVersions versions{"svgvopplet 1", "librsvg 2.54.7", "Inkscape 1.2.2"};
    const FileStamp input{100, 1000};
    const int scale1 = 1;
    const auto text = [&](Step step, int scale = 1, const FormatFlags& flags = all_four,
                          const MakerVersions& v = MakerVersions{"svgvopplet 1", "librsvg 2.54.7", "Inkscape 1.2.2"},
                          FileStamp stamp = FileStamp{100, 1000}) {
        return vopplet::output_settings({flags, scale}, step, v, stamp);
    };
    EXPECT_NE(vopplet::size_setting(1), vopplet::size_setting(2));
    for (Step step : {Step::Svg, Step::Png, Step::Pdf, Step::Eps, Step::Ai}) {
        SCOPED_TRACE(std::string(vopplet::step_spec(step).tag));
        const std::string base = text(step);
        ASSERT_FALSE(base.empty());
        EXPECT_EQ(base, vopplet::output_settings({all_four, scale1}, step, versions, input));
        EXPECT_NE(base, text(step, scale1, all_four, versions, FileStamp{101, 1000}));
        EXPECT_NE(base, text(step, scale1, all_four, versions, FileStamp{100, 1001}));
        // The same size and time, but another file, or the same one's entry changed since.
        const std::string identified = text(step, scale1, all_four, versions, FileStamp{100, 1000, FileIdentity{1, 2, 3}});
        EXPECT_NE(base, identified);
        for (const FileIdentity& other : {FileIdentity{9, 2, 3}, FileIdentity{1, 9, 3}, FileIdentity{1, 2, 9}})
            EXPECT_NE(identified, text(step, scale1, all_four, versions, FileStamp{100, 1000, other}));
        EXPECT_NE(base, text(step, scale1, all_four, MakerVersions{"svgvopplet 2", versions.renderer, versions.inkscape}));
        // The copy is the drawing's bytes at any size.
        EXPECT_EQ(base == text(step, 3), step == Step::Svg);
        const bool by_renderer = step == Step::Png || step == Step::Pdf || step == Step::Ai;
        const bool by_inkscape = step == Step::Eps;
        EXPECT_EQ(base != text(step, scale1, all_four, MakerVersions{versions.program, "librsvg 2.56.0", versions.inkscape}),
                  by_renderer);
        EXPECT_EQ(base != text(step, scale1, all_four, MakerVersions{versions.program, versions.renderer, "Inkscape 1.3"}),
                  by_inkscape);
        // Without Inkscape's version nothing it makes can be judged.
        EXPECT_EQ(text(step, scale1, all_four, MakerVersions{versions.program, versions.renderer, ""}).empty(), by_inkscape);
    }
    // The AI file is the run's PDF when PDF is chosen, else Inkscape's: another file altogether.
    const FormatFlags ai_alone{vopplet::Step::Ai};
    EXPECT_NE(text(Step::Ai), text(Step::Ai, scale1, ai_alone));
    EXPECT_NE(text(Step::Ai, scale1, ai_alone),
              text(Step::Ai, scale1, ai_alone, MakerVersions{versions.program, versions.renderer, "Inkscape 1.3"}));
    EXPECT_TRUE(text(Step::Ai, scale1, ai_alone, MakerVersions{versions.program, versions.renderer, ""}).empty());
    // Each encoder's version is in its own format's text and no other's.
    const FormatFlags every{Step::Png, Step::Pdf, Step::Eps, Step::Ai, Step::Jpg, Step::Webp, Step::Dxf, Step::Zip};
    const auto with_encoders = [&](std::string jpeg, std::string webp, std::string zip) {
        MakerVersions v = versions;
        v.inkscape_found = true;
        v.jpeg = std::move(jpeg);
        v.webp = std::move(webp);
        v.zip = std::move(zip);
        return v;
    };
    const MakerVersions encoders = with_encoders("libjpeg-turbo 2.1.5", "libwebp 1.2.4", "libzip 1.7.3");
    for (Step step : vopplet::choosable_steps()) {
        SCOPED_TRACE(std::string(vopplet::step_spec(step).tag));
        const std::string base = text(step, scale1, every, encoders);
        ASSERT_FALSE(base.empty());
        EXPECT_EQ(base != text(step, scale1, every, with_encoders("libjpeg-turbo 3.0.0", "libwebp 1.2.4", "libzip 1.7.3")),
                  step == Step::Jpg);
        EXPECT_EQ(base != text(step, scale1, every, with_encoders("libjpeg-turbo 2.1.5", "libwebp 1.3.0", "libzip 1.7.3")),
                  step == Step::Webp);
        EXPECT_EQ(base != text(step, scale1, every, with_encoders("libjpeg-turbo 2.1.5", "libwebp 1.2.4", "libzip 1.9.2")),
                  step == Step::Zip);
    }
    // What the program has loaded is named, version and all.
    EXPECT_EQ(vopplet::jpeg_encoder_version().rfind("libjpeg-turbo ", 0), 0u);
    EXPECT_EQ(vopplet::webp_encoder_version().rfind("libwebp 1.", 0), 0u);
    EXPECT_EQ(vopplet::zip_writer_version().rfind("libzip 1.", 0), 0u);
    EXPECT_NE(vopplet::zip_writer_version().find(", zlib 1."), std::string::npos);
    // Other formats chosen or not change neither PNG's nor PDF's nor EPS's text.
    for (Step step : {Step::Png, Step::Pdf, Step::Eps})
        EXPECT_EQ(text(step), text(step, scale1, FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf, vopplet::Step::Eps}));
}

// Records written by earlier versions stay good: each output's settings read as they always have.
TEST(OutputSettings, ReadAsRecordsAlreadyWrittenSayThem)
{
    const FileStamp input{100, 1000};
    // With the encoders of the later formats given: the texts of the formats that do not use them
    // stay as they were written before those formats existed.
    const MakerVersions no_inkscape{"svgvopplet 1", "librsvg 2.54.7", "Inkscape 1.2.2", false,
                                    "libjpeg-turbo 2.1.5", "libwebp 1.2.4", "libzip 1.7.3, zlib 1.2.13"};
    const MakerVersions with_inkscape{"svgvopplet 1", "librsvg 2.54.7", "Inkscape 1.2.2", true,
                                      "libjpeg-turbo 2.1.5", "libwebp 1.2.4", "libzip 1.7.3, zlib 1.2.13"};
    const std::string tail = "; input 100 bytes changed at 1000";
    struct Row {
        vopplet::OutputChoices choices;
        vopplet::PlannedOutput output;
        const MakerVersions& versions;
        std::string text;
    };
    const Row rows[] = {
        {{all_four, 1}, Step::Svg, with_inkscape, "copy; svgvopplet 1" + tail},
        {{all_four, 3}, Step::Svg, no_inkscape, "copy; svgvopplet 1" + tail},
        {{png_and_pdf, 1}, Step::Png, no_inkscape, "scale 1; PNG; svgvopplet 1; librsvg 2.54.7; no Inkscape" + tail},
        {{png_and_pdf, 2}, Step::Pdf, with_inkscape, "scale 2; PDF; svgvopplet 1; librsvg 2.54.7; Inkscape 1.2.2" + tail},
        {{all_four, 1}, Step::Eps, with_inkscape, "scale 1; EPS; svgvopplet 1; Inkscape 1.2.2" + tail},
        {{all_four, 1}, Step::Ai, with_inkscape, "scale 1; AI from the PDF; svgvopplet 1; librsvg 2.54.7; Inkscape 1.2.2" + tail},
        {{FormatFlags{Step::Ai}, 2}, Step::Ai, with_inkscape, "scale 2; AI from Inkscape's PDF; svgvopplet 1; Inkscape 1.2.2" + tail},
        {{png_and_pdf, vopplet::SizeList(vopplet::Size::scale(1.5))}, Step::Png, no_inkscape,
         "size " + vopplet::Size::scale(1.5).text() + "; PNG; svgvopplet 1; librsvg 2.54.7; no Inkscape" + tail},
        {{FormatFlags{Step::Png, Step::Dxf}, 1}, Step::Dxf, with_inkscape, "scale 1; DXF; svgvopplet 1; Inkscape 1.2.2" + tail},
        // The later formats name their encoder: each its own only.
        {{FormatFlags{Step::Jpg, Step::Webp, Step::Zip}, 2}, Step::Jpg, with_inkscape,
         "scale 2; JPG; quality 92 on #ffffff; svgvopplet 1; librsvg 2.54.7; libjpeg-turbo 2.1.5" + tail},
        {{FormatFlags{Step::Jpg, Step::Webp, Step::Zip}, 2}, Step::Webp, no_inkscape,
         "scale 2; WEBP; quality 92; svgvopplet 1; librsvg 2.54.7; libwebp 1.2.4" + tail},
        {{FormatFlags{Step::Jpg, Step::Webp, Step::Zip}, 2}, Step::Zip, no_inkscape,
         "sizes 2x; ZIP of jpg,webp; svgvopplet 1; librsvg 2.54.7; libzip 1.7.3, zlib 1.2.13" + tail},
    };
    for (const Row& row : rows)
        EXPECT_EQ(vopplet::output_settings(row.choices, row.output, row.versions, input), row.text);
    // Each output of several sizes names its own.
    std::string error;
    const vopplet::OutputChoices sizes{png_and_pdf, *vopplet::SizeList::parse("1x,2x", error)};
    EXPECT_EQ(vopplet::output_settings(sizes, {Step::Png, 1}, no_inkscape, input),
              "scale 2; PNG; svgvopplet 1; librsvg 2.54.7; no Inkscape" + tail);
}

TEST(RecordKeys, ArePathsBelowTheirFolderWithSlashes)
{
    const fs::path folder = fs::path("/work") / "art";
    EXPECT_EQ(vopplet::relative_key(folder / "logo.svg", folder), "logo.svg");
    EXPECT_EQ(vopplet::relative_key(folder / "social" / "x.svg", folder), "social/x.svg");
    EXPECT_EQ(vopplet::relative_key(folder / "a b\\c.svg", fs::path("/work/art/")),
              vopplet::host_platform() == vopplet::Platform::Windows ? "a b/c.svg" : "a b\\c.svg");
    EXPECT_EQ(vopplet::output_key(vopplet::relative_output(Step::Png, folder / "logo.svg")), "PNG Format/logo.png");
}

TEST(UpToDateLines, AreTheirOwnKindAndTheSummaryCountsThem)
{
    EXPECT_EQ(vopplet::status_line(vopplet::already_up_to_date(Step::Png, host_separators("PNG Format/logo.png"))),
              host_separators("= PNG  -> PNG Format/logo.png (up to date)"));
    EXPECT_EQ(vopplet::status_line(vopplet::already_up_to_date(Step::Ai, "AI Format/a\nb.ai")),
              "= AI   -> AI Format/a\\nb.ai (up to date)");

    struct Row {
        std::size_t total, done, failures, up_to_date;
        bool stopped;
        const char* text;
    };
    for (const Row& row : {Row{2000, 2000, 0, 1997, false, "2,000 files: 3 converted, 1,997 up to date"},
                           Row{1, 1, 0, 1, false, "1 file: 0 converted, 1 up to date"},
                           Row{5, 5, 2, 1, false, "5 files: 2 converted, 1 up to date, 2 with failures"},
                           Row{1234567, 1000, 0, 999, true,
                               "1,234,567 files: 1 converted, 999 up to date, 1,233,567 not converted (stopped)"}}) {
        vopplet::RunSummary summary;
        summary.total = row.total;
        summary.done = row.done;
        summary.with_failures = row.failures;
        summary.up_to_date = row.up_to_date;
        summary.stopped = row.stopped;
        EXPECT_EQ(vopplet::up_to_date_summary(summary), row.text);
    }
}

// ---- runs ------------------------------------------------------------------------------------------

class SkipRunTest : public InkscapeEnvTest {
protected:
    fs::path folder() const { return art; }
    fs::path out() const { return folder() / "converted"; }
    fs::path record() const { return out() / std::string(vopplet::record_name); }

    void SetUp() override
    {
        InkscapeEnvTest::SetUp();
        fs::create_directories(folder());
        use_no_inkscape();
    }

    void TearDown() override
    {
        g_unsetenv("VOPPLET_FAKE_INKSCAPE_VERSION");
        InkscapeEnvTest::TearDown();
    }

    fs::path put(const std::string& name, const std::string& contents = red_square_svg())
    {
        const fs::path path = folder() / vopplet::path_from_utf8(name);
        write_file(path, contents);
        return path;
    }

    // The stand-in Inkscape, as a file of this test's own (PATH names only its folder), so that the
    // test can change it as an upgrade would. Called again: the same file, a fresh list of calls.
    fs::path own_stand_in(const std::string& mode = "write")
    {
        use_stand_in(mode);
        const fs::path program = dir.path() / "inkscape-bin" / stand_in_program().filename();
        fs::create_directories(program.parent_path());
        fs::copy_file(stand_in_program(), program, fs::copy_options::skip_existing);
        set_path(program.parent_path().string());
        return program;
    }

    static vopplet::RunnerOptions skipping(unsigned jobs = 1)
    {
        vopplet::RunnerOptions options;
        options.skip_up_to_date = true;
        options.jobs = jobs;
        return options;
    }

    static vopplet::RunnerOptions faulty_skipping(std::vector<std::string> faults)
    {
        vopplet::RunnerOptions options = skipping();
        options.worker_program = VOPPLET_FAULT_WORKER;
        options.worker_arguments = std::move(faults);
        return options;
    }

    vopplet::RunSummary run(vopplet::RunnerOptions options, const FormatFlags& flags = png_and_pdf,
                            const vopplet::SizeList& sizes = 1,
                            const std::function<void(const std::string&, vopplet::BatchRunner&)>& on_line = {})
    {
        lines.clear();
        const vopplet::RunPlan plan = vopplet::plan_run(folder());
        EXPECT_EQ(plan.refusal, vopplet::RunPlan::Refusal::None);
        vopplet::BatchRunner runner(std::move(options));
        return runner.run(plan.files, plan.out_base, {flags, sizes}, [&](const std::string& line) {
            lines.push_back(line);
            if (on_line)
                on_line(line, runner);
        });
    }

    // The lines of a drawing named stem.svg, file number of total, each output converted (✓) or
    // up to date (=).
    static Strings file_lines(const std::string& stem, int number, int total, bool up_to_date,
                              const FormatFlags& flags = png_and_pdf)
    {
        Strings result{"[" + std::to_string(number) + "/" + std::to_string(total) + "] " + stem + ".svg"};
        for (Step step : vopplet::planned_steps(flags)) {
            const vopplet::StepSpec& spec = vopplet::step_spec(step);
            std::string tag(spec.tag);
            tag.resize(4, ' ');
            const std::string name = stem + (spec.extension.empty() ? std::string(".svg") : std::string(spec.extension));
            result.push_back((up_to_date ? "= " : "\u2713 ") + tag + " -> " +
                             host_separators(std::string(spec.folder) + "/" + name) + (up_to_date ? " (up to date)" : ""));
        }
        return result;
    }

    static Strings joined(std::initializer_list<Strings> parts, const std::string& marker = "=== Selesai ===")
    {
        Strings all;
        for (const Strings& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        all.push_back(marker);
        return all;
    }

    TempDir dir;
    fs::path art = dir.path() / "art";
    Strings lines;
};

// Everything unchanged: no drawing is converted and no worker is needed. A worker program that
// cannot start would fail every file it was asked for.
TEST_F(SkipRunTest, ReRunOfAnUnchangedFolderConvertsNothingAndStartsNoWorker)
{
    put("a.svg");
    put("b.svg");
    vopplet::RunSummary first = run(skipping());
    EXPECT_EQ(lines, joined({file_lines("a", 1, 2, false), file_lines("b", 2, 2, false)}));
    EXPECT_EQ(first.up_to_date, 0u);
    ASSERT_TRUE(fs::is_regular_file(record()));
    const std::string recorded = read_file(record());
    const std::optional<OutputRecord> parsed = OutputRecord::parse(recorded);
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(parsed->find("a.svg"));
    EXPECT_EQ(parsed->find("a.svg")->size(), 3u);

    vopplet::RunnerOptions no_worker = skipping();
    no_worker.worker_program = dir.path() / "no-such-worker";
    const vopplet::RunSummary again = run(no_worker);
    EXPECT_EQ(lines, joined({file_lines("a", 1, 2, true), file_lines("b", 2, 2, true)}));
    EXPECT_EQ(again.done, 2u);
    EXPECT_EQ(again.up_to_date, 2u);
    EXPECT_EQ(again.with_failures, 0u);
    // The record says the same of the same outputs.
    EXPECT_EQ(OutputRecord::parse(read_file(record())), parsed);
}

// Subfolders and several sizes together: each output is judged at its own size in its own mirrored
// folder, and a link put in place of a mirrored folder holds nothing up to date, however like the
// recorded outputs the files behind it look.
TEST_F(SkipRunTest, ReRunOfATreeAtSeveralSizesJudgesEachOutputWhereItIs)
{
    put("a.svg");
    fs::create_directories(folder() / "sub");
    put("sub/b.svg");
    std::string error;
    const vopplet::SizeList sizes = *vopplet::SizeList::parse("1x,2x", error);
    const auto run_tree = [&](vopplet::RunnerOptions options) {
        lines.clear();
        options.subfolders = true;
        const vopplet::RunPlan plan = vopplet::plan_run(folder(), true);
        EXPECT_EQ(plan.files.size(), 2u);
        vopplet::BatchRunner runner(std::move(options));
        return runner.run(plan.files, plan.out_base, {png_and_pdf, sizes},
                          [&](const std::string& line) { lines.push_back(line); });
    };
    const auto count = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };

    run_tree(skipping());
    EXPECT_EQ(count("\u2713 "), 10) << testing::PrintToString(lines);  // per drawing: the copy, PNG and PDF at two sizes
    ASSERT_TRUE(fs::is_regular_file(out() / "PNG Format" / "sub" / "b@2x.png"));

    vopplet::RunnerOptions no_worker = skipping();
    no_worker.worker_program = dir.path() / "no-such-worker";
    const vopplet::RunSummary again = run_tree(no_worker);
    EXPECT_EQ(again.up_to_date, 2u) << testing::PrintToString(lines);
    EXPECT_EQ(count("= "), 10);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "= PNG  -> " + host_separators("PNG Format/sub/b@2x.png") + " (up to date)"),
              lines.end());

#ifdef _WIN32
    GTEST_SKIP() << "making symbolic links takes a privilege on Windows";
#endif

    // The mirrored PNG folder moved out of the tree and a link to it put in its place: its files
    // are the very ones recorded, but b's PNGs are no longer in the output tree.
    const fs::path moved = dir.path() / "moved-sub";
    fs::rename(out() / "PNG Format" / "sub", moved);
    fs::create_directory_symlink(moved, out() / "PNG Format" / "sub");
    const vopplet::RunSummary third = run_tree(skipping());
    EXPECT_EQ(third.up_to_date, 1u) << testing::PrintToString(lines);
    EXPECT_EQ(count("= "), 5);  // a's outputs alone
}

struct Change {
    const char* label;
    // What happens between the first run and the second, in the folder of a.svg and b.svg.
    std::function<void(const fs::path& folder, const fs::path& outside)> apply;
    bool b_too;  // the change concerns every drawing, not a alone
    FormatFlags second_flags = png_and_pdf;
    int second_scale = 1;
};

void PrintTo(const Change& change, std::ostream* out)
{
    *out << change.label;
}

class ChangeBetweenRuns : public SkipRunTest, public testing::WithParamInterface<Change> {};

TEST_P(ChangeBetweenRuns, ConvertsWhatItConcernsAgainAndLeavesTheRest)
{
    const Change& change = GetParam();
#ifdef _WIN32
    if (std::string(change.label).find("Link") != std::string::npos)
        GTEST_SKIP() << "making symbolic links takes a privilege on Windows";
#endif
    put("a.svg");
    put("b.svg");
    const FormatFlags first_flags = change.second_flags[vopplet::Step::Ai] ? all_four : png_and_pdf;
    if (first_flags[vopplet::Step::Eps])
        own_stand_in();
    run(skipping(), first_flags);
    ASSERT_EQ(lines, joined({file_lines("a", 1, 2, false, first_flags), file_lines("b", 2, 2, false, first_flags)}));

    const TempDir outside;
    change.apply(folder(), outside.path());
    const vopplet::RunSummary summary = run(skipping(), change.second_flags, change.second_scale);
    EXPECT_EQ(lines, joined({file_lines("a", 1, 2, false, change.second_flags),
                             file_lines("b", 2, 2, !change.b_too, change.second_flags)}));
    EXPECT_EQ(summary.up_to_date, change.b_too ? 0u : 1u);

    // What was converted again is recorded again: a third run converts nothing.
    run(skipping(), change.second_flags, change.second_scale);
    EXPECT_EQ(lines, joined({file_lines("a", 1, 2, true, change.second_flags),
                             file_lines("b", 2, 2, true, change.second_flags)}));
}

// A PDF left in the AI folder under one size's name, in a run of several sizes, is what that size's
// AI file is made from: the drawing is converted again, and the AI file is the user's PDF.
TEST_F(SkipRunTest, BasePdfLeftForOneOfSeveralSizesConvertsTheDrawingAgain)
{
    put("a.svg");
    own_stand_in();
    const FormatFlags flags{vopplet::Step::Png, vopplet::Step::Ai};
    const vopplet::SizeList sizes(std::vector<vopplet::Size>{vopplet::Size(1), vopplet::Size(2)});
    run(skipping(), flags, sizes);
    ASSERT_EQ(run(skipping(), flags, sizes).up_to_date, 1u);

    const fs::path ai_folder = folder() / "converted" / "AI Format";
    const std::string users_pdf = "%PDF-1.4\nuser's own\n%%EOF\n";
    write_file(ai_folder / "a@2x.pdf", users_pdf);
    EXPECT_EQ(run(skipping(), flags, sizes).up_to_date, 0u);
    EXPECT_EQ(read_file(ai_folder / "a@2x.ai"), users_pdf);
    EXPECT_FALSE(fs::exists(ai_folder / "a@2x.pdf"));
    EXPECT_EQ(run(skipping(), flags, sizes).up_to_date, 1u);
}

void bump_time(const fs::path& path, fs::file_time_type::duration by = std::chrono::seconds(5))
{
    fs::last_write_time(path, fs::last_write_time(path) + by);
}

// Bytes no converter writes, of the given size.
std::string random_bytes(std::uintmax_t size)
{
    std::mt19937 generator(20261218);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

// What tar, cp -a and rsync leave: a file of other bytes with the size and modification time of
// the one it replaces, written over it in place or put there as another file.
void plant_in_place(const fs::path& path)
{
    const fs::file_time_type time = fs::last_write_time(path);
    write_file(path, random_bytes(fs::file_size(path)));
    fs::last_write_time(path, time);
}

void plant_as_another_file(const fs::path& path, std::optional<std::string> contents = std::nullopt)
{
    const fs::file_time_type time = fs::last_write_time(path);
    const fs::path planted = path.parent_path() / "planted.tmp";
    write_file(planted, contents.value_or(random_bytes(fs::file_size(path))));
    ASSERT_EQ(fs::file_size(planted), fs::file_size(path));
    fs::last_write_time(planted, time);
    fs::rename(planted, path);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ChangeBetweenRuns,
    testing::Values(
        Change{"DrawingEdited", [](const fs::path& f, const fs::path&) { write_file(f / "a.svg", red_square_svg(8, 8)); },
               false},
        // A microsecond later: still older than the outputs, which must be newer than the drawing.
        Change{"DrawingTouchedOnly",
               [](const fs::path& f, const fs::path&) { bump_time(f / "a.svg", std::chrono::microseconds(1)); }, false},
        Change{"DrawingSetBackInTime",
               [](const fs::path& f, const fs::path&) {
                   fs::last_write_time(f / "a.svg", fs::last_write_time(f / "a.svg") - std::chrono::hours(24));
               },
               false},
        Change{"OutputRemoved",
               [](const fs::path& f, const fs::path&) { fs::remove(f / "converted" / "PDF Format" / "a.pdf"); }, false},
        Change{"OutputReplaced",
               [](const fs::path& f, const fs::path&) { write_file(f / "converted" / "PNG Format" / "a.png", "not mine"); },
               false},
        Change{"OutputPlantedInPlaceWithItsSizeAndTime",
               [](const fs::path& f, const fs::path&) { plant_in_place(f / "converted" / "PNG Format" / "a.png"); }, false},
        Change{"OutputPlantedAsAnotherFileWithItsSizeAndTime",
               [](const fs::path& f, const fs::path&) { plant_as_another_file(f / "converted" / "PDF Format" / "a.pdf"); },
               false},
        // Another drawing of the same size and time: rsync, which skips such a file, would not notice.
        Change{"DrawingPlantedWithItsSizeAndTime",
               [](const fs::path& f, const fs::path&) {
                   std::string green = read_file(f / "a.svg");
                   green.replace(green.find("#ff0000"), 7, "#00ff00");
                   plant_as_another_file(f / "a.svg", green);
               },
               false},
        Change{"OutputTouched",
               [](const fs::path& f, const fs::path&) { bump_time(f / "converted" / "SVG Format" / "a.svg"); }, false},
        Change{"OutputReplacedByALink",
               [](const fs::path& f, const fs::path& outside) {
                   const fs::path png = f / "converted" / "PNG Format" / "a.png";
                   fs::copy_file(png, outside / "a.png");
                   fs::remove(png);
                   fs::create_symlink(outside / "a.png", png);
               },
               false},
        Change{"BasePdfLeftForTheAiFile",
               [](const fs::path& f, const fs::path&) {
                   write_file(f / "converted" / "AI Format" / "a.pdf", "%PDF-1.4\nuser's own\n%%EOF\n");
               },
               false, FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf, vopplet::Step::Eps, vopplet::Step::Ai}},
        Change{"OtherScale", [](const fs::path&, const fs::path&) {}, true, png_and_pdf, 2},
        Change{"AiNoLongerFromTheRunsPdf", [](const fs::path&, const fs::path&) {}, true,
               FormatFlags{vopplet::Step::Png, vopplet::Step::Eps, vopplet::Step::Ai}},
        // Its program file replaced by one that tells another version.
        Change{"InkscapeUpgraded",
               [](const fs::path& f, const fs::path&) {
                   g_setenv("VOPPLET_FAKE_INKSCAPE_VERSION", "9.9", TRUE);
                   for (const fs::directory_entry& program : fs::directory_iterator(f.parent_path() / "inkscape-bin"))
                       bump_time(program.path());
               },
               true, FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf, vopplet::Step::Eps, vopplet::Step::Ai}},
        Change{"RecordRemoved", [](const fs::path& f, const fs::path&) { fs::remove(f / "converted" / ".svgvopplet-record"); },
               true},
        Change{"RecordDamaged",
               [](const fs::path& f, const fs::path&) {
                   const fs::path path = f / "converted" / ".svgvopplet-record";
                   std::string text = read_file(path);
                   text[text.size() / 2] = static_cast<char>(text[text.size() / 2] ^ 0x20);
                   write_file(path, text);
               },
               true},
        Change{"RecordFromAnotherVersion",
               [](const fs::path& f, const fs::path&) {
                   const fs::path path = f / "converted" / ".svgvopplet-record";
                   std::string body = body_of(read_file(path));
                   body.replace(0, body.find('\n'), "svgvopplet-record\t3");
                   write_file(path, resealed(body, static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n') - 1)));
               },
               true},
        // What the program wrote before it kept identities names no output that can be told from a
        // planted one: each drawing is converted once more, and then recorded anew.
        Change{"RecordOfTheEarlierVersion",
               [](const fs::path& f, const fs::path&) {
                   const fs::path path = f / "converted" / ".svgvopplet-record";
                   std::string earlier;
                   std::size_t lines = 0;
                   for (const std::string& line : split_lines(body_of(read_file(path)))) {
                       std::vector<std::string> fields = vopplet::protocol::split(line);
                       fields.resize(lines == 0 ? std::min<std::size_t>(fields.size(), 7) : 5);
                       if (lines == 0)
                           fields[1] = "1";
                       earlier += vopplet::protocol::join(fields);
                       ++lines;
                   }
                   write_file(path, resealed(earlier, lines - 1));
               },
               true},
        // A record that is a link is not read, even one that leads to a good record.
        Change{"RecordIsALink",
               [](const fs::path& f, const fs::path& outside) {
                   const fs::path path = f / "converted" / ".svgvopplet-record";
                   fs::copy_file(path, outside / "record");
                   fs::remove(path);
                   fs::create_symlink(outside / "record", path);
               },
               true},
        Change{"RecordTooLarge",
               [](const fs::path& f, const fs::path&) {
                   // Sparse: the size alone refuses it, unread.
                   fs::resize_file(f / "converted" / ".svgvopplet-record", vopplet::record_limit + 1);
               },
               true}),
    [](const auto& info) { return std::string(info.param.label); });

#ifndef _WIN32
// A format folder replaced by a link to a copy of itself outside is no place of outputs: nothing in
// it is up to date, and the run refuses to write through it as it always does. (Making links takes
// a privilege on Windows.)
TEST_F(SkipRunTest, FormatFolderThatIsALinkHoldsNothingUpToDate)
{
    put("a.svg");
    run(skipping());
    const TempDir outside;
    fs::copy(out() / "PNG Format", outside.path() / "PNG Format");
    fs::remove_all(out() / "PNG Format");
    fs::create_directory_symlink(outside.path() / "PNG Format", out() / "PNG Format");
    run(skipping());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], host_separators("\u2713 SVG  -> SVG Format/a.svg"));
    EXPECT_TRUE(starts_with(lines[2], "\u2717 PNG  : ")) << lines[2];
    EXPECT_EQ(lines[3], host_separators("\u2713 PDF  -> PDF Format/a.pdf"));
}
#endif

// The record holds the drawing as it was just before its conversion: one saved while a worker was
// converting it is converted again next time, though its outputs are newer than it.
class TouchedDuringItsConversion : public SkipRunTest, public testing::WithParamInterface<const char*> {};

TEST_P(TouchedDuringItsConversion, IsConvertedAgainNextTime)
{
    put("a.svg");
    put("b.svg");
    run(faulty_skipping({GetParam(), "a.svg"}));
    ASSERT_EQ(lines, joined({file_lines("a", 1, 2, false), file_lines("b", 2, 2, false)}));
    run(skipping());
    EXPECT_EQ(lines, joined({file_lines("a", 1, 2, false), file_lines("b", 2, 2, true)}));
    run(skipping());
    EXPECT_EQ(lines, joined({file_lines("a", 1, 2, true), file_lines("b", 2, 2, true)}));
}

INSTANTIATE_TEST_SUITE_P(Ways, TouchedDuringItsConversion, testing::Values("--grow-on", "--retime-on"),
                         [](const auto& info) {
                             const std::string option = info.param;
                             return option.substr(2, option.size() - 5);  // "--grow-on": "grow"
                         });

// A stopped run records what it finished: its next run converts only the rest.
TEST_F(SkipRunTest, StoppedRunRecordsTheFilesItFinished)
{
    for (const char* name : {"a.svg", "b.svg", "c.svg", "d.svg"})
        put(name);
    const vopplet::RunSummary stopped =
        run(faulty_skipping({"--hang-on", "c.svg"}), png_and_pdf, 1, [](const std::string& line, vopplet::BatchRunner& runner) {
            if (line == "[3/4] c.svg")
                runner.stop();
        });
    ASSERT_TRUE(stopped.stopped);
    // c.svg: its line and the one line of a file the stop left unfinished.
    ASSERT_EQ(lines.size(), 2 * 4 + 2 + 1u);
    EXPECT_EQ(lines.back(), "=== Dihentikan ===");

    run(skipping());
    EXPECT_EQ(lines, joined({file_lines("a", 1, 4, true), file_lines("b", 2, 4, true), file_lines("c", 3, 4, false),
                             file_lines("d", 4, 4, false)}));
}

// In every mode, the log of several workers is the log of one.
TEST_F(SkipRunTest, ThreeWorkersLogExactlyWhatOneWorkerLogs)
{
    // Two folders alike: converted once, then five of their twelve drawings touched.
    std::vector<Strings> logs;
    for (const char* name : {"one", "three"}) {
        art = dir.path() / name;
        fs::create_directories(art);
        for (int i = 0; i < 12; ++i)
            put("f" + std::to_string(i / 10) + std::to_string(i % 10) + ".svg");
        run(skipping());
        for (int i : {0, 1, 5, 6, 11})
            bump_time(folder() / ("f" + std::to_string(i / 10) + std::to_string(i % 10) + ".svg"));
    }
    art = dir.path() / "one";
    run(skipping(1));
    const Strings one = lines;
    EXPECT_EQ(std::count_if(one.begin(), one.end(), [](const std::string& l) { return starts_with(l, "= "); }), 7 * 3);
    EXPECT_EQ(std::count_if(one.begin(), one.end(), [](const std::string& l) { return starts_with(l, "\u2713 "); }),
              5 * 3);
    art = dir.path() / "three";
    run(skipping(3));
    EXPECT_EQ(lines, one);
}

// Inkscape's version is asked once per run, not once per file; while its program file stays as it
// was the record's answer stands, so a re-run of unchanged drawings starts no Inkscape at all.
TEST_F(SkipRunTest, InkscapesVersionIsAskedOncePerRunAndNotAgainWhileItsProgramIsUnchanged)
{
    const fs::path program = own_stand_in();
    for (const char* name : {"a.svg", "b.svg", "c.svg"})
        put(name);
    const FormatFlags eps_alone{vopplet::Step::Eps};
    const auto version_calls = [this] {
        const auto calls = recorded_calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const Strings& call) { return call.size() == 2 && call[1] == "--version"; });
    };
    const Strings all_up_to_date = joined({file_lines("a", 1, 3, true, eps_alone), file_lines("b", 2, 3, true, eps_alone),
                                           file_lines("c", 3, 3, true, eps_alone)});
    run(skipping(), eps_alone);
    EXPECT_EQ(version_calls(), 1);

    own_stand_in();  // a fresh list of calls, the program as it was
    run(skipping(), eps_alone);
    EXPECT_EQ(lines, all_up_to_date);
    EXPECT_EQ(recorded_calls().size(), 0u);

    // The same version from a program file that changed: asked again, and nothing to convert.
    bump_time(program);
    run(skipping(), eps_alone);
    EXPECT_EQ(lines, all_up_to_date);
    EXPECT_EQ(version_calls(), 1);
    EXPECT_EQ(recorded_calls().size(), 1u);
}

class InkscapeLookup : public SkipRunTest {};

TEST_F(InkscapeLookup, OnlyANativeProgramNamedLikeInkscapeIsRemembered)
{
    const fs::path program = own_stand_in();
    const vopplet::InkscapeLookup first = vopplet::look_up_inkscape(program, std::nullopt);
    EXPECT_EQ(first.version, "Inkscape 1.0 (stand-in)");
    ASSERT_TRUE(first.known);
    EXPECT_EQ(first.known->path, vopplet::path_utf8(fs::canonical(program)));
    EXPECT_EQ(first.known->version, first.version);

    // What was remembered answers for the same file, unasked; a link to it is that file.
    g_setenv("VOPPLET_FAKE_INKSCAPE_VERSION", "2.0", TRUE);
    EXPECT_EQ(vopplet::look_up_inkscape(program, first.known).version, "Inkscape 1.0 (stand-in)");
#ifndef _WIN32
    const fs::path link = dir.path() / "inkscape";
    fs::create_symlink(program, link);
    EXPECT_EQ(vopplet::look_up_inkscape(link, first.known).version, "Inkscape 1.0 (stand-in)");
#endif
    // Another time, size or file: asked.
    vopplet::KnownProgram older = *first.known;
    older.stamp.changed_ns -= 1;
    EXPECT_EQ(vopplet::look_up_inkscape(program, older).version, "Inkscape 2.0");
    vopplet::KnownProgram elsewhere = *first.known;
    elsewhere.path += "-other";
    EXPECT_EQ(vopplet::look_up_inkscape(program, elsewhere).version, "Inkscape 2.0");
    EXPECT_EQ(vopplet::look_up_inkscape(dir.path() / "missing" / "inkscape", first.known).version, "");
}

#ifndef _WIN32
// A script may start any Inkscape, and snap's launcher is one program for every snap: neither is
// remembered, so each run asks.
TEST_F(InkscapeLookup, ScriptsAndLaunchersAreAskedEveryRun)
{
    const fs::path script = dir.path() / "script" / "inkscape";
    fs::create_directories(script.parent_path());
    write_file(script, "#!/bin/sh\necho 'Inkscape 5.0 (script)'\n");
    fs::permissions(script, fs::perms::owner_all);
    const vopplet::InkscapeLookup from_script = vopplet::look_up_inkscape(script, std::nullopt);
    EXPECT_EQ(from_script.version, "Inkscape 5.0 (script)");
    EXPECT_FALSE(from_script.known);

    const fs::path launcher = dir.path() / "bin" / "snap";
    fs::create_directories(launcher.parent_path());
    fs::copy_file(stand_in_program(), launcher);
    fs::create_symlink(launcher, dir.path() / "bin" / "inkscape");
    const vopplet::InkscapeLookup from_launcher = vopplet::look_up_inkscape(dir.path() / "bin" / "inkscape", std::nullopt);
    EXPECT_EQ(from_launcher.version, "Inkscape 1.0 (stand-in)");
    EXPECT_FALSE(from_launcher.known);
}
#endif

TEST_F(SkipRunTest, RecordThatCannotBeWrittenIsReportedAndTheOutputsStand)
{
    put("a.svg");
    fs::create_directories(record());  // a folder where the record goes
    const vopplet::RunSummary summary = run(skipping());
    ASSERT_EQ(lines.size(), 4u + 2u);
    EXPECT_EQ(Strings(lines.begin(), lines.begin() + 4), file_lines("a", 1, 1, false));
    EXPECT_TRUE(starts_with(lines[4], "\u2717 the record of up-to-date outputs was not written")) << lines[4];
    EXPECT_EQ(lines[5], "=== Selesai ===");
    EXPECT_EQ(summary.with_failures, 0u);
    EXPECT_TRUE(fs::is_regular_file(out() / "PNG Format" / "a.png"));
    EXPECT_TRUE(fs::is_directory(record()));
    // Its temporary file went.
    for (const fs::directory_entry& entry : fs::directory_iterator(out()))
        EXPECT_FALSE(starts_with(entry.path().filename().string(), ".part-")) << entry.path();
}

// With the choice off a run is what it always was: no record is made, and one that is there is
// neither read nor changed.
TEST_F(SkipRunTest, WithoutTheChoiceNoRecordIsReadOrWritten)
{
    put("a.svg");
    run(vopplet::RunnerOptions{});
    EXPECT_EQ(lines, joined({file_lines("a", 1, 1, false)}));
    EXPECT_FALSE(fs::exists(record()));

    run(skipping());
    const std::string recorded = read_file(record());
    const auto recorded_time = fs::last_write_time(record());
    run(vopplet::RunnerOptions{});
    EXPECT_EQ(lines, joined({file_lines("a", 1, 1, false)}));
    EXPECT_EQ(read_file(record()), recorded);
    EXPECT_EQ(fs::last_write_time(record()), recorded_time);
    // The outputs are those of a run that skips nothing, byte for byte; the record, whose outputs
    // have been made again, no longer vouches for them.
    run(skipping());
    EXPECT_EQ(lines, joined({file_lines("a", 1, 1, false)}));
}

// A run killed while writing its record leaves the temporary file in the output root: an aged one
// goes with the next run that skips, and a run that does not skip leaves the root alone.
TEST_F(SkipRunTest, AKilledRunsTemporaryRecordIsSweptOnlyByARunThatSkips)
{
    put("a.svg");
    fs::create_directories(out());
    const fs::path left = out() / ".part-k1lled00";
    const fs::path young = out() / ".part-y0ung000";
    const fs::path users = out() / ".part-notes.txt";
    for (const fs::path& path : {left, young, users})
        write_file(path, "partial");
    for (const fs::path& path : {left, users})
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(2));
    run(vopplet::RunnerOptions{});
    EXPECT_TRUE(fs::exists(left));
    run(skipping());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(users));
}

}  // namespace
