// SPDX-License-Identifier: MIT
// export_svg end to end on real files: the output tree, the status lines, the stem rule and awkward
// names, a second run over the same tree, folders blocked by files or made by another worker at the
// same moment, permission bits of the copy, and that a failed or interrupted PNG/PDF write leaves
// the earlier output and no temporary file.
// Pixel and page details are in test_render.cpp, broken inputs in test_bad_input.cpp, failures that need
// an unprivileged user in test_permissions.cpp; EPS and AI steps are left to the Inkscape tests.
#include "export.h"
#include "fsutil.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <regex>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;
using testsupport::entry_names;
using testsupport::export_lines;
using testsupport::host_separators;
using testsupport::read_file;
using testsupport::read_png;
using testsupport::red_square_svg;
using testsupport::TempDir;
using testsupport::write_file;
using vopplet::FormatFlags;
using vopplet::path_from_utf8;
using vopplet::path_utf8;
using vopplet::Platform;

namespace {

// The set most tests below pass. It doesn't name the SVG copy, yet export_svg makes that too, so a
// run with these flags yields three status lines, in the order SVG, PNG, PDF.
const FormatFlags png_and_pdf{vopplet::Step::Png, vopplet::Step::Pdf};

// GoogleTest builds a new fixture object for each test, so each starts with its own directory and
// no output tree from another test.
class ExportTest : public ::testing::Test {
protected:
    // Writes an input drawing into the test's directory, next to the output root and not inside
    // it. The name is UTF-8 and goes through path_from_utf8, because on Windows a path built from
    // a narrow string would be read in the system's code page. The default drawing is the one the
    // checks for a PNG 4 pixels wide rely on.
    fs::path put(const std::string& name, const std::string& contents = red_square_svg())
    {
        const fs::path path = dir.path() / path_from_utf8(name);
        write_file(path, contents);
        return path;
    }
    fs::path out() const { return dir.path() / "converted"; }
    // The absolute output path as UTF-8 text, in the form the error messages quote it. The
    // expected lines that hold a full path are built with this.
    std::string out_text(const std::string& relative) const { return path_utf8(out() / path_from_utf8(relative)); }

