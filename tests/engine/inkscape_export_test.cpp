// SPDX-License-Identifier: MIT
// Running Inkscape and the EPS and AI steps of export_svg: the argument list as the program receives
// it, what counts as a finished export (exit status, a file written by this very run, not empty,
// within the time limit), the AI output from the fresh PDF, from a base PDF already there or from
// Inkscape, and the status lines when Inkscape is missing or fails. The real Inkscape runs end to end;
// a stand-in plays the misbehaviours it cannot be made to show on demand. The lookup rule is in
// inkscape_lookup_test.cpp; SVG copy, PNG and PDF are left to the export tests.

#include "fsutil.h"
#include "inkscape.h"
#include "inkscape_testenv.h"
#include "render.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using testsupport::entry_names;
using testsupport::export_lines;
using testsupport::host_separators;
using testsupport::read_file;
using testsupport::write_file;
using vopplet::FormatFlags;
using Strings = std::vector<std::string>;

namespace {

const std::string eps_failed = "\u2717 EPS  : gagal (cek Inkscape?)";
const std::string ai_base_failed = "\u2717 AI   : gagal membuat PDF dasar";
const std::string svg_ok = host_separators("\u2713 SVG  -> SVG Format/icon.svg");
const std::string pdf_ok = host_separators("\u2713 PDF  -> PDF Format/icon.pdf");
const std::string eps_ok = host_separators("\u2713 EPS  -> EPS Format/icon.eps");
const std::string ai_ok = host_separators("\u2713 AI   -> AI Format/icon.ai");

bool starts_with(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// An input folder with spaces in its name holding icon.svg, and its output root.
class ExportTest : public InkscapeEnvTest {
protected:
    void SetUp() override
    {
        InkscapeEnvTest::SetUp();
        fs::create_directories(input_dir());
        write_file(svg(), testsupport::red_square_svg(40, 40));
        fs::create_directories(out());
    }
    fs::path input_dir() const { return root_ / "my drawings"; }
    fs::path svg() const { return input_dir() / "icon.svg"; }
    fs::path out() const { return input_dir() / "converted"; }

    testsupport::TempDir root_;
};

// ---- inkscape_export as the stand-in sees it ----

struct ArgumentCase {
    const char* name;
    const char* ext;
    int dpi;
    bool relative;  // src and dst given relative to the working folder, below a folder named "-x"
    Strings tail;   // what follows "--export-area-drawing"
};
void PrintTo(const ArgumentCase& row, std::ostream* out) { *out << row.name; }

class InkscapeArguments : public ExportTest, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(InkscapeArguments, ReachInkscapeOneItemEachInOrder)
{
    const ArgumentCase& row = GetParam();
    use_stand_in("write");
    const fs::path folder = row.relative ? fs::path("-x") : input_dir();
    fs::create_directories(root_.path() / "-x" / "EPS Format");
    fs::create_directories(input_dir() / "EPS Format");
    write_file(root_.path() / "-x" / "icon one.svg", testsupport::red_square_svg());
    write_file(input_dir() / "icon one.svg", testsupport::red_square_svg());
    fs::current_path(root_.path());
    const fs::path src = folder / "icon one.svg";
    const fs::path dst = folder / "EPS Format" / (std::string("icon one.") + row.ext);

    ASSERT_TRUE(vopplet::inkscape_export(src, dst, row.ext, row.dpi));

    const auto calls = recorded_calls();
    ASSERT_EQ(calls.size(), 1u);
    const Strings& argv = calls[0];
    ASSERT_EQ(argv.size(), 5 + row.tail.size());

    // Inkscape writes to a fresh hidden name with dst's extension in a private folder (0700, away
    // from the output folder, where nobody else can put a link in its way), copied onto dst after.
    const std::string option = "--export-filename=";
    ASSERT_TRUE(starts_with(argv[2], option)) << argv[2];
    const fs::path written = argv[2].substr(option.size());
    EXPECT_TRUE(written.is_absolute()) << written;
    EXPECT_NE(written.parent_path(), fs::absolute(dst).parent_path());
    EXPECT_EQ(fs::status(written.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(starts_with(written.filename().string(), ".")) << written;
    EXPECT_NE(written.filename(), dst.filename());
    EXPECT_EQ(written.extension(), dst.extension());
    EXPECT_FALSE(fs::exists(written));

    Strings expected{stand_in_program().string(), (root_.path() / src).string(), argv[2],
                     std::string("--export-type=") + row.ext, "--export-area-drawing"};
    expected.insert(expected.end(), row.tail.begin(), row.tail.end());
    EXPECT_EQ(argv, expected);
    EXPECT_EQ(read_file(root_.path() / dst), stand_in_output(row.ext));
    EXPECT_EQ(entry_names(root_.path() / dst.parent_path()), Strings{dst.filename().string()});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InkscapeArguments,
    testing::Values(ArgumentCase{"EpsAt96HasFiveItems", "eps", 96, false, {}},
                    ArgumentCase{"EpsAtScale3", "eps", 288, false, {"--export-dpi", "288"}},
                    ArgumentCase{"PdfAtScale10", "pdf", 960, false, {"--export-dpi", "960"}},
                    ArgumentCase{"DashFolderGoesAbsolute", "eps", 96, true, {}}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// ---- what counts as a finished export ----

struct OutcomeCase {
    const char* mode;
    bool shell;  // through InkscapeExporter's shell, else one process through inkscape_export
    bool succeeds;
    std::chrono::milliseconds limit;
};
void PrintTo(const OutcomeCase& row, std::ostream* out) { *out << row.mode << (row.shell ? " in the shell" : ""); }

class StandInOutcome : public ExportTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(StandInOutcome, OnlyAFreshWholeFileInTimeReplacesTheOldOne)
{
    const OutcomeCase& row = GetParam();
    use_stand_in(row.mode);
    const fs::path folder = out() / "EPS Format";
    fs::create_directories(folder);
    const fs::path target = folder / "icon.eps";
    write_file(target, "an earlier run's EPS\n");

    if (row.shell) {
        // The misbehaviour is icon.svg's alone: a failed export must not cost the next file.
        g_setenv("VOPPLET_FAKE_INKSCAPE_ON", "icon.svg", TRUE);
        vopplet::InkscapeExporter inkscape(stand_in_program(), true, row.limit);
        EXPECT_EQ(inkscape.export_file(svg(), target, "eps", 96), row.succeeds);
        write_file(input_dir() / "next.svg", testsupport::red_square_svg());
        EXPECT_TRUE(inkscape.export_file(input_dir() / "next.svg", folder / "next.eps", "eps", 96));
        g_unsetenv("VOPPLET_FAKE_INKSCAPE_ON");
        EXPECT_EQ(read_file(folder / "next.eps"), stand_in_output("eps"));
        fs::remove(folder / "next.eps");
    } else {
        EXPECT_EQ(vopplet::inkscape_export(svg(), target, "eps", 96, row.limit), row.succeeds);
        EXPECT_EQ(recorded_calls().size(), 1u);
    }

    EXPECT_EQ(read_file(target), row.succeeds ? stand_in_output("eps") : "an earlier run's EPS\n");
    EXPECT_EQ(entry_names(folder), Strings{"icon.eps"}) << "the temporary file must not stay behind";
}

using namespace std::chrono_literals;
constexpr auto no_limit = std::chrono::milliseconds(vopplet::inkscape_wait_limit);
INSTANTIATE_TEST_SUITE_P(Modes, StandInOutcome,
                         testing::Values(OutcomeCase{"write", false, true, no_limit},
                                         OutcomeCase{"fail", false, false, no_limit},
                                         OutcomeCase{"nothing", false, false, no_limit},
                                         OutcomeCase{"empty", false, false, no_limit},
                                         OutcomeCase{"truncated", false, false, no_limit},
                                         OutcomeCase{"crash", false, false, no_limit},
                                         OutcomeCase{"hang", false, false, 1500ms},
                                         OutcomeCase{"write", true, true, no_limit},
                                         OutcomeCase{"nothing", true, false, no_limit},
                                         OutcomeCase{"empty", true, false, no_limit},
                                         OutcomeCase{"truncated", true, false, no_limit},
                                         OutcomeCase{"crash", true, false, no_limit},
                                         OutcomeCase{"hang", true, false, 1500ms}),
                         [](const testing::TestParamInfo<OutcomeCase>& info) {
                             return std::string(info.param.mode) + (info.param.shell ? "_shell" : "");
                         });

// The two ways Inkscape 1.2 itself exits with 0 without a usable result.
struct RefusalCase {
    const char* name;
    std::optional<std::string> svg;  // none: the input does not exist
};
void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }

class RealInkscapeRefusal : public ExportTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RealInkscapeRefusal, IsAFailureAndLeavesTheOldOutput)
{
    SKIP_WITHOUT_REAL_INKSCAPE();
    const fs::path input = input_dir() / "input.svg";
    if (GetParam().svg)
        write_file(input, *GetParam().svg);
    const fs::path folder = out() / "EPS Format";
    fs::create_directories(folder);
    write_file(folder / "input.eps", "an earlier run's EPS\n");

    EXPECT_FALSE(vopplet::inkscape_export(input, folder / "input.eps", "eps"));

    EXPECT_EQ(read_file(folder / "input.eps"), "an earlier run's EPS\n");
    EXPECT_EQ(entry_names(folder), Strings{"input.eps"});
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RealInkscapeRefusal,
    testing::Values(RefusalCase{"MissingInput", std::nullopt},
                    RefusalCase{"TruncatedInput", "<svg xmlns='http://www.w3.org/2000/svg' width='40'><rect x='5' y"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(ExportTest, StartFailureOtherThanMissingIsReportedWithItsMessage)
{
    use_stand_in("write");
    // One argument past the system's limit: Inkscape is there but cannot be started.
    fs::path long_input = input_dir();
    for (int i = 0; i < 40000; ++i)
        long_input /= "a/..";
    long_input /= "icon.svg";

    std::string message;
    try {
        vopplet::inkscape_export(long_input, out() / "icon.eps", "eps");
        ADD_FAILURE() << "expected InkscapeStartError";
    } catch (const vopplet::InkscapeStartError& error) {
        message = error.what();
    }
    EXPECT_NE(message.find(stand_in_program().string()), std::string::npos) << message;
    EXPECT_TRUE(recorded_calls().empty());

    const Strings lines = export_lines(long_input, out(), FormatFlags{vopplet::Step::Eps, vopplet::Step::Ai});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "\u2717 EPS  : " + message);
    EXPECT_EQ(lines[2], "\u2717 AI   : " + message) << "the run goes on to the AI step";
    EXPECT_EQ(entry_names(out() / "EPS Format"), Strings{});
    EXPECT_EQ(entry_names(out() / "AI Format"), Strings{});
}

// ---- the steps with the real Inkscape ----

TEST_F(ExportTest, RealInkscapeMakesEpsAndAiIsTheFreshPdf)
{
    SKIP_WITHOUT_REAL_INKSCAPE();
    const Strings lines = export_lines(svg(), out(), FormatFlags{vopplet::Step::Pdf, vopplet::Step::Eps, vopplet::Step::Ai});

    EXPECT_EQ(lines, (Strings{svg_ok, pdf_ok, eps_ok, ai_ok}));
    const std::string eps = read_file(out() / "EPS Format" / "icon.eps");
    EXPECT_TRUE(starts_with(eps, "%!PS-Adobe-3.0 EPSF-3.0")) << eps.substr(0, 40);
    EXPECT_NE(eps.find("\n%%BoundingBox: "), std::string::npos);
    EXPECT_EQ(entry_names(out() / "EPS Format"), Strings{"icon.eps"});
    EXPECT_EQ(entry_names(out() / "AI Format"), Strings{"icon.ai"}) << "the base PDF is gone";
    EXPECT_EQ(read_file(out() / "AI Format" / "icon.ai"), read_file(out() / "PDF Format" / "icon.pdf"));
}

// "Inkscape" as the UTF-16BE hex string Inkscape puts into its PDFs' /Creator.
constexpr std::string_view inkscape_creator = "FEFF0049006E006B0073006300610070006500";

TEST_F(ExportTest, RealInkscapeMakesTheBasePdfWhenThePdfStepIsOff)
{
    SKIP_WITHOUT_REAL_INKSCAPE();
    const Strings lines = export_lines(svg(), out(), FormatFlags{vopplet::Step::Ai}, 2);

    EXPECT_EQ(lines, (Strings{svg_ok, ai_ok}));
    const std::string ai = read_file(out() / "AI Format" / "icon.ai");
    EXPECT_TRUE(starts_with(ai, "%PDF-")) << ai.substr(0, 20);
    EXPECT_NE(ai.find(inkscape_creator), std::string::npos) << "not Inkscape's PDF";
    EXPECT_EQ(entry_names(out() / "AI Format"), Strings{"icon.ai"});
    EXPECT_FALSE(fs::exists(out() / "PDF Format"));
}

// ---- the steps with the stand-in or without Inkscape ----

TEST_F(ExportTest, StepsPassTheScaleAsResolutionAndAiComesFromInkscapeWithoutAPdf)
{
    use_stand_in("write");
    const Strings lines = export_lines(svg(), out(), FormatFlags{vopplet::Step::Eps, vopplet::Step::Ai}, 3);

    EXPECT_EQ(lines, (Strings{svg_ok, eps_ok, ai_ok}));
    const auto calls = recorded_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0][3], "--export-type=eps");
    EXPECT_EQ(calls[1][3], "--export-type=pdf");
    for (const Strings& call : calls)
        EXPECT_EQ(Strings(call.end() - 2, call.end()), (Strings{"--export-dpi", "288"}));
    EXPECT_EQ(read_file(out() / "AI Format" / "icon.ai"), stand_in_output("pdf"));
    EXPECT_EQ(entry_names(out() / "AI Format"), Strings{"icon.ai"});
}

TEST_F(ExportTest, MissingInkscapeFailsEpsButAiComesFromTheFreshPdf)
{
    use_no_inkscape();
    const Strings lines = export_lines(svg(), out(), FormatFlags{vopplet::Step::Pdf, vopplet::Step::Eps, vopplet::Step::Ai});

    EXPECT_EQ(lines, (Strings{svg_ok, pdf_ok, eps_failed, ai_ok}));
    EXPECT_EQ(entry_names(out() / "EPS Format"), Strings{});
    EXPECT_EQ(entry_names(out() / "AI Format"), Strings{"icon.ai"});
    EXPECT_EQ(read_file(out() / "AI Format" / "icon.ai"), read_file(out() / "PDF Format" / "icon.pdf"));
}

// Missing, or there but failing: either way each Inkscape step gives its fixed line.
class FailingInkscape : public ExportTest, public testing::WithParamInterface<const char*> {};

TEST_P(FailingInkscape, WithoutPdfGivesBothFixedLinesAndNoFiles)
{
    if (std::string(GetParam()) == "missing")
        use_no_inkscape();
    else
        use_stand_in(GetParam());
    const Strings lines = export_lines(svg(), out(), FormatFlags{vopplet::Step::Eps, vopplet::Step::Ai});

    EXPECT_EQ(lines, (Strings{svg_ok, eps_failed, ai_base_failed}));
    EXPECT_TRUE(fs::is_directory(out() / "AI Format"));
    EXPECT_EQ(entry_names(out() / "AI Format"), Strings{});
    EXPECT_EQ(entry_names(out() / "EPS Format"), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Ways, FailingInkscape, testing::Values("missing", "fail", "nothing", "empty"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Inkscape writes by path, so into the tree made anew; what would be renamed into place is the
// empty file in the moved one.
TEST_F(ExportTest, OutputTreeMovedDuringAnExportFailsItAndLeavesNoEmptyOutput)
{
    use_stand_in("moved");
    const Strings lines = export_lines(svg(), out(), FormatFlags{vopplet::Step::Eps});

    EXPECT_EQ(lines, (Strings{svg_ok, eps_failed}));
    const fs::path moved = out().string() + ".moved";
    EXPECT_EQ(entry_names(moved / "EPS Format"), Strings{});
}

// A base PDF already in "AI Format" wins over the fresh PDF and over Inkscape, whatever the scale.
struct BaseCase {
    const char* name;
    bool pdf_on;
    int scale;
};
void PrintTo(const BaseCase& row, std::ostream* out) { *out << row.name; }

class ExistingBasePdf : public ExportTest, public testing::WithParamInterface<BaseCase> {};

TEST_P(ExistingBasePdf, IsUsedUnchangedWithItsPermissionsAndThenRemoved)
{
    const BaseCase& row = GetParam();
    use_no_inkscape();
    const fs::path folder = out() / "AI Format";
    fs::create_directories(folder);
    write_file(folder / "icon.pdf", "%PDF-1.4 left by an earlier run\n%%EOF\n");
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(folder / "icon.pdf", mode);

    const Strings lines = export_lines(svg(), out(), FormatFlags{vopplet::Step::Ai}.with(vopplet::Step::Pdf, row.pdf_on), row.scale);

    EXPECT_EQ(lines.back(), ai_ok);
    EXPECT_EQ(read_file(folder / "icon.ai"), "%PDF-1.4 left by an earlier run\n%%EOF\n");
    EXPECT_EQ(fs::status(folder / "icon.ai").permissions(), mode);
    EXPECT_EQ(entry_names(folder), Strings{"icon.ai"});
}

INSTANTIATE_TEST_SUITE_P(Runs, ExistingBasePdf,
                         testing::Values(BaseCase{"WithFreshPdf", true, 1}, BaseCase{"WithoutPdfAtScale3", false, 3}),
                         [](const testing::TestParamInfo<BaseCase>& info) { return std::string(info.param.name); });

// The fresh PDF goes straight to the AI file: a copy of it under the base PDF's name would outlive
// a failed AI step, and the next run would take that old drawing for the user's own base PDF.
TEST_F(ExportTest, FailedCopyToAiSaysWhyAndLeavesNoBasePdf)
{
    use_no_inkscape();
    const fs::path folder = out() / "AI Format";
    fs::create_directories(folder / "icon.ai");  // a folder where the file should go

    const Strings lines = export_lines(svg(), out(), FormatFlags{vopplet::Step::Pdf, vopplet::Step::Ai});

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], vopplet::status_line(vopplet::failed(vopplet::Step::Ai, vopplet::fs_error_text(
                                                        std::make_error_code(std::errc::is_a_directory), folder / "icon.ai"))));
    EXPECT_EQ(entry_names(folder), Strings{"icon.ai"}) << "no base PDF, no temporary file";

    fs::remove(folder / "icon.ai");
    write_file(svg(), testsupport::red_square_svg(8, 8));
    EXPECT_EQ(export_lines(svg(), out(), FormatFlags{vopplet::Step::Pdf, vopplet::Step::Ai}).back(), ai_ok);
    EXPECT_EQ(read_file(folder / "icon.ai"), read_file(out() / "PDF Format" / "icon.pdf")) << "this run's drawing";
}

// Root writes anywhere, so this case runs as an unprivileged user (its own ctest entry).
TEST_F(ExportTest, UnwritableAiFolderFailsTheCopyOfTheFreshPdfWithTheSystemsMessage)
{
#ifndef _WIN32
    if (geteuid() == 0)
        GTEST_SKIP() << "root ignores permission bits; inkscape_test_unprivileged runs this as nobody";
#endif
    use_no_inkscape();
    const fs::path folder = out() / "AI Format";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

    const Strings lines = export_lines(svg(), out(), FormatFlags{vopplet::Step::Pdf, vopplet::Step::Ai});

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], pdf_ok);
    EXPECT_TRUE(starts_with(lines[2], "\u2717 AI   : [Errno 13] Permission denied: '" + folder.string())) << lines[2];
    EXPECT_EQ(entry_names(folder), Strings{});
}

// ---- drawings that name files outside their folder ----

const std::string outside_text = "refers to a file outside the drawing's folder, which is not read: '";

// A secret PNG of a colour no other drawing here has, beside the input folder, with a copy inside.
class OutsideReferenceTest : public ExportTest {
protected:
    void SetUp() override
    {
        ExportTest::SetUp();
        const fs::path source = root_.path() / "secret-source.svg";
        write_file(source, "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
                           "<rect width='8' height='8' fill='#12ab34'/></svg>");
        vopplet::Drawing(source).write_png(secret(), 1);
        fs::remove(source);
        fs::copy_file(secret(), input_dir() / "secret.png");
    }
    fs::path secret() const { return root_.path() / "secret.png"; }
    void write_drawing(const std::string& href) const
    {
        write_file(svg(), "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                          "width='8' height='8'><image width='8' height='8' xlink:href='" + href + "'/></svg>");
    }
    // Whether any file below the output root holds an embedded image or the secret's own bytes.
    bool any_output_has_the_image() const
    {
        const std::string secret_bytes = read_file(secret());
        for (const auto& entry : fs::recursive_directory_iterator(out())) {
            if (!entry.is_regular_file())
                continue;
            const std::string bytes = read_file(entry.path());
            if (bytes.find("/ImageType") != std::string::npos || bytes.find(secret_bytes) != std::string::npos)
                return true;
        }
        return false;
    }
};

struct OutsideCase {
    const char* name;
    std::string href;  // {secret}: the secret's absolute path
    bool inside;
};
void PrintTo(const OutsideCase& row, std::ostream* out) { *out << row.name; }

class RealInkscapeOutsideReference : public OutsideReferenceTest, public testing::WithParamInterface<OutsideCase> {};

TEST_P(RealInkscapeOutsideReference, NeverReachesInkscapeWhileTheSameImageInsideConverts)
{
    SKIP_WITHOUT_REAL_INKSCAPE();
    std::string href = GetParam().href;
    if (const std::size_t at = href.find("{secret}"); at != std::string::npos)
        href.replace(at, 8, secret().string());
    write_drawing(href);

    const Strings lines = export_lines(svg(), out(), FormatFlags{vopplet::Step::Eps, vopplet::Step::Ai});

    if (GetParam().inside) {
        EXPECT_EQ(lines, (Strings{svg_ok, eps_ok, ai_ok}));
        EXPECT_TRUE(any_output_has_the_image()) << "Inkscape embeds the image it is allowed";
        return;
    }
    EXPECT_EQ(lines, (Strings{svg_ok, "\u2717 EPS  : " + outside_text + href + "'",
                              "\u2717 AI   : " + outside_text + href + "'"}));
    EXPECT_EQ(entry_names(out() / "EPS Format"), Strings{});
    EXPECT_EQ(entry_names(out() / "AI Format"), Strings{});
    EXPECT_FALSE(any_output_has_the_image());
}

INSTANTIATE_TEST_SUITE_P(Hrefs, RealInkscapeOutsideReference,
                         testing::Values(OutsideCase{"AbsolutePath", "{secret}", false},
                                         OutsideCase{"ClimbingOut", "../secret.png", false},
                                         OutsideCase{"SameFileInside", "secret.png", true}),
                         [](const testing::TestParamInfo<OutsideCase>& info) { return std::string(info.param.name); });

// References hidden where a scan that read the drawing differently from Inkscape would miss them:
// inside an inline drawing in a data: URL, and in an entity whose real declaration follows a fake
// one in a comment. Inkscape is never handed the drawing, and no output holds the image.
struct HiddenCase {
    const char* name;
    std::function<std::string(const std::string& secret)> drawing;
};
void PrintTo(const HiddenCase& row, std::ostream* out) { *out << row.name; }

class RealInkscapeHiddenReference : public OutsideReferenceTest, public testing::WithParamInterface<HiddenCase> {};

TEST_P(RealInkscapeHiddenReference, NeverReachesInkscape)
{
    SKIP_WITHOUT_REAL_INKSCAPE();
    write_file(svg(), GetParam().drawing(secret().string()));

    // Without a PDF of the renderer's, the AI too is Inkscape's.
    const Strings lines = export_lines(svg(), out(), FormatFlags{vopplet::Step::Png, vopplet::Step::Eps, vopplet::Step::Ai});

    ASSERT_EQ(lines.size(), 4u);
    for (const char* tag : {"EPS  : ", "AI   : "})
        EXPECT_NE(std::find(lines.begin(), lines.end(), "\u2717 " + std::string(tag) + outside_text + secret().string() + "'"),
                  lines.end())
            << testing::PrintToString(lines);
    EXPECT_EQ(entry_names(out() / "EPS Format"), Strings{});
    EXPECT_FALSE(any_output_has_the_image());
}

std::string base64(const std::string& bytes)
{
    std::unique_ptr<gchar, decltype([](gchar* p) { g_free(p); })> text(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return text.get();
}

const char* const svg_open = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                             "width='8' height='8'>";

INSTANTIATE_TEST_SUITE_P(
    Drawings, RealInkscapeHiddenReference,
    testing::Values(
        HiddenCase{"InlineDrawingInADataUrl",
                   [](const std::string& secret) {
                       const std::string inner = std::string(svg_open) + "<image width='8' height='8' xlink:href='" +
                                                 secret + "'/></svg>";
                       return std::string(svg_open) + "<image width='8' height='8' xlink:href='data:image/svg+xml;base64," +
                              base64(inner) + "'/></svg>";
                   }},
        HiddenCase{"FakeDoctypeInACommentThenARealOne",
                   [](const std::string& secret) {
                       return "<?xml version='1.0'?>\n<!-- <!DOCTYPE svg [ <!ENTITY img 'secret.png'> ]> -->\n"
                              "<!DOCTYPE svg [ <!ENTITY note 'a < b'> <!ENTITY img '" + secret + "'> ]>\n" +
                              svg_open + "<image width='8' height='8' xlink:href='&img;'/></svg>";
                   }}),
    [](const testing::TestParamInfo<HiddenCase>& info) { return std::string(info.param.name); });

// Inkscape is not even started; a fresh PDF still makes the AI, which needs no Inkscape.
TEST_F(OutsideReferenceTest, InkscapeIsNotCalledAndTheAiComesFromTheFreshPdfWhenThereIsOne)
{
    use_stand_in("write");
    write_drawing("../secret.png");
    const std::string refused = outside_text + "../secret.png'";
    for (const bool pdf_on : {true, false}) {
        SCOPED_TRACE(pdf_on ? "with PDF" : "without PDF");
        fs::remove_all(out());
        const Strings lines = export_lines(svg(), out(), FormatFlags{vopplet::Step::Eps, vopplet::Step::Ai}.with(vopplet::Step::Pdf, pdf_on));

        const Strings expected = pdf_on ? Strings{svg_ok, pdf_ok, "\u2717 EPS  : " + refused, ai_ok}
                                        : Strings{svg_ok, "\u2717 EPS  : " + refused, "\u2717 AI   : " + refused};
        EXPECT_EQ(lines, expected);
        EXPECT_TRUE(recorded_calls().empty());
        EXPECT_EQ(entry_names(out() / "AI Format"), pdf_on ? Strings{"icon.ai"} : Strings{});
    }
}

}  // namespace
