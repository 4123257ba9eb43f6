// SPDX-License-Identifier: MIT
// svgvopplet-cli as a user runs it: the real binary from the build tree, which finds the real worker
// beside itself. Exit statuses, what reaches stdout and stderr, and the files a run leaves. PATH
// names an empty folder or the Inkscape stand-in's, so the machine's own Inkscape never runs.
// POSIX only: the runs go through sh, and the interrupt cases need signals.
#include "sandbox.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using testsupport::entry_names;
using testsupport::host_separators;
using testsupport::read_file;
using testsupport::read_png;
using testsupport::red_square_svg;
using testsupport::shell_quote;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

using Strings = std::vector<std::string>;

const fs::path cli_program = VOPPLET_CLI;
const fs::path stand_in_folder = fs::path(VOPPLET_FAKE_INKSCAPE).parent_path();

const char* const usage_line = "usage: svgvopplet-cli FOLDER";
// How every usage error ends its one line.
const char* const try_help = "; try --help";
const std::string end_line = "=== Selesai ===";
const std::string stopped_line = "=== Dihentikan ===";

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

Strings split_lines(const std::string& text)
{
    Strings lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A machine without a sandbox (a kernel without Landlock) heads every run's log and its standard
// error with a line saying so. The tests of everything else leave those lines out; the test of the
// notice sets the variable that switches the sandbox off, and then they are kept.
std::string without_sandbox_notice(std::string text)
{
    const std::optional<std::string> notice = vopplet::sandbox_notice();
    if (!notice)
        return text;
    for (const std::string& line : {"svgvopplet-cli: " + *notice, *notice}) {
        const std::size_t at = text.find(line);
        if (at == std::string::npos || (at > 0 && text[at - 1] != '\n'))
            continue;
        const std::size_t end = text.find('\n', at);
        text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
    return text;
}

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
    Strings lines() const { return split_lines(out); }
};

class CliTest : public ::testing::Test {
protected:
    CliTest() { fs::create_directories(empty_path()); }

    fs::path put(const std::string& name, const std::string& contents = red_square_svg())
    {
        const fs::path path = art() / name;
        fs::create_directories(path.parent_path());
        write_file(path, contents);
        return path;
    }

    // inkscape_mode empty: nothing on PATH at all; otherwise the stand-in, doing that.
    CliRun cli(const Strings& arguments, const std::string& inkscape_mode = {}, const std::string& environment = {})
    {
        const fs::path err_file = scratch / "stderr.txt";
        std::string command = (environment.empty() ? std::string() : environment + " ") +
            "PATH=" + shell_quote(inkscape_mode.empty() ? empty_path() : stand_in_folder) +
            " VOPPLET_FAKE_INKSCAPE=" + shell_quote(fs::path(inkscape_mode.empty() ? "write" : inkscape_mode)) + " " +
            shell_quote(cli_program);
        for (const std::string& argument : arguments)
            command += " " + shell_quote(fs::path(argument));
        command += " 2>" + shell_quote(err_file);
        const testsupport::CommandResult result = testsupport::run_command(command);
        if (environment.find(vopplet::no_sandbox_variable) != std::string::npos)
            return {result.status, result.output, read_file(err_file)};
        return {result.status, without_sandbox_notice(result.output), without_sandbox_notice(read_file(err_file))};
    }

    fs::path art() const { return dir.path() / "art"; }
    fs::path converted() const { return art() / "converted"; }
    fs::path empty_path() const { return scratch / "empty-path"; }

    TempDir dir;
    TempDir scratch;
};

// ---- a good run -----------------------------------------------------------------------------------

TEST_F(CliTest, GoodFolderExitsZeroAndPrintsTheLog)
{
    put("a.svg");
    const CliRun run = cli({art().string(), "--formats", "png,pdf"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines(), (Strings{"[1/1] a.svg", "\u2713 SVG  -> SVG Format/a.svg", "\u2713 PNG  -> PNG Format/a.png",
                                    "\u2713 PDF  -> PDF Format/a.pdf", end_line}));
    EXPECT_EQ(run.err, "1 file: 1 done, 0 with failures\n");
    const testsupport::Image png = read_png(converted() / "PNG Format" / "a.png");
    EXPECT_EQ(png.pixel(0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_GT(fs::file_size(converted() / "PDF Format" / "a.pdf"), 0u);
}

// On a kernel without the sandbox (as SVGVOPPLET_NO_LANDLOCK makes any machine), the run still
// converts everything, and says once, at the log's head and on standard error, that the sandbox is
// not there; with it, neither says anything of the kind.
TEST_F(CliTest, WithoutTheSandboxTheRunGoesOnAndSaysSoOnceAtTheHeadOfTheLogAndOnStandardError)
{
    put("a.svg");
    put("b.svg");
    for (const bool without : {true, false}) {
        SCOPED_TRACE(without ? "without the sandbox" : "with it");
        if (!without && !vopplet::sandbox_support().available())
            GTEST_SKIP() << "this kernel offers no Landlock: " << vopplet::sandbox_support().missing;
        fs::remove_all(converted());
        const CliRun run = cli({art().string(), "--formats", "png,pdf", "--jobs", "2"}, {},
                               without ? "SVGVOPPLET_NO_LANDLOCK=1" : "");
        EXPECT_EQ(run.status, 0) << run.err;
        Strings expected{"[1/2] a.svg", "\u2713 SVG  -> SVG Format/a.svg", "\u2713 PNG  -> PNG Format/a.png",
                         "\u2713 PDF  -> PDF Format/a.pdf", "[2/2] b.svg", "\u2713 SVG  -> SVG Format/b.svg",
                         "\u2713 PNG  -> PNG Format/b.png", "\u2713 PDF  -> PDF Format/b.pdf", end_line};
        Strings lines = run.lines();
        const auto mentions = [](const std::string& text) { return text.find("sandbox") != std::string::npos; };
        if (without) {
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(mentions(lines.front())) << lines.front();
            EXPECT_NE(lines.front().find("SVGVOPPLET_NO_LANDLOCK"), std::string::npos) << "it says why";
            lines.erase(lines.begin());
            const Strings err = split_lines(run.err);
            EXPECT_EQ(std::count_if(err.begin(), err.end(), mentions), 1) << run.err;
        } else {
            EXPECT_FALSE(mentions(run.err)) << run.err;
        }
        EXPECT_EQ(lines, expected) << "no other line mentions it";
    }
}

// Names that would break the log into extra lines, or into bytes a terminal takes as commands, are
// escaped; every stdout line is still one log line.
struct AwkwardName {
    const char* label;
    const char* file;
    const char* shown;
};

void PrintTo(const AwkwardName& c, std::ostream* os) { *os << c.label; }

class CliAwkwardName : public CliTest, public ::testing::WithParamInterface<AwkwardName> {};

TEST_P(CliAwkwardName, IsEscapedInTheLogAndTheFileKeepsItsName)
{
    const AwkwardName& c = GetParam();
    put(c.file);
    const CliRun run = cli({art().string(), "--formats", "png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines(), (Strings{std::string("[1/1] ") + c.shown + ".svg",
                                    std::string("\u2713 SVG  -> SVG Format/") + c.shown + ".svg",
                                    std::string("\u2713 PNG  -> PNG Format/") + c.shown + ".png", end_line}));
    EXPECT_TRUE(fs::is_regular_file(converted() / "SVG Format" / (std::string(c.file))));
}

INSTANTIATE_TEST_SUITE_P(Names, CliAwkwardName,
                         ::testing::Values(AwkwardName{"NewlineAndEscape", "x\ny\x1b.svg", "x\\ny\\x1b"},
                                           AwkwardName{"NotUtf8", "\xff.svg", "\\xff"}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- which formats, which scale -------------------------------------------------------------------

struct FormatsCase {
    const char* label;
    Strings options;
    const char* inkscape_mode;  // "": no Inkscape on PATH
    Strings folders;            // below converted/
};

void PrintTo(const FormatsCase& c, std::ostream* os) { *os << c.label; }

class CliFormats : public CliTest, public ::testing::WithParamInterface<FormatsCase> {};

TEST_P(CliFormats, MakeExactlyTheChosenFormatFolders)
{
    const FormatsCase& c = GetParam();
    put("a.svg");
    Strings arguments{art().string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const CliRun run = cli(arguments, c.inkscape_mode);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(entry_names(converted()), c.folders);
    // One progress line, one line per output, the end line; every output line a success.
    const Strings lines = run.lines();
    ASSERT_EQ(lines.size(), c.folders.size() + 2) << run.out;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(starts_with(lines[i], "\u2713 ")) << lines[i];
    EXPECT_EQ(lines.back(), end_line);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CliFormats,
    ::testing::Values(
        FormatsCase{"EmptyListGivesCopiesOnly", {"--formats", ""}, "", {"SVG Format"}},
        FormatsCase{"EmptyListAfterEquals", {"--formats="}, "", {"SVG Format"}},
        FormatsCase{"OnePng", {"--formats", "png"}, "", {"PNG Format", "SVG Format"}},
        FormatsCase{"OrderOfTheListDoesNotMatter", {"--formats=pdf,png"}, "", {"PDF Format", "PNG Format", "SVG Format"}},
        FormatsCase{"NamesInAnyCase", {"--formats", "PNG,Pdf"}, "", {"PDF Format", "PNG Format", "SVG Format"}},
        FormatsCase{"JpegAndWebp", {"--formats=jpg,webp", "--quality", "80"}, "", {"JPG Format", "SVG Format", "WEBP Format"}},
        FormatsCase{"ZipAlone", {"--formats", "zip", "--background", "#FFCC00"}, "", {"SVG Format", "ZIP Format"}},
        FormatsCase{"DefaultIsAllFour", {}, "write", {"AI Format", "EPS Format", "PDF Format", "PNG Format", "SVG Format"}}),
    [](const auto& info) { return std::string(info.param.label); });

struct ScaleCase {
    const char* label;
    Strings options;
    int side;  // of the 4 x 4 px drawing's PNG
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.label; }

class CliScale : public CliTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(CliScale, MultipliesThePngSides)
{
    const ScaleCase& c = GetParam();
    put("a.svg", red_square_svg(4, 4));
    Strings arguments{art().string(), "--formats", "png"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const CliRun run = cli(arguments);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const testsupport::Image png = read_png(converted() / "PNG Format" / "a.png");
    EXPECT_EQ(png.width, c.side);
    EXPECT_EQ(png.height, c.side);
    // The red square fills the top-left quarter, scaled with the rest.
    EXPECT_EQ(png.pixel(c.side / 2 - 1, c.side / 2 - 1)[0], 255);
    EXPECT_EQ(png.pixel(c.side / 2, c.side / 2)[3], 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, CliScale,
                         ::testing::Values(ScaleCase{"Default", {}, 4}, ScaleCase{"Three", {"--scale", "3"}, 12},
                                           ScaleCase{"TenAfterEquals", {"--scale=10"}, 40}),
                         [](const auto& info) { return std::string(info.param.label); });

// A size instead of the scale, or several: each PNG named for its size, its pixels as the size says.
struct SizesCase {
    const char* label;
    Strings options;
    std::vector<std::pair<std::string, int>> pngs;  // name and side of the 4 x 4 px drawing's PNGs
};

void PrintTo(const SizesCase& c, std::ostream* os) { *os << c.label; }

class CliSizes : public CliTest, public ::testing::WithParamInterface<SizesCase> {};

TEST_P(CliSizes, MakeOnePngPerSizeNamedForIt)
{
    const SizesCase& c = GetParam();
    put("a.svg", red_square_svg(4, 4));
    Strings arguments{art().string(), "--formats", "png"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const CliRun run = cli(arguments);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const Strings lines = run.lines();
    Strings names;
    for (const auto& [name, side] : c.pngs) {
        names.push_back(name);
        const testsupport::Image png = read_png(converted() / "PNG Format" / name);
        EXPECT_EQ(png.width, side) << name;
        EXPECT_EQ(png.height, side) << name;
        EXPECT_NE(std::find(lines.begin(), lines.end(), host_separators("\u2713 PNG  -> PNG Format/") + name), lines.end())
            << run.out;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(entry_names(converted() / "PNG Format"), names);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CliSizes,
    ::testing::Values(SizesCase{"OneWidthKeepsThePlainName", {"--size", "w10"}, {{"a.png", 10}}},
                      SizesCase{"OneAfterEquals", {"--size=6px"}, {{"a.png", 6}}},
                      SizesCase{"Dpi", {"--dpi", "192"}, {{"a.png", 8}}},
                      SizesCase{"PixelSizes", {"--sizes", "16,1x"}, {{"a-16.png", 16}, {"a.png", 4}}},
                      SizesCase{"WebScales", {"--sizes=1x,2x,3x"}, {{"a.png", 4}, {"a@2x.png", 8}, {"a@3x.png", 12}}},
                      SizesCase{"TheLastOfOneOptionCounts", {"--sizes", "2x,3x", "--sizes", "h5"}, {{"a.png", 5}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CliTest, ASizePastTheLimitFailsItsOutputsOnlyNamingTheSize)
{
    put("a.svg", red_square_svg(4, 4));
    const CliRun run = cli({art().string(), "--formats", "png,pdf", "--sizes", "1x,w40000"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const Strings lines = run.lines();
    for (const char* tag : {"PNG", "PDF"})
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            std::string("\u2717 ") + tag +
                                "  : w40000: output of 40000 x 40000 px is larger than the renderer's limit of 32767 px a side"),
                  lines.end())
            << run.out;
    EXPECT_EQ(read_png(converted() / "PNG Format" / "a.png").width, 4);
    EXPECT_EQ(entry_names(converted() / "PNG Format"), Strings{"a.png"});
}

// Sizes at the edges of what the command line takes reach the worker as given: the copy is made,
// and each output that cannot be made at that size fails alone, naming why, with no worker lost.
// A tiny scale still makes a PNG of one pixel a side.
struct EdgeSizeCase {
    const char* label;
    const char* size;
    const char* png_reason;  // a part of the PNG's failure line; null: the PNG is written
    const char* pdf_reason;  // of the PDF's
};

void PrintTo(const EdgeSizeCase& c, std::ostream* os) { *os << c.label; }

class CliEdgeSize : public CliTest, public ::testing::WithParamInterface<EdgeSizeCase> {};

TEST_P(CliEdgeSize, FailsOnlyTheOutputsThatCannotBeMadeWithTheirReason)
{
    const EdgeSizeCase& c = GetParam();
    put("a.svg", red_square_svg(4, 4));
    put("b.svg", red_square_svg(4, 4));
    const CliRun run = cli({art().string(), "--formats", "png,pdf", "--size", c.size});
    EXPECT_EQ(run.status, c.png_reason || c.pdf_reason ? 1 : 0) << run.out << run.err;
    const Strings lines = run.lines();
    const auto count = [&](const std::string& prefix, const char* part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return starts_with(line, prefix) && (!part || line.find(part) != std::string::npos);
        });
    };
    EXPECT_EQ(count("\u2713 SVG", nullptr), 2) << run.out;
    EXPECT_EQ(count(c.png_reason ? "\u2717 PNG" : "\u2713 PNG", c.png_reason), 2) << run.out;
    EXPECT_EQ(count(c.pdf_reason ? "\u2717 PDF" : "\u2713 PDF", c.pdf_reason), 2) << run.out;
    EXPECT_EQ(run.out.find("stopped unexpectedly"), std::string::npos) << run.out;
    EXPECT_EQ(entry_names(converted() / "SVG Format"), (Strings{"a.svg", "b.svg"}));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CliEdgeSize,
    ::testing::Values(EdgeSizeCase{"TinyScale", "0.0001x", nullptr, nullptr},
                      EdgeSizeCase{"MillionPixels", "1000000", "limit of 32767 px", "limit of 32767 px"},
                      EdgeSizeCase{"MillionDpi", "1000000dpi", "limit of 32767 px", "limit of 32767 px"},
                      EdgeSizeCase{"HundredThousandPixels", "100000px", "limit of 32767 px", "limit of 32767 px"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- failures ---------------------------------------------------------------------------------------

struct FailureCase {
    const char* label;
    const char* formats;
    const char* inkscape_mode;
    const char* broken_contents;  // b.svg's; null: b.svg is a good drawing
    const char* failed_prefix;    // a line of b.svg's that must be there
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class CliFailure : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailure, ExitsOneAndTheOtherFilesStillConvert)
{
    const FailureCase& c = GetParam();
    put("a.svg");
    put("b.svg", c.broken_contents ? c.broken_contents : red_square_svg());
    put("c.svg");
    const CliRun run = cli({art().string(), "--formats", c.formats}, c.inkscape_mode);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const Strings lines = run.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), end_line);
    const auto b = std::find(lines.begin(), lines.end(), "[2/3] b.svg");
    const auto c_line = std::find(lines.begin(), lines.end(), "[3/3] c.svg");
    ASSERT_TRUE(b != lines.end() && c_line != lines.end()) << run.out;
    EXPECT_TRUE(std::any_of(b, c_line, [&](const std::string& line) { return starts_with(line, c.failed_prefix); }))
        << run.out;
    EXPECT_TRUE(fs::is_regular_file(converted() / "SVG Format" / "c.svg"));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CliFailure,
    ::testing::Values(FailureCase{"BrokenDrawing", "png,pdf", "", "<svg", "\u2717 PNG  : "},
                      FailureCase{"NoInkscape", "eps", "", nullptr, "\u2717 EPS  : "},
                      FailureCase{"InkscapeFails", "eps", "fail", nullptr, "\u2717 EPS  : "}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- quiet --------------------------------------------------------------------------------------------

TEST_F(CliTest, QuietPrintsOnlyTheFailuresEachAfterItsFilesLine)
{
    put("a.svg");
    put("b.svg", "<svg");
    put("c.svg");
    const CliRun run = cli({art().string(), "--formats", "png", "--quiet"});
    EXPECT_EQ(run.status, 1) << run.err;
    const Strings lines = run.lines();
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0], "[2/3] b.svg");
    EXPECT_TRUE(starts_with(lines[1], "\u2717 PNG  : ")) << lines[1];
    EXPECT_EQ(run.err, "");
    // Quiet is about what is said, not what is done.
    EXPECT_TRUE(fs::is_regular_file(converted() / "PNG Format" / "c.png"));
}

// ---- the output folder -----------------------------------------------------------------------------

// The outputs, the record and the mirrored subfolders all go below DIR/converted/; the log is the
// log of a run without it.
TEST_F(CliTest, OutputFolderHoldsTheWholeTreeAndTheRecord)
{
    put("a.svg");
    put("social/b.svg");
    const fs::path elsewhere = dir.path() / "elsewhere" / "out";
    const Strings arguments{art().string(), "--formats", "png", "-r", "--skip-up-to-date", "-o", elsewhere.string()};
    const CliRun first = cli(arguments);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.lines(), (Strings{"[1/2] a.svg", "\u2713 SVG  -> SVG Format/a.svg", "\u2713 PNG  -> PNG Format/a.png",
                                      "[2/2] social/b.svg", "\u2713 SVG  -> SVG Format/social/b.svg",
                                      "\u2713 PNG  -> PNG Format/social/b.png", end_line,
                                      "2 files: 2 converted, 0 up to date"}));
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "converted" / "PNG Format" / "social" / "b.png"));
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "converted" / ".svgvopplet-record"));
    EXPECT_FALSE(fs::exists(converted())) << "nothing is written in the chosen folder";

    const CliRun second = cli(arguments);
    EXPECT_EQ(second.status, 0) << second.err;
    ASSERT_FALSE(second.lines().empty());
    EXPECT_EQ(second.lines().back(), "2 files: 0 converted, 2 up to date") << second.out;
}

// An output folder inside the folder holds none of the run's drawings, however deep it lies: a
// second run does not convert the first one's copies.
TEST_F(CliTest, OutputFolderInsideTheFolderIsNoInput)
{
    put("a.svg");
    put("social/b.svg");
    for (const fs::path& inside : {art() / "out.svg", art() / "social" / "out"}) {
        const Strings arguments{art().string(), "--formats", "png", "-r", "--output", inside.string()};
        for (int run_number = 0; run_number < 2; ++run_number) {
            const CliRun run = cli(arguments);
            EXPECT_EQ(run.status, 0) << run.err;
            const Strings lines = run.lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), "[1/2] a.svg") << inside << "\n" << run.out;
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return starts_with(l, "["); }), 2)
                << inside << "\n" << run.out;
        }
        EXPECT_TRUE(fs::is_regular_file(inside / "converted" / "SVG Format" / "social" / "b.svg")) << inside;
        // Once no output folder, it is drawings like any others.
        fs::remove_all(inside);
    }
}

TEST_F(CliTest, OutputFolderHoldingTheFolderIsRefused)
{
    put("a.svg");
    ASSERT_EQ(cli({art().string(), "--formats", ""}).status, 0);
    const fs::path copies = converted() / "SVG Format";
    const CliRun run = cli({copies.string(), "-o", art().string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Choose another output folder"), std::string::npos) << run.err;
    EXPECT_EQ(entry_names(copies), Strings{"a.svg"}) << "nothing written among the drawings";
}

// A folder whose own output root cannot be made (a file in its place here; read-only media or a
// share for users) converts with an output folder elsewhere.
TEST_F(CliTest, OutputFolderConvertsAFolderWhoseOwnOutputRootCannotBeMade)
{
    put("a.svg");
    write_file(converted(), "in the way");
    const fs::path elsewhere = dir.path() / "elsewhere";
    const CliRun run = cli({art().string(), "--formats", "png", "--output=" + elsewhere.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "converted" / "PNG Format" / "a.png"));
    EXPECT_EQ(read_file(converted()), "in the way");
}

// ---- refusals: bad usage and folders the window would refuse ----------------------------------------

enum class Folder { GoodArt, Missing, NoSvg, PlainFile, ConvertedIsAFile };

struct RefusalCase {
    const char* label;
    Folder folder;
    Strings arguments;  // "@" stands for the folder
    const char* stderr_holds;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class CliRefusal : public CliTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CliRefusal, ExitsTwoWithTheReasonOnStderrAndConvertsNothing)
{
    const RefusalCase& c = GetParam();
    fs::path folder = art();
    switch (c.folder) {
    case Folder::GoodArt:
        put("a.svg");
        break;
    case Folder::Missing:
        folder = dir.path() / "nowhere";
        break;
    case Folder::NoSvg:
        put("a.png", "not a drawing");
        put("sub/a.svg");
        break;
    case Folder::PlainFile:
        folder = put("a.svg");
        break;
    case Folder::ConvertedIsAFile:
        put("a.svg");
        write_file(converted(), "in the way");
        break;
    }
    Strings arguments;
    for (const std::string& argument : c.arguments)
        arguments.push_back(argument == "@" ? folder.string() : argument);

    const CliRun run = cli(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.stderr_holds), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // A usage error is its reason on one line, not the whole usage burying it.
    if (run.err.find(try_help) != std::string::npos) {
        EXPECT_EQ(split_lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(starts_with(run.err, "svgvopplet-cli: ")) << run.err;
    }
    EXPECT_FALSE(fs::exists(converted() / "SVG Format"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRefusal,
    ::testing::Values(
        RefusalCase{"NoArgument", Folder::GoodArt, {}, try_help},
        RefusalCase{"UnknownOption", Folder::GoodArt, {"@", "--colour", "red"}, try_help},
        RefusalCase{"ScaleZero", Folder::GoodArt, {"@", "--scale", "0"}, try_help},
        RefusalCase{"ScaleEleven", Folder::GoodArt, {"@", "--scale", "11"}, try_help},
        RefusalCase{"ScaleNotANumber", Folder::GoodArt, {"@", "--scale", "x"}, try_help},
        RefusalCase{"ScaleWithoutValue", Folder::GoodArt, {"@", "--scale"}, try_help},
        RefusalCase{"UnknownFormat", Folder::GoodArt, {"@", "--formats", "png,gif"}, try_help},
        RefusalCase{"NotASize", Folder::GoodArt, {"@", "--size", "big"}, "'big' is not a size"},
        RefusalCase{"SizeWithoutValue", Folder::GoodArt, {"@", "--size"}, try_help},
        RefusalCase{"ASizeGivenTwice", Folder::GoodArt, {"@", "--sizes", "2x,2.0x"}, "twice"},
        RefusalCase{"AnEmptySize", Folder::GoodArt, {"@", "--sizes", "16,,32"}, "empty"},
        RefusalCase{"AListForOneSize", Folder::GoodArt, {"@", "--size", "16,32"}, "--sizes 16,32"},
        RefusalCase{"ScaleAndSize", Folder::GoodArt, {"@", "--scale", "2", "--size", "w8"}, "only one of"},
        RefusalCase{"SizesAndDpi", Folder::GoodArt, {"@", "--sizes=16,32", "--dpi=150"}, "only one of"},
        RefusalCase{"DpiZero", Folder::GoodArt, {"@", "--dpi", "0"}, "--dpi takes"},
        RefusalCase{"DpiWithItsUnit", Folder::GoodArt, {"@", "--dpi", "150dpi"}, "--dpi takes"},
        RefusalCase{"DpiList", Folder::GoodArt, {"@", "--dpi", "150,300"}, "--dpi takes"},
        RefusalCase{"QualityZero", Folder::GoodArt, {"@", "--formats", "jpg", "--quality", "0"}, "1 to 100"},
        RefusalCase{"QualityAbove100", Folder::GoodArt, {"@", "--quality=101"}, "1 to 100"},
        RefusalCase{"QualityNotANumber", Folder::GoodArt, {"@", "--quality", "high"}, "'high'"},
        RefusalCase{"BackgroundNotAColour", Folder::GoodArt, {"@", "--background", "red"}, "#rrggbb"},
        RefusalCase{"BackgroundShort", Folder::GoodArt, {"@", "--background", "#fff"}, "'#fff'"},
        RefusalCase{"BackgroundNotHex", Folder::GoodArt, {"@", "--background=#12345g"}, "#rrggbb"},
        RefusalCase{"JobsZero", Folder::GoodArt, {"@", "--jobs", "0"}, try_help},
        RefusalCase{"TwoFolders", Folder::GoodArt, {"@", "@"}, try_help},
        RefusalCase{"SkipWithAValue", Folder::GoodArt, {"@", "--skip-up-to-date=yes"}, try_help},
        RefusalCase{"MissingFolder", Folder::Missing, {"@", "--formats", "png"}, "Pilih folder yang valid!"},
        RefusalCase{"UnknownShortOption", Folder::GoodArt, {"@", "-x"}, "unknown option -x"},
        RefusalCase{"OutputWithoutValue", Folder::GoodArt, {"@", "-o"}, try_help},
        RefusalCase{"EmptyOutput", Folder::GoodArt, {"@", "--output="}, try_help},
        RefusalCase{"EmptyFolderName", Folder::GoodArt, {"", "--formats", "png"}, "Pilih folder yang valid!"},
        RefusalCase{"FileInsteadOfFolder", Folder::PlainFile, {"@", "--formats", "png"}, "Pilih folder yang valid!"},
        RefusalCase{"NoSvgInTheFolder", Folder::NoSvg, {"@", "--formats", "png"}, "Folder tidak berisi file .svg"},
        // The system's message names the output root it could not make.
        RefusalCase{"OutputRootIsAFile", Folder::ConvertedIsAFile, {"@", "--formats", "png"}, "converted"},
        // Where the output root cannot be made, the way out is named.
        RefusalCase{"OutputRootIsAFileAdvisesOutput", Folder::ConvertedIsAFile, {"@"}, "--output DIR"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- help ---------------------------------------------------------------------------------------------

class CliHelp : public CliTest, public ::testing::WithParamInterface<Strings> {};

TEST_P(CliHelp, PrintsTheUsageOnStdoutExitsZeroAndConvertsNothing)
{
    put("a.svg");
    Strings arguments;
    for (const std::string& argument : GetParam())
        arguments.push_back(argument == "@" ? art().string() : argument);
    const CliRun run = cli(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(starts_with(run.out, usage_line)) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(converted()));
}

INSTANTIATE_TEST_SUITE_P(Placements, CliHelp,
                         ::testing::Values(Strings{"--help"}, Strings{"@", "--formats", "png", "--help"}, Strings{"-h"},
                                           Strings{"@", "-h"}));

class CliVersion : public CliTest, public ::testing::WithParamInterface<Strings> {};

TEST_P(CliVersion, NamesTheProgramAndItsRenderersOnStdoutAndConvertsNothing)
{
    put("a.svg");
    Strings arguments;
    for (const std::string& argument : GetParam())
        arguments.push_back(argument == "@" ? art().string() : argument);
    const CliRun run = cli(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    const Strings lines = run.lines();
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_TRUE(starts_with(lines[0], "svgvopplet ")) << run.out;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(lines[0].back()))) << run.out;
    EXPECT_TRUE(starts_with(lines[1], "librsvg ")) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(converted()));
}

INSTANTIATE_TEST_SUITE_P(Spellings, CliVersion,
                         ::testing::Values(Strings{"--version"}, Strings{"-V"}, Strings{"@", "-V"}));

// ---- skipping up-to-date drawings ------------------------------------------------------------------

TEST_F(CliTest, SkipUpToDateLeavesUnchangedDrawingsAloneAndEndsWithTheSummary)
{
    EXPECT_NE(cli({"--help"}).out.find("--skip-up-to-date"), std::string::npos);
    put("a.svg");
    put("b.svg");
    const Strings arguments{art().string(), "--formats", "png", "--skip-up-to-date"};
    CliRun run = cli(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines(), (Strings{"[1/2] a.svg", "\u2713 SVG  -> SVG Format/a.svg", "\u2713 PNG  -> PNG Format/a.png",
                                    "[2/2] b.svg", "\u2713 SVG  -> SVG Format/b.svg", "\u2713 PNG  -> PNG Format/b.png",
                                    end_line, "2 files: 2 converted, 0 up to date"}));

    put("b.svg", red_square_svg(8, 8));
    run = cli(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines(), (Strings{"[1/2] a.svg", "= SVG  -> SVG Format/a.svg (up to date)",
                                    "= PNG  -> PNG Format/a.png (up to date)", "[2/2] b.svg",
                                    "\u2713 SVG  -> SVG Format/b.svg", "\u2713 PNG  -> PNG Format/b.png", end_line,
                                    "2 files: 1 converted, 1 up to date"}));
    EXPECT_EQ(read_png(converted() / "PNG Format" / "b.png").width, 8);

    // Without the option the log ends with its end marker, and everything is converted.
    run = cli({art().string(), "--formats", "png"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.lines().empty());
    EXPECT_EQ(run.lines().back(), end_line);
    EXPECT_EQ(run.lines()[1], "\u2713 SVG  -> SVG Format/a.svg");
}

// ---- parallel workers -----------------------------------------------------------------------------------

TEST_F(CliTest, OneJobAndThreeJobsPrintTheSameLog)
{
    // The first drawing is much slower than the rest, so three workers finish out of list order; a
    // broken one in the middle adds failure lines.
    const std::string slow =
        "<svg xmlns='http://www.w3.org/2000/svg' width='1500' height='1500'><filter id='f'>"
        "<feGaussianBlur stdDeviation='40'/></filter><rect width='1500' height='1500' fill='#08f' "
        "filter='url(#f)'/></svg>";
    const auto fill = [&](const fs::path& folder) {
        write_file(folder / "a-slow.svg", slow);
        for (const char* name : {"b.svg", "c.svg", "e.svg", "f.svg", "g.svg"})
            write_file(folder / name, red_square_svg(8, 8));
        write_file(folder / "d-broken.svg", "<svg xmlns='http://www.w3.org/2000/svg'><rect");
    };
    const fs::path one = dir.path() / "one";
    const fs::path three = dir.path() / "three";
    fs::create_directories(one);
    fs::create_directories(three);
    fill(one);
    fill(three);

    const CliRun serial = cli({one.string(), "--formats", "png,pdf", "--jobs", "1"});
    const CliRun parallel = cli({three.string(), "--formats", "png,pdf", "--jobs=3"});
    EXPECT_EQ(serial.status, 1);
    EXPECT_EQ(parallel.status, 1);
    EXPECT_EQ(parallel.out, serial.out);

    const Strings lines = serial.lines();
    ASSERT_EQ(lines.size(), 7u * 4 + 1) << serial.out;
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_TRUE(starts_with(lines[i * 4], "[" + std::to_string(i + 1) + "/7] ")) << lines[i * 4];
    EXPECT_EQ(lines[3 * 4], "[4/7] d-broken.svg");
    EXPECT_EQ(lines.back(), end_line);
    EXPECT_EQ(entry_names(three / "converted" / "PNG Format"),
              (Strings{"a-slow.png", "b.png", "c.png", "e.png", "f.png", "g.png"}));
}

// ---- subfolders ---------------------------------------------------------------------------------------

// Without the flag a run stays the folder alone; with it (either spelling) every subfolder is
// converted, mirrored below each format folder, in the same log whatever the number of jobs.
TEST_F(CliTest, RecursiveConvertsEverySubfolderMirroredAndTheFlatRunStaysFlat)
{
    put("top.svg");
    put("social/x.svg");
    put("social/deep/y.svg", red_square_svg(8, 8));
    put("converted/SVG Format/old.svg");

    const CliRun flat = cli({art().string(), "--formats", "png"});
    EXPECT_EQ(flat.status, 0) << flat.err;
    EXPECT_EQ(flat.lines(), (Strings{"[1/1] top.svg", "\u2713 SVG  -> SVG Format/top.svg",
                                     "\u2713 PNG  -> PNG Format/top.png", end_line}));
    EXPECT_FALSE(fs::exists(converted() / "PNG Format" / "social"));

    fs::remove_all(converted() / "PNG Format");
    const CliRun tree = cli({art().string(), "--formats", "png", "--recursive", "--jobs", "1"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    EXPECT_EQ(tree.lines(),
              (Strings{"[1/3] social/deep/y.svg", "\u2713 SVG  -> SVG Format/social/deep/y.svg",
                       "\u2713 PNG  -> PNG Format/social/deep/y.png", "[2/3] social/x.svg",
                       "\u2713 SVG  -> SVG Format/social/x.svg", "\u2713 PNG  -> PNG Format/social/x.png",
                       "[3/3] top.svg", "\u2713 SVG  -> SVG Format/top.svg", "\u2713 PNG  -> PNG Format/top.png",
                       end_line}));
    EXPECT_EQ(read_png(converted() / "PNG Format" / "social" / "deep" / "y.png").width, 8);
    EXPECT_FALSE(fs::exists(converted() / "PNG Format" / "converted"));

    const CliRun parallel = cli({art().string(), "--formats=png", "-r", "--jobs=3"});
    EXPECT_EQ(parallel.status, 0) << parallel.err;
    EXPECT_EQ(parallel.out, tree.out);
}

// ---- the system's limits ------------------------------------------------------------------------------

// Far more jobs than 128 open files allow: the run takes the workers the limit leaves room for.
// With nearly every descriptor already taken (by the shell that starts it), only a few workers can
// start at all, and those few convert every file.
struct FdLimitCase {
    const char* label;
    int left_free;  // descriptors the shell leaves free below the limit; 0: it takes none
};

void PrintTo(const FdLimitCase& c, std::ostream* os) { *os << c.label; }

class CliOpenFileLimit : public CliTest, public ::testing::WithParamInterface<FdLimitCase> {};

TEST_P(CliOpenFileLimit, ManyJobsUnderASmallLimitConvertEveryFile)
{
    if (GetParam().left_free && !fs::is_directory("/proc/self/fd"))
        GTEST_SKIP() << "this system does not list a process's descriptors in /proc";
    constexpr int files = 40;
    for (int i = 0; i < files; ++i)
        put("f" + std::to_string(100 + i) + ".svg");
    std::string take;
    if (GetParam().left_free)
        take = "used=$(ls /proc/$$/fd | wc -l); i=$used; while [ $i -lt $((128 - " +
               std::to_string(GetParam().left_free) + ")) ]; do exec {fd}</dev/null; i=$((i + 1)); done; ";
    const fs::path log = scratch.path() / "log.txt";
    const std::string command = "bash -c " +
                                shell_quote(fs::path("ulimit -n 128; " + take + "exec \"$0\" \"$1\" --jobs 256 --formats png")) +
                                " " + shell_quote(cli_program) + " " + shell_quote(art()) + " >" + shell_quote(log) +
                                " 2>&1";
    const testsupport::CommandResult result = testsupport::run_command(command);
    const std::string out = read_file(log);
    EXPECT_EQ(result.status, 0) << out;
    const Strings lines = split_lines(out);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return starts_with(l, "\u2713 PNG"); }),
              files)
        << out;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return starts_with(l, "\u2717"); }), 0)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Limits, CliOpenFileLimit,
                         ::testing::Values(FdLimitCase{"JobsLowered", 0}, FdLimitCase{"FewWorkersCanStart", 20}),
                         [](const auto& info) { return std::string(info.param.label); });

// Under a file-size limit the output that passes it fails with the system's reason, the others and
// the log are written, and the exit status says a file failed; the program is not killed.
TEST_F(CliTest, FileSizeLimitFailsTheBigOutputAndTheLogIsWritten)
{
    put("a.svg");
    // An SVG of 1 MiB: its copy passes a limit of 256 KiB.
    put("big.svg", red_square_svg() + "<!--" + std::string(1 << 20, 'x') + "-->");
    const fs::path log = scratch.path() / "log.txt";
    const std::string command = "ulimit -f 512; PATH=" + shell_quote(empty_path()) + " " + shell_quote(cli_program) +
                                " " + shell_quote(art()) + " --formats png >" + shell_quote(log) + " 2>&1";
    const testsupport::CommandResult result = testsupport::run_command(command);
    const Strings lines = split_lines(without_sandbox_notice(read_file(log)));
    EXPECT_EQ(result.status, 1) << read_file(log);
    ASSERT_EQ(lines.size(), 8u) << read_file(log);
    EXPECT_EQ(lines[0], "[1/2] a.svg");
    EXPECT_TRUE(starts_with(lines[1], "\u2713 SVG")) << lines[1];
    EXPECT_EQ(lines[3], "[2/2] big.svg");
    EXPECT_TRUE(starts_with(lines[4], "\u2717 SVG  : ")) << lines[4];
    EXPECT_NE(lines[4].find("File too large"), std::string::npos) << lines[4];
    EXPECT_TRUE(starts_with(lines[5], "\u2713 PNG")) << lines[5];
    EXPECT_EQ(lines[6], end_line);
    // The summary, on standard error, names the file that failed.
    EXPECT_EQ(lines[7], "2 files: 1 done, 1 with failures: big.svg");
    EXPECT_FALSE(fs::exists(converted() / "SVG Format" / "big.svg"));
    for (const auto& entry : fs::directory_iterator(converted() / "SVG Format"))
        EXPECT_FALSE(starts_with(entry.path().filename().string(), ".part-")) << entry.path();
}

// A log longer than the limit: the program says so on stderr and exits 1, instead of dying of
// SIGXFSZ without a word.
TEST_F(CliTest, FileSizeLimitOnTheLogItselfIsReported)
{
    for (int i = 0; i < 20; ++i)
        put("drawing-" + std::to_string(100 + i) + ".svg");
    const fs::path log = scratch.path() / "log.txt", err = scratch.path() / "err.txt";
    const std::string command = "ulimit -f 1; PATH=" + shell_quote(empty_path()) + " " + shell_quote(cli_program) +
                                " " + shell_quote(art()) + " --formats png >" + shell_quote(log) + " 2>" +
                                shell_quote(err);
    const testsupport::CommandResult result = testsupport::run_command(command);
    EXPECT_EQ(result.status, 1) << read_file(err);
    EXPECT_NE(read_file(err).find("the log could not be written"), std::string::npos) << read_file(err);
    EXPECT_TRUE(starts_with(without_sandbox_notice(read_file(log)), "[1/20] drawing-100.svg\n")) << read_file(log);
}

// ---- interrupted ----------------------------------------------------------------------------------------

class CliInterrupt : public CliTest, public ::testing::WithParamInterface<int> {};

// Alive and not merely a zombie waiting for a parent that is gone.
bool running(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return field != "Z";
}

// The CLI started on `arguments` (the program first) with its standard output on a pipe, whose
// read end comes back, and its standard error on `error_fd` when one is given (the descriptor
// `close_fd` is closed in it). Its environment is this one's with PATH and every entry starting with
// `replaced` taken out and `settings` put in. A pid of 0: it could not be started.
struct SpawnedCli {
    pid_t pid = 0;
    int out = -1;
};

SpawnedCli spawn_cli(std::vector<std::string> arguments, std::vector<std::string> settings, const char* replaced,
                     int error_fd = -1, int close_fd = -1)
{
    for (char** entry = environ; *entry; ++entry)
        if (!starts_with(*entry, "PATH=") && !starts_with(*entry, replaced))
            settings.push_back(*entry);
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (std::string& text : texts)
            result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    };
    std::vector<char*> envp = pointers(settings), argv = pointers(arguments);

    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (error_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (close_fd >= 0)
        posix_spawn_file_actions_addclose(&actions, close_fd);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return {};
    }
    return {pid, out[0]};
}

// Waits for the signal's moment by reading the log, not by the clock: once the first file's copy is
// reported its worker is in the EPS step, where the stand-in hangs for an hour.
TEST_P(CliInterrupt, StopsCleanlyExitingWithTheSignalsStatusAndTheStoppedLine)
{
    put("a.svg");
    put("b.svg");
    const fs::path pid_file = scratch / "inkscape-pids";
    const SpawnedCli cli = spawn_cli({cli_program.string(), art().string(), "--formats", "eps", "--jobs", "1"},
                                     {"PATH=" + stand_in_folder.string(), "VOPPLET_FAKE_INKSCAPE=hang",
                                      "VOPPLET_FAKE_INKSCAPE_PIDS=" + pid_file.string()},
                                     "VOPPLET_FAKE_INKSCAPE=");
    ASSERT_NE(cli.pid, 0);
    const pid_t pid = cli.pid;

    std::FILE* from_cli = fdopen(cli.out, "r");
    ASSERT_NE(from_cli, nullptr);
    Strings lines;
    bool signalled = false;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, from_cli)) {
        std::string line(buffer);
        if (without_sandbox_notice(line).empty())
            continue;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
        if (!signalled && starts_with(line, "\u2713 SVG  -> SVG Format/a.svg")) {
            // And once the worker's Inkscape is up, so that there is one to outlive the program.
            for (int i = 0; i < 200 && (!fs::exists(pid_file) || fs::file_size(pid_file) == 0); ++i)
                usleep(50 * 1000);
            kill(pid, GetParam());
            signalled = true;
        }
    }
    std::fclose(from_cli);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(signalled) << "the copy line never came";

    // However the program ends, its workers and their Inkscapes end with it.
    std::vector<pid_t> inkscapes;
    {
        std::ifstream in(pid_file);
        for (pid_t inkscape; in >> inkscape;)
            inkscapes.push_back(inkscape);
    }
    ASSERT_FALSE(inkscapes.empty());
    for (pid_t inkscape : inkscapes) {
        for (int i = 0; i < 100 && running(inkscape); ++i)
            usleep(100 * 1000);
        EXPECT_FALSE(running(inkscape)) << "Inkscape " << inkscape << " outlived the program";
    }
    if (GetParam() == SIGKILL) {
        EXPECT_TRUE(WIFSIGNALED(status));
        return;
    }

    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal instead of stopping the run";
    // As a shell reports a program a signal ended, not as an output that failed (1).
    EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[1/2] a.svg");
    EXPECT_EQ(lines[2], "- stopped before this file was finished");
    EXPECT_EQ(lines[3], stopped_line);
    // Whatever the stand-in wrote under its temporary name must be gone with it.
    EXPECT_EQ(entry_names(converted() / "EPS Format"), Strings{});
    EXPECT_FALSE(fs::exists(converted() / "SVG Format" / "b.svg"));
}

INSTANTIATE_TEST_SUITE_P(Signals, CliInterrupt, ::testing::Values(SIGINT, SIGTERM, SIGKILL), [](const auto& info) {
    return std::string(info.param == SIGINT ? "Int" : info.param == SIGTERM ? "Term" : "Kill");
});

// ---- the line that names the file the log waits for ------------------------------------------------

// Everything the other end of a terminal gets, until the last program holding it open ends.
std::string read_terminal(int master, const std::function<bool(const std::string&)>& until = {})
{
    std::string text;
    char buffer[4096];
    // Only a bound for a run that never says it: 20 s of nothing at all.
    for (int quiet_turns = 0; quiet_turns < 200;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) == 0) {
            ++quiet_turns;
            continue;
        }
        const ssize_t length = read(master, buffer, sizeof buffer);
        if (length <= 0)
            break;  // EIO: nothing holds the terminal open any more
        text.append(buffer, static_cast<std::size_t>(length));
        quiet_turns = 0;
        if (until && until(text))
            break;
    }
    return text;
}