    TempDir dir;
};

// ---- status lines -------------------------------------------------------------------------------

struct SuccessCase {
    vopplet::Step step;
    const char* input;
    // Passed in explicitly, so the backslash of a Windows line can be checked on whichever system
    // runs the tests.
    Platform platform;
    // The complete line, mark, tag and padding included, since the test compares for equality.
    const char* expected;
};

class SuccessLine : public ::testing::TestWithParam<SuccessCase> {};

// Follows the path a finished step takes: relative_output derives folder, stem and extension from
// the input name, succeeded keeps that as the outcome's detail, and status_line adds mark and tag.
// With Step::Ai and logo.svg the tag "AI" is padded to four characters and one more space precedes
// the arrow, hence the three spaces in "AI   -> AI Format/logo.ai".
TEST_P(SuccessLine, HasTagPaddedToFourAndThePlatformSeparator)
{
    const SuccessCase& c = GetParam();
    const std::string relative = vopplet::relative_output(c.step, path_from_utf8(c.input), c.platform);
    EXPECT_EQ(vopplet::status_line(vopplet::succeeded(c.step, relative)), c.expected);
}

using vopplet::Step;
// AI is the one tag here that needs two characters of padding; the others need one. The last case
// shows that non-ASCII letters of the stem pass through unchanged while the separator still
// follows the platform.
INSTANTIATE_TEST_SUITE_P(
    Formats, SuccessLine,
    ::testing::Values(SuccessCase{Step::Svg, "logo.svg", Platform::Linux, "\u2713 SVG  -> SVG Format/logo.svg"},
                      SuccessCase{Step::Png, "logo.svg", Platform::Windows, "\u2713 PNG  -> PNG Format\\logo.png"},
                      SuccessCase{Step::Pdf, "logo.svg", Platform::MacOS, "\u2713 PDF  -> PDF Format/logo.pdf"},
                      SuccessCase{Step::Eps, "logo.svg", Platform::Windows, "\u2713 EPS  -> EPS Format\\logo.eps"},
                      SuccessCase{Step::Ai, "logo.svg", Platform::OtherUnix, "\u2713 AI   -> AI Format/logo.ai"},
                      SuccessCase{Step::Png, "caf\u00e9 \u65e5\u672c.svg", Platform::Windows,
                                  "\u2713 PNG  -> PNG Format\\caf\u00e9 \u65e5\u672c.png"}));

// The colon stands where a success has its arrow, after the same padding: "SVG" gets two spaces
// before it and "AI" three. Brackets, quotes and colons inside the reason must come out as they
// went in.
TEST(FailureLine, HasTagPaddedToFourAndTheReasonUntouched)
{
    using vopplet::failed;
    EXPECT_EQ(vopplet::status_line(failed(Step::Svg, "[Errno 2] x: 'y'")), "\u2717 SVG  : [Errno 2] x: 'y'");
    EXPECT_EQ(vopplet::status_line(failed(Step::Png, "bad")), "\u2717 PNG  : bad");
    EXPECT_EQ(vopplet::status_line(failed(Step::Pdf, "bad")), "\u2717 PDF  : bad");
    EXPECT_EQ(vopplet::status_line(failed(Step::Ai, "bad")), "\u2717 AI   : bad");
}

TEST(FailureLine, NamesEveryTemporaryFileLeftBehindEvenAfterAWrittenOutput)
{
    using vopplet::with_left_behind;
    const std::string left_a = "[Errno 13] Permission denied: '/art/PNG Format/.part-a.png'";
    const std::string left_b = "[Errno 13] Permission denied: '/art/PNG Format/.part-b.png'";
    struct Row {
        vopplet::StepOutcome outcome;
        std::vector<std::string> left;
    };
    // One outcome of each kind: a success that has to turn into a failure, and a failure that has
    // to keep its reason while two more messages are joined to it.
    const Row rows[] = {
        {vopplet::succeeded(Step::Png, "PNG Format/logo.png"), {left_a}},
        {vopplet::failed(Step::Png, "the renderer stopped unexpectedly"), {left_a, left_b}},
    };
    for (const Row& row : rows) {
        const vopplet::StepOutcome outcome = with_left_behind(row.outcome, row.left);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.step, Step::Png);
        // rfind with position 0 looks at the start only, so this is a prefix test. It is limited
        // to failures because a success's detail is an output path, not a reason.
        if (!row.outcome.ok) {
            EXPECT_EQ(outcome.detail.rfind(row.outcome.detail, 0), 0u) << "the step's own reason comes first";
        }
        // Looks for each message on its own, so the text that joins them is left open, but
        // dropping the second of two would be noticed.
        for (const std::string& left : row.left)
            EXPECT_NE(outcome.detail.find(left), std::string::npos) << outcome.detail;
    }
    // Nothing left behind: the outcome stays as it was, a success included.
    const vopplet::StepOutcome written = with_left_behind(vopplet::succeeded(Step::Pdf, "PDF Format/a.pdf"), {});
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.detail, "PDF Format/a.pdf");
}

// ---- the output tree ----------------------------------------------------------------------------

TEST_F(ExportTest, PngAndPdfOnMakesThreeFoldersAndThreeSuccessLines)
{
    const fs::path svg = put("logo.svg");
    const std::vector<std::string> lines = export_lines(svg, out(), png_and_pdf);

    // The order is that of the steps. host_separators adapts the expected text to the system
    // running the test, as export_lines reports paths in that system's form.
    EXPECT_EQ(lines, (std::vector<std::string>{host_separators("\u2713 SVG  -> SVG Format/logo.svg"),
                                               host_separators("\u2713 PNG  -> PNG Format/logo.png"),
                                               host_separators("\u2713 PDF  -> PDF Format/logo.pdf")}));
    // Alphabetical, unlike the status lines. The comparison is exact, so a folder for a format
    // that is off would fail it.
    EXPECT_EQ(entry_names(out()), (std::vector<std::string>{"PDF Format", "PNG Format", "SVG Format"}));
    EXPECT_EQ(read_file(out() / "SVG Format" / "logo.svg"), read_file(svg));
    EXPECT_EQ(read_png(out() / "PNG Format" / "logo.png").width, 4);
    // The drawing is 4 CSS pixels wide. At 96 pixels and 72 points to the inch that is 4 * 72 / 96
    // = 3 points.
    EXPECT_EQ(testsupport::pdf_page_size(out() / "PDF Format" / "logo.pdf").width, 3.0);
}

