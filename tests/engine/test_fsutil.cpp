// The file-system helpers under every status line: the "[Errno N] wording: 'path'" text for errors of
// either category, the copy's errors and their kind, and the temporary file that stands in for an output
// until it is complete. How these surface in export_svg's lines is in test_export.cpp.
#include "fsutil.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace fs = std::filesystem;
using testsupport::entry_names;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
using vopplet::FsError;
using vopplet::TempFile;

namespace {

struct ErrorTextCase {
    std::error_code error;
    const char* path;
    const char* expected;
};

class ErrorText : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(ErrorText, ReadsErrnoWordingAndQuotedPath)
{
    const ErrorTextCase& c = GetParam();
    EXPECT_EQ(vopplet::fs_error_text(c.error, vopplet::path_from_utf8(c.path)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorText,
    ::testing::Values(
        ErrorTextCase{std::make_error_code(std::errc::permission_denied), "/home/art/converted/SVG Format/logo.svg",
                      "[Errno 13] Permission denied: '/home/art/converted/SVG Format/logo.svg'"},
        ErrorTextCase{std::error_code(ENOENT, std::system_category()), "/x/caf\u00e9 'q'.svg",
                      "[Errno 2] No such file or directory: '/x/caf\u00e9 'q'.svg'"},
        ErrorTextCase{std::error_code(ENOSPC, std::generic_category()), "out.png",
                      "[Errno 28] No space left on device: 'out.png'"}));

TEST(CopyFileWithMode, MissingSourceIsEnoentNamingTheSource)
{
    TempDir dir;
    try {
        vopplet::copy_file_with_mode(dir / "gone.svg", dir / "copy.svg");
        FAIL() << "copied a file that does not exist";
    } catch (const FsError& e) {
        EXPECT_EQ(e.code().default_error_condition(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + (dir / "gone.svg").string() + "'");
    }
    EXPECT_FALSE(fs::exists(dir / "copy.svg"));
}

TEST(CopyFileWithMode, TargetInAMissingFolderIsEnoentNamingTheTarget)
{
    TempDir dir;
    write_file(dir / "a.svg", "<svg/>");
    try {
        vopplet::copy_file_with_mode(dir / "a.svg", dir / "nope" / "a.svg");
        FAIL() << "copied into a folder that does not exist";
    } catch (const FsError& e) {
        EXPECT_EQ(e.code().default_error_condition(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(std::string(e.what()),
                  "[Errno 2] No such file or directory: '" + (dir / "nope" / "a.svg").string() + "'");
    }
}

TEST(CopyFileWithMode, CopiesLargeBinaryContentsExactly)
{
    TempDir dir;
    std::string data(200 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 % 251);
    write_file(dir / "a.svg", data);
    write_file(dir / "b.svg", std::string(300 * 1024, 'x'));  // longer: must be cut to the new size
    vopplet::copy_file_with_mode(dir / "a.svg", dir / "b.svg");
    EXPECT_EQ(read_file(dir / "b.svg"), data);
}

TEST(TempFile, LivesBesideTheTargetUnderAHiddenNameWithTheTargetsExtension)
{
    TempDir dir;
    TempFile temp(dir / "logo.png");
    EXPECT_EQ(temp.path().parent_path(), dir.path());
    const std::string name = temp.path().filename().string();
    EXPECT_EQ(name.rfind(".", 0), 0u) << name;
    EXPECT_NE(name, "logo.png");
    EXPECT_EQ(temp.path().extension(), ".png");
    EXPECT_TRUE(fs::exists(temp.path()));
}

TEST(TempFile, WithoutCommitLeavesNothingAndTheTargetUntouched)
{
    TempDir dir;
    write_file(dir / "logo.png", "earlier");
    {
        TempFile temp(dir / "logo.png");
        std::fputs("half", temp.file());
    }
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"logo.png"});
    EXPECT_EQ(read_file(dir / "logo.png"), "earlier");
}

TEST(TempFile, CommitReplacesTheTargetWithTheWholeContents)
{
    TempDir dir;
    write_file(dir / "logo.png", "earlier, and longer than what replaces it");
    {
        TempFile temp(dir / "logo.png");
        std::fputs("new", temp.file());
        temp.commit();
    }
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"logo.png"});
    EXPECT_EQ(read_file(dir / "logo.png"), "new");
}

TEST(TempFile, TwoAtOnceForOneTargetDoNotShareAFile)
{
    TempDir dir;
    TempFile first(dir / "logo.png"), second(dir / "logo.png");
    EXPECT_NE(first.path(), second.path());
}

TEST(TempFile, InAMissingFolderIsEnoent)
{
    TempDir dir;
    try {
        TempFile temp(dir / "nope" / "logo.png");
        FAIL() << "made a file in a folder that does not exist";
    } catch (const FsError& e) {
        EXPECT_EQ(e.code().default_error_condition(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(std::string(e.what()),
                  "[Errno 2] No such file or directory: '" + (dir / "nope" / "logo.png").string() + "'");
    }
}

TEST(TempFile, CommitOntoAFolderFailsAndRemovesTheTemporaryFile)
{
    TempDir dir;
    fs::create_directories(dir / "logo.png" / "inside");
    {
        TempFile temp(dir / "logo.png");
        try {
            temp.commit();
            FAIL() << "moved a file onto a folder";
        } catch (const FsError& e) {
            EXPECT_EQ(e.code().default_error_condition(), std::errc::is_a_directory);
            EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + (dir / "logo.png").string() + "'");
        }
    }
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"logo.png"});
    EXPECT_TRUE(fs::is_directory(dir / "logo.png" / "inside"));
}

#ifndef _WIN32
// A folder moved (or renamed) by the user while a file in it is being written: no temporary file
// may stay behind in it, and nothing may appear under the old name. (Windows refuses to move a
// folder while a file in it is open.)
TEST(TempFile, InAFolderMovedMeanwhileLeavesNoTemporaryFileThere)
{
    TempDir dir;
    fs::create_directory(dir / "art");
    {
        TempFile abandoned(dir / "art" / "a.png");
        TempFile finished(dir / "art" / "b.png");
        std::fputs("whole", finished.file());
        fs::rename(dir / "art", dir / "moved");
        finished.commit();
    }
    EXPECT_FALSE(fs::exists(dir / "art"));
    EXPECT_EQ(entry_names(dir / "moved"), std::vector<std::string>{"b.png"});
    EXPECT_EQ(read_file(dir / "moved" / "b.png"), "whole");
}
#endif

}  // namespace