// With standard error on a terminal, the wait for a file that hangs is one line there, rewritten in
// place and cleared when the run ends; standard output, a pipe here, carries the log alone.
TEST_F(CliTest, WaitForAFileIsALineOnATerminalsStandardErrorAndNotInTheLog)
{
    put("a.svg");
    put("b.svg");
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);

    const SpawnedCli cli = spawn_cli({cli_program.string(), art().string(), "--formats", "eps", "--jobs", "2"},
                                     {"PATH=" + stand_in_folder.string(), "VOPPLET_FAKE_INKSCAPE=hang",
                                      "VOPPLET_FAKE_INKSCAPE_ON=a.svg"},
                                     "VOPPLET_FAKE_INKSCAPE", terminal, master);
    close(terminal);
    ASSERT_NE(cli.pid, 0);
    const pid_t pid = cli.pid;

    // b.svg may be done before the wait is first shown or only after: "0/2" or "1/2" files.
    const std::string waiting = "/2 files \u00b7 0 failed \u00b7 waiting for a.svg (";
    std::string shown = read_terminal(master, [&](const std::string& text) {
        const std::size_t at = text.find(waiting);
        return at != std::string::npos && text.find(" s)", at) != std::string::npos;
    });
    const bool wait_shown = shown.find(waiting) != std::string::npos;
    const bool later_done = fs::exists(converted() / "EPS Format" / "b.eps");
    // Stopped before anything is checked: a failed check must not leave it hanging for an hour.
    kill(pid, SIGINT);
    shown = without_sandbox_notice(shown + read_terminal(master));
    close(master);
    std::string log;
    {
        std::FILE* from_cli = fdopen(cli.out, "r");
        ASSERT_NE(from_cli, nullptr);
        char buffer[4096];
        for (std::size_t length; (length = std::fread(buffer, 1, sizeof buffer, from_cli)) > 0;)
            log.append(buffer, length);
        std::fclose(from_cli);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    ASSERT_TRUE(wait_shown) << shown;
    // b.svg was done meanwhile, and its lines waited behind a's.
    EXPECT_TRUE(later_done);

    // The progress line is blanked and the cursor back at its start ("\r", spaces, "\r"), and the
    // summary follows on a line of its own.
    const std::string summary = "2 files: 1 done, 1 not converted (stopped)\r\n";
    ASSERT_GE(shown.size(), summary.size() + 2);
    EXPECT_EQ(shown.substr(shown.size() - summary.size()), summary) << shown;
    shown.resize(shown.size() - summary.size());
    EXPECT_EQ(shown.back(), '\r') << shown;
    const std::size_t blank = shown.rfind('\r', shown.size() - 2);
    ASSERT_NE(blank, std::string::npos) << shown;
    const std::string blanked = shown.substr(blank + 1, shown.size() - blank - 2);
    EXPECT_EQ(blanked.find_first_not_of(' '), std::string::npos) << shown;
    // As wide as the line it blanks, counted in code points: the line before the blank.
    const std::size_t drawn = shown.rfind('\r', blank - 1);
    ASSERT_NE(drawn, std::string::npos) << shown;
    const std::string last_line = shown.substr(drawn + 1, blank - drawn - 1);
    EXPECT_EQ(blanked.size(), static_cast<std::size_t>(std::count_if(last_line.begin(), last_line.end(), [](char c) {
                                  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                              })))
        << shown;
    EXPECT_TRUE(starts_with(last_line, "0/2 files") || starts_with(last_line, "1/2 files")) << shown;

    EXPECT_EQ(log.find("waiting"), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    const Strings lines = split_lines(without_sandbox_notice(log));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[1/2] a.svg");
    EXPECT_EQ(lines.back(), stopped_line);
}

}  // namespace