// The copy depends on no flag, so an empty set still gives one line. Folders of formats that are
// off must not even be created empty.
TEST_F(ExportTest, EveryFlagOffMakesOnlyTheCopy)
{
    const fs::path svg = put("logo.svg");
    EXPECT_EQ(export_lines(svg, out(), FormatFlags()),
              std::vector<std::string>{host_separators("\u2713 SVG  -> SVG Format/logo.svg")});
    EXPECT_EQ(entry_names(out()), std::vector<std::string>{"SVG Format"});
    EXPECT_EQ(entry_names(out() / "SVG Format"), std::vector<std::string>{"logo.svg"});
}

TEST_F(ExportTest, SecondRunReplacesEveryOutputAndKeepsThoseOfFormatsNowOff)
{
    const fs::path svg = put("logo.svg", red_square_svg(4, 4));
    const std::vector<std::string> first = export_lines(svg, out(), png_and_pdf);

    // Both dimensions differ from the first drawing's 4 x 4, so an output left over from the first
    // run can't pass for a new one.
    write_file(svg, red_square_svg(8, 6));
    // Replacing an output reports exactly what creating it did; the status line doesn't tell the
    // two apart.
    EXPECT_EQ(export_lines(svg, out(), png_and_pdf), first);
    EXPECT_EQ(read_file(out() / "SVG Format" / "logo.svg"), red_square_svg(8, 6));
    const testsupport::Image png = read_png(out() / "PNG Format" / "logo.png");
    EXPECT_EQ(png.width, 8);
    EXPECT_EQ(png.height, 6);
    // 8 pixels * 72 / 96 = 6 points.
    EXPECT_DOUBLE_EQ(testsupport::pdf_page_size(out() / "PDF Format" / "logo.pdf").width, 6.0);

    // A third size, with every flag off. The PNG checked below must still be 8 wide, which shows
    // it was neither deleted nor drawn again from this 2 x 2 input.
    write_file(svg, red_square_svg(2, 2));
    EXPECT_EQ(export_lines(svg, out(), FormatFlags()),
              std::vector<std::string>{host_separators("\u2713 SVG  -> SVG Format/logo.svg")});
    EXPECT_EQ(read_png(out() / "PNG Format" / "logo.png").width, 8);
    EXPECT_TRUE(fs::exists(out() / "PDF Format" / "logo.pdf"));
}

// ---- stems and awkward names --------------------------------------------------------------------

struct NameCase {
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores; the file names themselves would not do.
    const char* label;
    const char* input;
    const char* png;
    const char* pdf;
};

// Takes WithParamInterface and not TestWithParam, because ExportTest already derives from
// ::testing::Test and a second such base would be ambiguous.
class ExportNames : public ExportTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ExportNames, CopyKeepsTheNameAndDerivedOutputsTakeStemPlusLowerCaseExtension)
{
    const NameCase& c = GetParam();
    const fs::path svg = put(c.input);
    const std::vector<std::string> lines = export_lines(svg, out(), png_and_pdf);

