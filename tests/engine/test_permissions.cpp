// SPDX-License-Identifier: MIT
// Failures that come from file permissions: a folder that cannot be read lists nothing, an unreadable
// input, a read-only input whose copy then cannot be replaced on the second run, format folders or
// an output root that cannot be written, and a temporary file that cannot be removed. Root ignores permission bits, so ctest also runs this binary
// as "nobody" (tests/support/run_unprivileged.sh); run directly as root, every test here skips.
// Permission bits of the copy that need no unprivileged user are in test_export.cpp.
#include "export.h"
#include "fsutil.h"
#include "listing.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <regex>

#include <unistd.h>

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
using vopplet::path_utf8;

namespace {

const FormatFlags png_and_pdf{vopplet::Step::Png, vopplet::Step::Pdf};

class Permissions : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() == 0)
            GTEST_SKIP() << "root ignores file permissions; ctest runs these as an unprivileged user";
    }
    fs::path out() const { return dir / "converted"; }
    std::string quoted(const fs::path& path) const { return "'" + path_utf8(path) + "'"; }
    static void chmod(const fs::path& path, unsigned mode)
    {
        fs::permissions(path, fs::perms(mode), fs::perm_options::replace);
    }

    TempDir dir;
};

TEST_F(Permissions, FolderThatCannotBeReadListsNothing)
{
    for (unsigned mode : {0000u, 0300u}) {
        SCOPED_TRACE(mode);
        const fs::path folder = dir / ("locked" + std::to_string(mode));
        fs::create_directory(folder);
        write_file(folder / "a.svg", red_square_svg());
        chmod(folder, mode);
        EXPECT_TRUE(vopplet::list_svg_files(folder, vopplet::Platform::Linux).empty());
        EXPECT_TRUE(vopplet::list_svg_files(folder, vopplet::Platform::Windows).empty());
        chmod(folder, 0700);
        EXPECT_EQ(vopplet::list_svg_files(folder, vopplet::Platform::Linux).size(), 1u);
    }
}

// With subfolders a locked one is left out, with its reason, and the rest of the tree is listed.
TEST_F(Permissions, SubfolderThatCannotBeReadIsLeftOutWithItsReason)
{
    const fs::path art = dir / "art";
    for (const char* name : {"a.svg", "open/b.svg", "locked/c.svg", "locked/inner/d.svg", "z/locked-too/e.svg"}) {
        fs::create_directories((art / name).parent_path());
        write_file(art / name, red_square_svg());
    }
    chmod(art / "locked", 0300);
    chmod(art / "z" / "locked-too", 0000);
    const vopplet::RunPlan plan = vopplet::plan_run(art, true);
    chmod(art / "locked", 0700);
    chmod(art / "z" / "locked-too", 0700);
    ASSERT_EQ(plan.refusal, vopplet::RunPlan::Refusal::None);
    EXPECT_EQ(plan.files, (std::vector<fs::path>{art / "a.svg", art / "open" / "b.svg"}));
    ASSERT_EQ(plan.unread.size(), 2u);
    EXPECT_EQ(plan.unread[0], vopplet::fs_error_text(std::make_error_code(std::errc::permission_denied), art / "locked"));
    EXPECT_EQ(plan.unread[1],
              vopplet::fs_error_text(std::make_error_code(std::errc::permission_denied), art / "z" / "locked-too"));
    EXPECT_TRUE(vopplet::plan_run(art, true).unread.empty());
}

TEST_F(Permissions, ReadOnlyInputsCopyCannotBeReplacedOnTheSecondRun)
{
    const fs::path svg = dir / "logo.svg";
    write_file(svg, red_square_svg(4, 4));
    chmod(svg, 0444);
    const std::vector<std::string> good{host_separators("\u2713 SVG  -> SVG Format/logo.svg"),
                                        host_separators("\u2713 PNG  -> PNG Format/logo.png"),
                                        host_separators("\u2713 PDF  -> PDF Format/logo.pdf")};
    ASSERT_EQ(export_lines(svg, out(), png_and_pdf), good);
    const fs::path copy = out() / "SVG Format" / "logo.svg";
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0444));

    // A changed drawing: the other outputs show it, the copy keeps the first run's contents.
    chmod(svg, 0644);
    write_file(svg, red_square_svg(8, 8));
    chmod(svg, 0444);
    const std::vector<std::string> second = export_lines(svg, out(), png_and_pdf);
    EXPECT_EQ(second, (std::vector<std::string>{"\u2717 SVG  : [Errno 13] Permission denied: " + quoted(copy), good[1],
                                                good[2]}));
    EXPECT_EQ(read_file(copy), red_square_svg(4, 4));
    EXPECT_EQ(read_png(out() / "PNG Format" / "logo.png").width, 8);
}

