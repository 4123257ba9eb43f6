// SPDX-License-Identifier: MIT
// The file-system helpers under every status line: the "[Errno N] wording: 'path'" text for errors of
// either category, the copy's errors and their kind, the temporary file that stands in for an output
// until it is complete, and the renames and removals beneath it. How these surface in export_svg's
// lines is in test_export.cpp. The Windows check runs this file under Wine too; what only Windows
// does (hidden files, other programs' open handles, read-only attributes) is in test_windows_files.cpp.
#include "fsutil.h"
#include "text.h"
#include "files.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace fs = std::filesystem;
using testsupport::entry_names;
using testsupport::host_separators;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
using vopplet::FsError;
using vopplet::path_utf8;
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
    // The path is shown with this system's separators, whichever it was written with.
    EXPECT_EQ(vopplet::fs_error_text(c.error, vopplet::path_from_utf8(c.path)), host_separators(c.expected));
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
        EXPECT_EQ(std::string(e.what()),
                  "[Errno 2] No such file or directory: '" + host_separators(path_utf8(dir / "gone.svg")) + "'");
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
                  "[Errno 2] No such file or directory: '" + host_separators(path_utf8(dir / "nope" / "a.svg")) + "'");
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
    const std::string name = path_utf8(temp.path().filename());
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
        EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" +
                                             host_separators(path_utf8(dir / "nope" / "logo.png")) + "'");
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
            EXPECT_EQ(std::string(e.what()),
                      "[Errno " + std::to_string(EISDIR) + "] " + std::generic_category().message(EISDIR) + ": '" +
                          host_separators(path_utf8(dir / "logo.png")) + "'");
        }
    }
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"logo.png"});
    EXPECT_TRUE(fs::is_directory(dir / "logo.png" / "inside"));
}

TEST(FolderHandle, CreateNewRefusesATakenNameAndLeavesItsFileAlone)
{
    // What keeps two temporary files apart: exclusive on every C runtime (msvcrt ignores fopen's "x").
    TempDir dir;
    write_file(dir / "taken.png", "earlier");
    const vopplet::FolderHandle folder(dir.path());
    ASSERT_TRUE(folder.valid());
    errno = 0;
    EXPECT_EQ(folder.create_new("taken.png"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(dir / "taken.png"), "earlier");
}

TEST(FileOps, RenameReplacesAFileRefusesAFolderAndRemoveTellsWhatIsNotThere)
{
    TempDir dir;
    write_file(dir / "a", "new");
    write_file(dir / "b", "old");
    EXPECT_FALSE(vopplet::rename_file(dir / "a", dir / "b").failed());
    EXPECT_EQ(read_file(dir / "b"), "new");

    fs::create_directory(dir / "folder");
    write_file(dir / "c", "c");
    const vopplet::FileOpError onto_folder = vopplet::rename_file(dir / "c", dir / "folder");
    EXPECT_EQ(onto_folder.number, EISDIR);
    EXPECT_FALSE(onto_folder.held_open);

    EXPECT_EQ(vopplet::remove_file(dir / "gone").number, ENOENT);
    EXPECT_NO_THROW(vopplet::remove_existing_file(dir / "gone")) << "what is not there counts as removed";
    vopplet::remove_existing_file(dir / "c");
    EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{"b", "folder"}));
}

#ifdef _WIN32
// NTFS takes a name with a lone surrogate, which the C++ library cannot turn into UTF-8.
TEST(PathUtf8, KeepsALoneSurrogateOnItsWayThereAndBack)
{
    const fs::path name(std::wstring{L'a', wchar_t(0xd800), L'.', L's', L'v', L'g'});
    const std::string utf8 = path_utf8(name);
    EXPECT_EQ(utf8, "a\xed\xa0\x80.svg");
    EXPECT_EQ(vopplet::path_from_utf8(utf8), name);
}
#endif

TEST(ShownPath, UsesThisSystemsSeparatorsWhicheverThePathWasWrittenWith)
{
    EXPECT_EQ(vopplet::shown_path(fs::path("art/converted") / "PNG Format" / "logo.png"),
              host_separators("art/converted/PNG Format/logo.png"));
    EXPECT_EQ(vopplet::shown_path(vopplet::path_from_utf8("caf\u00e9/\u65e5\u672c.svg")),
              host_separators("caf\u00e9/\u65e5\u672c.svg"));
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