    // Only the fixed part goes through host_separators. The file name is appended afterwards, so
    // its own characters are compared untouched.
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(host_separators("\u2713 SVG  -> SVG Format/")) + c.input,
                                               std::string(host_separators("\u2713 PNG  -> PNG Format/")) + c.png,
                                               std::string(host_separators("\u2713 PDF  -> PDF Format/")) + c.pdf}));
    EXPECT_EQ(read_file(out() / "SVG Format" / path_from_utf8(c.input)), read_file(svg));
    EXPECT_EQ(read_png(out() / "PNG Format" / path_from_utf8(c.png)).width, 4);
    EXPECT_GT(testsupport::pdf_page_size(out() / "PDF Format" / path_from_utf8(c.pdf)).width, 0);
    // Exactly one entry: the name is stored on disk as expected, and no temporary file stays
    // beside it.
    EXPECT_EQ(entry_names(out() / "PNG Format"), std::vector<std::string>{c.png});
    EXPECT_EQ(entry_names(out() / "PDF Format"), std::vector<std::string>{c.pdf});
}

// 255 bytes, the usual limit for one name: the temporary files must not need more room than that.
const std::string longest_stem(251, 'x');
// Each is 251 + 4 = 255 bytes. They live at namespace scope because NameCase keeps only the
// pointers from c_str(), which must stay valid until the last test has run.
const std::string longest_svg = longest_stem + ".svg", longest_png = longest_stem + ".png",
                  longest_pdf = longest_stem + ".pdf";

// Only the last extension is dropped, in whatever case it is written: "a.b.svg" gives "a.b.png"
// and "LOGO.SVG" gives "LOGO.png". A leading dot begins a stem and not an extension, so ".svg" is
// all stem and becomes ".svg.png", while ".hidden.svg" becomes ".hidden.png". Spaces are kept,
// even the one before the dot. Names that begin with dashes must be taken as files, not as
// options.
INSTANTIATE_TEST_SUITE_P(
    Stems, ExportNames,
    ::testing::Values(NameCase{"plain", "logo.svg", "logo.png", "logo.pdf"},
                      NameCase{"two_dots", "a.b.svg", "a.b.png", "a.b.pdf"},
                      NameCase{"bare_extension", ".svg", ".svg.png", ".svg.pdf"},
                      NameCase{"dot_name", ".hidden.svg", ".hidden.png", ".hidden.pdf"},
                      NameCase{"upper_case_extension", "LOGO.SVG", "LOGO.png", "LOGO.pdf"},
                      NameCase{"mixed_case_extension", "Icon.Svg", "Icon.png", "Icon.pdf"},
                      NameCase{"spaces", "my  drawing .svg", "my  drawing .png", "my  drawing .pdf"},
                      NameCase{"quotes", "it's \"quoted\".svg", "it's \"quoted\".png", "it's \"quoted\".pdf"},
                      NameCase{"non_ascii", "caf\u00e9 \u00fcber \u65e5\u672c.svg", "caf\u00e9 \u00fcber \u65e5\u672c.png",
                               "caf\u00e9 \u00fcber \u65e5\u672c.pdf"},
                      NameCase{"leading_dash", "-rf.svg", "-rf.png", "-rf.pdf"},
                      NameCase{"looks_like_an_option", "--help.svg", "--help.png", "--help.pdf"},
                      NameCase{"longest_name", longest_svg.c_str(), longest_png.c_str(), longest_pdf.c_str()}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// ---- folders that cannot be made ----------------------------------------------------------------

struct BlockedCase {
    const char* folder;
    // Already padded to four characters, as the status line prints it.
    const char* tag;
    int step;  // index of the step's line among SVG, PNG, PDF
};

class BlockedFolder : public ExportTest, public ::testing::WithParamInterface<BlockedCase> {};

// Puts a plain file where one step needs its folder. That step alone may fail; those before and
// after it must give their usual lines and the file must survive.
TEST_P(BlockedFolder, FailsThatStepWithTheSystemsMessageAndTheOthersGoOn)
{
    const BlockedCase& c = GetParam();
    const fs::path svg = put("logo.svg");
    // The output root has to exist before the blocking file can be written into it, as no export
    // has run yet.
    fs::create_directories(out());
    write_file(out() / c.folder, "in the way");

    const std::vector<std::string> lines = export_lines(svg, out(), png_and_pdf);
    // An ASSERT, because the loop below indexes three lines and must not run past a shorter list.
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<std::string> good{host_separators("\u2713 SVG  -> SVG Format/logo.svg"),
                                        host_separators("\u2713 PNG  -> PNG Format/logo.png"),
                                        host_separators("\u2713 PDF  -> PDF Format/logo.pdf")};
    for (int i = 0; i < 3; ++i) {
        if (i != c.step) {
            EXPECT_EQ(lines[i], good[i]);
            continue;
        }
        // libstdc++ reports a file in the way as ENOTDIR, newer ones as EEXIST; both are the system's.
        const std::string path = "'" + out_text(c.folder) + "'";
        // With the tag "PNG " this makes "PNG  : ", the same spacing as in the FailureLine tests.
        const std::string prefix = std::string("\u2717 ") + c.tag + " : ";
        EXPECT_TRUE(lines[i] == prefix + "[Errno 20] Not a directory: " + path ||
                    lines[i] == prefix + "[Errno 17] File exists: " + path)
            << lines[i];
    }
    // The file in the way is neither removed nor overwritten to make room for the folder.
    EXPECT_EQ(read_file(out() / c.folder), "in the way");
}

INSTANTIATE_TEST_SUITE_P(Steps, BlockedFolder,
                         ::testing::Values(BlockedCase{"SVG Format", "SVG ", 0}, BlockedCase{"PNG Format", "PNG ", 1},
                                           BlockedCase{"PDF Format", "PDF ", 2}),
                         [](const ::testing::TestParamInfo<BlockedCase>& info) {
                             // Cuts the padding off the tag, since a space isn't allowed in a test
                             // name.
                             return std::string(info.param.tag, 3);
                         });

// Here the obstacle is one level higher, so no step can make its folder. Each still runs and
// reports for itself, and the message names the folder the step wanted, not the root that is
// really in the way.
TEST_F(ExportTest, OutputRootThatIsAFileFailsEveryStepWithNotADirectory)
{
    const fs::path svg = put("logo.svg");
    write_file(out(), "not a folder");
    const std::vector<std::string> lines = export_lines(svg, out(), png_and_pdf);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "\u2717 SVG  : [Errno 20] Not a directory: '" + out_text("SVG Format") + "'",
                         "\u2717 PNG  : [Errno 20] Not a directory: '" + out_text("PNG Format") + "'",
                         "\u2717 PDF  : [Errno 20] Not a directory: '" + out_text("PDF Format") + "'"}));
}