TEST_F(Permissions, UnreadableInputFailsEveryStepAndTheNextFileConverts)
{
    const fs::path svg = dir / "a.svg";
    write_file(svg, red_square_svg());
    chmod(svg, 0200);
    write_file(dir / "b.svg", red_square_svg());

    std::vector<std::string> lines;
    for (const fs::path& file : vopplet::list_svg_files(dir.path()))
        for (std::string& line : export_lines(file, out(), png_and_pdf))
            lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "\u2717 SVG  : [Errno 13] Permission denied: " + quoted(svg),
                         "\u2717 PNG  : I/O error: Error opening file " + path_utf8(svg) + ": Permission denied",
                         "\u2717 PDF  : I/O error: Error opening file " + path_utf8(svg) + ": Permission denied",
                         host_separators("\u2713 SVG  -> SVG Format/b.svg"),
                         host_separators("\u2713 PNG  -> PNG Format/b.png"),
                         host_separators("\u2713 PDF  -> PDF Format/b.pdf")}));
}

TEST_F(Permissions, FormatFolderThatCannotBeWrittenKeepsItsEarlierOutput)
{
    const fs::path svg = dir / "logo.svg";
    write_file(svg, red_square_svg());
    export_lines(svg, out(), png_and_pdf);
    const std::string earlier = read_file(out() / "PNG Format" / "logo.png");
    chmod(out() / "PNG Format", 0555);

    write_file(svg, red_square_svg(8, 8));
    const std::vector<std::string> lines = export_lines(svg, out(), png_and_pdf);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], host_separators("\u2713 SVG  -> SVG Format/logo.svg"));
    // The system refused the hidden file beside the target; the line names the output itself.
    EXPECT_EQ(lines[1], "\u2717 PNG  : [Errno 13] Permission denied: '" + path_utf8(out() / "PNG Format" / "logo.png") + "'");
    EXPECT_EQ(lines[2], host_separators("\u2713 PDF  -> PDF Format/logo.pdf"));
    EXPECT_EQ(read_file(out() / "PNG Format" / "logo.png"), earlier);
    EXPECT_EQ(entry_names(out() / "PNG Format"), std::vector<std::string>{"logo.png"});
}

TEST_F(Permissions, TemporaryFileThatCannotBeRemovedIsReportedNotLeftSilently)
{
    fs::create_directory(dir / "PNG Format");
    fs::path temp_path;
    vopplet::take_left_behind();
    {
        vopplet::TempFile temp(dir / "PNG Format" / "logo.png");
        temp_path = temp.path();
        std::fputs("half", temp.file());
        // The folder turns read-only while the file is written: it can no longer be removed.
        chmod(dir / "PNG Format", 0555);
    }
    const std::vector<std::string> left = vopplet::take_left_behind();
    chmod(dir / "PNG Format", 0755);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("[Errno 13] ", 0), 0u) << left[0];
    EXPECT_NE(left[0].find(quoted(temp_path)), std::string::npos) << left[0];
    EXPECT_TRUE(fs::exists(temp_path)) << "it was left behind, as reported";
    EXPECT_TRUE(vopplet::take_left_behind().empty()) << "each is reported once";
}

TEST_F(Permissions, OutputRootThatCannotBeWrittenFailsEveryStep)
{
    const fs::path svg = dir / "logo.svg";
    write_file(svg, red_square_svg());
    fs::create_directory(out());
    chmod(out(), 0555);
    EXPECT_EQ(export_lines(svg, out(), png_and_pdf),
              (std::vector<std::string>{
                  "\u2717 SVG  : [Errno 13] Permission denied: " + quoted(out() / "SVG Format"),
                  "\u2717 PNG  : [Errno 13] Permission denied: " + quoted(out() / "PNG Format"),
                  "\u2717 PDF  : [Errno 13] Permission denied: " + quoted(out() / "PDF Format")}));
    EXPECT_TRUE(entry_names(out()).empty());
}

}  // namespace