// Workers begin their first files at the same moment, and each makes the folders its outputs go
// to: a folder another one made a moment before is no error.
TEST_F(ExportTest, FoldersMadeAtTheSameMomentByOthersAreUsed)
{
    // The moment in which two threads collide is short, so one round proves little; 500 rounds of
    // 4 threads make 2000 calls.
    constexpr int rounds = 500, racers = 4;
    for (int round = 0; round < rounds; ++round) {
        // A new path each round. Neither it nor the folder within exists yet, so the threads
        // compete over creating both levels.
        const fs::path base = dir.path() / ("run" + std::to_string(round));
        std::atomic<int> ready{0}, failures{0};
        std::mutex mutex;
        std::string failure;
        std::vector<std::thread> threads;
        for (int t = 0; t < racers; ++t)
            threads.emplace_back([&] {
                // A starting gate: each thread counts itself in and yields until all four have
                // arrived, so that the calls to ensure_subdir fall as close together as possible.
                ++ready;
                while (ready < racers)
                    std::this_thread::yield();
                // An exception that leaves a thread's function ends the whole process through
                // std::terminate, so it is caught here and recorded for the main thread.
                try {
                    vopplet::ensure_subdir(base, "SVG Format");
                } catch (const std::exception& e) {
                    ++failures;
                    // Several threads may fail at once, and a std::string can't be assigned
                    // concurrently. The last message written is the one kept.
                    const std::lock_guard<std::mutex> lock(mutex);
                    failure = e.what();
                }
            });
        // The joins come before the checks: they make it valid to read failure without the lock,
        // and the threads hold references to this round's locals.
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(failures, 0) << "round " << round << ": " << failure;
        ASSERT_TRUE(fs::is_directory(base / "SVG Format"));
    }
}

// ---- the copy's permission bits -----------------------------------------------------------------

class CopyMode : public ExportTest, public ::testing::WithParamInterface<fs::perms> {};

// Covers a copy that doesn't exist yet; the test after the instantiation covers one that does.
TEST_P(CopyMode, CopyCarriesTheInputsPermissionBits)
{
    const fs::path svg = put("logo.svg");
    fs::permissions(svg, GetParam(), fs::perm_options::replace);
    EXPECT_EQ(export_lines(svg, out(), FormatFlags())[0], host_separators("\u2713 SVG  -> SVG Format/logo.svg"));
    EXPECT_EQ(fs::status(out() / "SVG Format" / "logo.svg").permissions(), GetParam());
}

// None of these is 0644, which a new file normally gets under the common umask of 022, so a copy
// left with default permissions would fail in every case. 0444 also covers an input that its owner
// can't write to.
INSTANTIATE_TEST_SUITE_P(Modes, CopyMode,
                         ::testing::Values(fs::perms(0600), fs::perms(0640), fs::perms(0755), fs::perms(0444),
                                           fs::perms(0604)));

TEST_F(ExportTest, CopyOverAnExistingFileOfOtherModeTakesTheInputsMode)
{
    const fs::path svg = put("logo.svg");
    fs::create_directories(out() / "SVG Format");
    write_file(out() / "SVG Format" / "logo.svg", "old copy, longer than the new contents will be ............");
    // Unlike the input's 0640, so a copy that kept the mode of the file it replaced would be
    // noticed.
    fs::permissions(out() / "SVG Format" / "logo.svg", fs::perms(0666), fs::perm_options::replace);
    fs::permissions(svg, fs::perms(0640), fs::perm_options::replace);

    export_lines(svg, out(), FormatFlags());
    EXPECT_EQ(read_file(out() / "SVG Format" / "logo.svg"), read_file(svg));
    EXPECT_EQ(fs::status(out() / "SVG Format" / "logo.svg").permissions(), fs::perms(0640));
}

// ---- no truncated output, no temporary file left ------------------------------------------------

TEST_F(ExportTest, RendererFailureLeavesTheEarlierOutputsAndNoTemporaryFile)
{
    const fs::path svg = put("logo.svg");
    export_lines(svg, out(), png_and_pdf);
    const std::string png = read_file(out() / "PNG Format" / "logo.png");
    const std::string pdf = read_file(out() / "PDF Format" / "logo.pdf");

    // Ends inside a tag, so it can't be parsed. The copy step still succeeds, since it carries the
    // bytes over whatever they are, while PNG and PDF need the parsed drawing and fail.
    write_file(svg, "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect");
    const std::vector<std::string> lines = export_lines(svg, out(), png_and_pdf);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], host_separators("\u2713 SVG  -> SVG Format/logo.svg"));
    // Only the start of the message is compared; what follows is the parser's own detail.
    EXPECT_EQ(lines[1].rfind("\u2717 PNG  : XML parse error", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("\u2717 PDF  : XML parse error", 0), 0u) << lines[2];

    // Compared byte for byte with the first run. After a failed step the tree therefore holds the
    // new SVG beside pictures of the previous drawing.
    EXPECT_EQ(read_file(out() / "PNG Format" / "logo.png"), png);
    EXPECT_EQ(read_file(out() / "PDF Format" / "logo.pdf"), pdf);
    EXPECT_EQ(entry_names(out() / "PNG Format"), std::vector<std::string>{"logo.png"});
    EXPECT_EQ(entry_names(out() / "PDF Format"), std::vector<std::string>{"logo.pdf"});
}

#ifndef _WIN32
// A drawing of distinct pixels, so that its PNG and PDF outgrow the stdio buffer and a write fails
// in the middle of the stream, not at the close. Opaque, so its PNG is RGB: 64 px a side keeps even
// that well above the buffer.
std::string noisy_svg()
{
    // 64 * 64 = 4096 squares of one pixel. As RGB that is 4096 * 3 = 12288 bytes of near-random
    // colour, which hardly compresses and so stays above the 8192 bytes the test insists on.
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>";
    // A fixed seed gives the same drawing, and so the same output sizes, on each run.
    unsigned seed = 12345;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Unsigned arithmetic wraps around by definition, which this generator relies on.
            seed = seed * 1103515245u + 12345u;
            char rect[96];
            // The shift drops the lowest eight bits, which repeat soonest in a generator of this
            // kind. The longest text, with two-digit coordinates, is 57 characters, well within
            // the buffer.
            std::snprintf(rect, sizeof rect, "<rect x='%d' y='%d' width='1' height='1' fill='#%06x'/>", x, y,
                          (seed >> 8) & 0xffffff);
            svg += rect;
        }
    }
    return svg + "</svg>";
}

using testsupport::FileSizeLimit;

struct WriteFailureCase {
    const char* label;
    const char* format;  // "png" or "pdf"
    // Chooses when the write fails. A small output sits in the stdio buffer until the file is
    // closed; a noisy one overflows the buffer and fails while it is still being produced.
    bool noisy;
};

class WriteFailure : public ExportTest, public ::testing::WithParamInterface<WriteFailureCase> {};

// Exports once without a limit, then again with files held to 40 bytes, and expects the second run
// to report the system's error and leave the first run's output as it was.
TEST_P(WriteFailure, GivesTheSystemsErrorAndLeavesTheEarlierOutputWhole)
{
    const WriteFailureCase& c = GetParam();
    const bool png = std::string(c.format) == "png";
    const FormatFlags flags{png ? vopplet::Step::Png : vopplet::Step::Pdf};
    const std::string folder = png ? "PNG Format" : "PDF Format";
    const std::string name = png ? "logo.png" : "logo.pdf";
    const fs::path svg = put("logo.svg", c.noisy ? noisy_svg() : red_square_svg());

    ASSERT_EQ(export_lines(svg, out(), flags)[1], "\u2713 " + std::string(png ? "PNG" : "PDF") + "  -> " + folder +
                                                      "/" + name);
    const std::string earlier = read_file(out() / folder / name);
    // The output must be larger than the limit set below, or the second run would succeed and test
    // nothing.
    ASSERT_GT(earlier.size(), 40u);
    if (c.noisy) {
        ASSERT_GT(earlier.size(), 8192u) << "the drawing no longer outgrows the stdio buffer";
    }

    std::vector<std::string> lines;
    {
        // The inner block confines the limit to this one export, so it is gone before the checks
        // read files and report. The SVG copy is written under it too; only the picture's line is
        // compared below.
        FileSizeLimit limit(40);
        lines = export_lines(svg, out(), flags);
    }
    ASSERT_EQ(lines.size(), 2u);
    // The error names the output, not the hidden file it was being written to.
    EXPECT_EQ(lines[1], std::string("\u2717 ") + (png ? "PNG" : "PDF") + "  : [Errno 27] File too large: '" +
                            out_text(folder) + "/" + name + "'");
    EXPECT_EQ(read_file(out() / folder / name), earlier);
    // The partly written temporary file must be gone as well, leaving the earlier output alone in
    // its folder.
    EXPECT_EQ(entry_names(out() / folder), std::vector<std::string>{name});
}

// Both formats at both points of failure, as each has its own writer and an error at the close is
// reported by a different call than one in mid-stream.
INSTANTIATE_TEST_SUITE_P(Outputs, WriteFailure,
                         ::testing::Values(WriteFailureCase{"png_at_close", "png", false},
                                           WriteFailureCase{"png_mid_stream", "png", true},
                                           WriteFailureCase{"pdf_at_close", "pdf", false},
                                           WriteFailureCase{"pdf_mid_stream", "pdf", true}),
                         [](const ::testing::TestParamInfo<WriteFailureCase>& info) {
                             return std::string(info.param.label);
                         });
#endif  // file size limits are POSIX's

}  // namespace
