// SPDX-License-Identifier: MIT
// What only Windows does to the engine's files: temporary files hidden while written and shown again
// once closed, renames and removals that another program's open handle refuses (retried, then
// failing with a reason that says so, and a temporary file left behind reported), read-only files,
// UTF-8 names through the wide API, the case-insensitive listing, the search path's .exe before
// .com and arguments read from the wide command line. Built for Windows only;
// scripts/windows-check.sh runs it under Wine as an unprivileged user.
//
// "Another program" is a handle opened here the way a viewer or a virus scanner opens a file:
// reading, letting others read and write, but not delete or rename it.
#include "fsutil.h"
#include "listing.h"
#include "text.h"
#include "files.h"
#include "programs.h"
#include "running.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testsupport::entry_names;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
using vopplet::FsError;
using vopplet::path_from_utf8;
using vopplet::path_utf8;
using vopplet::TempFile;

namespace {

// Owns one handle, and copying is deleted so it cannot be closed twice. Because FILE_SHARE_DELETE
// is not among its sharing flags, Windows refuses to delete or rename the file while the handle is
// open.
class HeldOpen {
public:
    // A failed open does not throw. CreateFileW then returns INVALID_HANDLE_VALUE, which is not
    // null, so tests assert holds() before relying on the file being blocked.
    explicit HeldOpen(const fs::path& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~HeldOpen() { let_go(); }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool holds() const { return handle_ != INVALID_HANDLE_VALUE; }
    // May be called repeatedly: the handle is reset after closing, so the destructor does nothing
    // after an explicit call. A second CloseHandle on the old value could hit a handle that had
    // since been reused.
    void let_go()
    {
        if (holds())
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// Counts the engine's pauses while it waits for a file, without sleeping; `on_pause` may let go.
class PauseCounter {
public:
    explicit PauseCounter(std::function<void(std::size_t)> on_pause = {}) : on_pause_(std::move(on_pause))
    {
        // The hook captures this, so the destructor has to replace it before the counter goes
        // away. The length of the pause is ignored. The count rises before on_pause_ runs, so the
        // first pause passes 1.
        vopplet::set_busy_pause([this](milliseconds) {
            ++count_;
            if (on_pause_)
                on_pause_(count_);
        });
    }
    ~PauseCounter() { vopplet::set_busy_pause({}); }
    std::size_t count() const { return count_; }

private:
    std::function<void(std::size_t)> on_pause_;
    std::size_t count_ = 0;
};

DWORD attributes(const fs::path& path)
{
    return GetFileAttributesW(path.c_str());
}

bool hidden(const fs::path& path)
{
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the comparison a missing file would
    // pass for a hidden one.
    const DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN);
}

bool read_only(const fs::path& path)
{
    const DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

// All three write bits go together, which on Windows turns into the single read-only attribute
// that read_only() looks at.
void make_read_only(const fs::path& path)
{
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// The length of the whole Windows retry schedule, which is the count expected when a holder never
// lets go.
const std::size_t all_pauses = vopplet::busy_pauses(vopplet::Platform::Windows).size();

TEST(WindowsTempFile, IsHiddenWhileWrittenAndVisibleOnceClosedAndCommitted)
{
    TempDir dir;
    TempFile temp(dir / "logo.png");
    EXPECT_TRUE(hidden(temp.path())) << "a leading dot hides nothing on Windows";
    std::fputs("whole", temp.file());
    temp.close();
    // Inkscape is handed closed temporary files to overwrite, which Windows refuses for hidden ones.
    EXPECT_FALSE(hidden(temp.path()));
    // A rename carries the attributes along, so a temporary file still hidden at this point would
    // leave the finished logo.png hidden too.
    temp.commit();
    EXPECT_FALSE(hidden(dir / "logo.png"));
    EXPECT_EQ(read_file(dir / "logo.png"), "whole");
}

TEST(WindowsTempFile, CommitOntoATargetHeldOpenFailsSayingSoAndLeavesBothAsTheyWere)
{
    TempDir dir;
    write_file(dir / "logo.png", "earlier");
    HeldOpen viewer(dir / "logo.png");
    ASSERT_TRUE(viewer.holds());
    // Declared outside the block, so the hook is still in place when the temporary file's
    // destructor runs.
    const PauseCounter pauses;
    {
        TempFile temp(dir / "logo.png");
        std::fputs("new", temp.file());
        try {
            temp.commit();
            FAIL() << "replaced a file that another program holds open";
        } catch (const FsError& e) {
            const std::string what = e.what();
            // Comparing through the default condition maps a system-specific code to the portable
            // one, so the check does not depend on which category the error was raised in.
            EXPECT_EQ(e.code().default_error_condition(), std::errc::permission_denied);
            EXPECT_NE(what.find(std::string(vopplet::held_open_note)), std::string::npos) << what;
            EXPECT_NE(what.find("'" + path_utf8(dir / "logo.png") + "'"), std::string::npos) << what;
        }
        // Read before the TempFile is destroyed, so pauses made by its clean-up could not be mixed
        // with those of the commit.
        EXPECT_EQ(pauses.count(), all_pauses) << "it waited for the other program before giving up";
    }
    viewer.let_go();
    EXPECT_EQ(read_file(dir / "logo.png"), "earlier");
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"logo.png"}) << "no temporary file stays";
    EXPECT_TRUE(vopplet::take_left_behind().empty());
}

TEST(WindowsTempFile, CommitWaitsForAProgramThatLetsGo)
{
    TempDir dir;
    write_file(dir / "logo.png", "earlier");
    HeldOpen viewer(dir / "logo.png");
    ASSERT_TRUE(viewer.holds());
    // At pause 1 the file stays held. At pause 2 the handle is closed, so the next attempt
    // succeeds and the count stays at 2, however long the full schedule is.
    const PauseCounter pauses([&](std::size_t count) {
        if (count == 2)
            viewer.let_go();
    });
    TempFile temp(dir / "logo.png");
    std::fputs("new", temp.file());
    temp.commit();
    EXPECT_EQ(pauses.count(), 2u);
    EXPECT_EQ(read_file(dir / "logo.png"), "new");
}

TEST(WindowsTempFile, OneThatAnotherProgramHoldsIsReportedNotLeftSilently)
{
    TempDir dir;
    // Discards whatever earlier tests in this process left on the list, so the single entry
    // expected below belongs to this test.
    vopplet::take_left_behind();
    fs::path temp_path;
    // Lives outside the block so that its handle is still open when the TempFile's destructor
    // tries to remove the file.
    std::unique_ptr<HeldOpen> scanner;
    {
        // Declared before the TempFile and so destroyed after it: the removal attempts in that
        // destructor still go through this hook and do not really sleep.
        const PauseCounter pauses;
        TempFile temp(dir / "logo.png");
        temp_path = temp.path();
        std::fputs("half", temp.file());
        // The TempFile still has the file open for writing here, so this open works only because
        // HeldOpen shares writing.
        scanner = std::make_unique<HeldOpen>(temp_path);
        ASSERT_TRUE(scanner->holds());
    }
    const std::vector<std::string> left = vopplet::take_left_behind();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find("'" + path_utf8(temp_path) + "'"), std::string::npos) << left[0];
    EXPECT_NE(left[0].find(std::string(vopplet::held_open_note)), std::string::npos) << left[0];
    EXPECT_TRUE(fs::exists(temp_path)) << "it was left behind, as reported";

    // Once the other program lets go, the same removal succeeds.
    scanner.reset();
    // remove_file returns its outcome instead of throwing, unlike remove_existing_file, which
    // reports a failure as an FsError.
    EXPECT_FALSE(vopplet::remove_file(temp_path).failed());
    EXPECT_TRUE(entry_names(dir.path()).empty());
}

TEST(WindowsFileOps, RemoveWaitsOutAHolderAndThenSaysWhoHeldIt)
{
    TempDir dir;
    write_file(dir / "base.pdf", "%PDF");
    HeldOpen viewer(dir / "base.pdf");
    ASSERT_TRUE(viewer.holds());
    {
        const PauseCounter pauses;
        try {
            vopplet::remove_existing_file(dir / "base.pdf");
            FAIL() << "removed a file that another program holds open";
        } catch (const FsError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(vopplet::held_open_note)), std::string::npos) << e.what();
        }
        // The count equals the full schedule, so the exception came only after every retry had
        // been used up.
        EXPECT_EQ(pauses.count(), all_pauses);
    }
    viewer.let_go();
    vopplet::remove_existing_file(dir / "base.pdf");
    EXPECT_TRUE(entry_names(dir.path()).empty());
}

TEST(WindowsFileOps, PlainPermissionFailuresAreNotBlamedOnAnotherProgram)
{
    TempDir dir;
    fs::create_directory(dir / "folder");
    write_file(dir / "a", "a");
    const PauseCounter pauses;
    // Nobody holds either path. Renaming a file onto a folder is refused by its nature, so waiting
    // could not help and held_open must stay false.
    const vopplet::FileOpError onto_folder = vopplet::rename_file(dir / "a", dir / "folder");
    EXPECT_EQ(onto_folder.number, EISDIR);
    EXPECT_FALSE(onto_folder.held_open);
    const vopplet::FileOpError folder_as_file = vopplet::remove_file(dir / "folder");
    EXPECT_TRUE(folder_as_file.failed());
    EXPECT_FALSE(folder_as_file.held_open);
    EXPECT_EQ(pauses.count(), 0u) << "only a holder is waited for";
}

TEST(WindowsReadOnly, CopyOfAReadOnlyDrawingIsReadOnlyVisibleAndThenRefused)
{
    TempDir dir;
    write_file(dir / "logo.svg", "<svg/>");
    make_read_only(dir / "logo.svg");
    // If the attribute had not been set, the checks on the copy below would say nothing about
    // carrying it over.
    ASSERT_TRUE(read_only(dir / "logo.svg"));
    fs::create_directory(dir / "SVG Format");
    const fs::path copy = dir / "SVG Format" / "logo.svg";

    vopplet::copy_file_with_mode(dir / "logo.svg", copy);
    EXPECT_EQ(read_file(copy), "<svg/>");
    EXPECT_TRUE(read_only(copy));
    EXPECT_FALSE(hidden(copy));
    EXPECT_FALSE(vopplet::user_may_write(copy));

    // As on POSIX, the read-only copy is not replaced by the next run.
    try {
        vopplet::copy_file_with_mode(dir / "logo.svg", copy);
        FAIL() << "replaced a read-only copy";
    } catch (const FsError& e) {
        EXPECT_EQ(e.code().default_error_condition(), std::errc::permission_denied);
    }
    // The refused second copy must not leave its temporary file beside the first copy.
    EXPECT_EQ(entry_names(dir / "SVG Format"), std::vector<std::string>{"logo.svg"});
}

TEST(WindowsReadOnly, ReadOnlyTemporaryFileThatCannotBeCommittedIsStillRemoved)
{
    // Read-only stops a removal on Windows; the copy's temporary file is read-only before its rename.
    TempDir dir;
    // Makes logo.svg itself a folder with something in it, so the commit's rename onto that name
    // has to fail.
    fs::create_directories(dir / "logo.svg" / "inside");
    {
        TempFile temp(dir / "logo.svg");
        temp.close();
        make_read_only(temp.path());
        EXPECT_THROW(temp.commit(), FsError);
    }
    // An empty list together with the listing below shows that the destructor removed the
    // read-only file; the one name left is the folder.
    EXPECT_TRUE(vopplet::take_left_behind().empty());
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"logo.svg"});
}

TEST(WindowsNames, Utf8NamesReachTheWideApiAndComeBackInMessages)
{
    TempDir dir;
    // The name mixes accented Latin, Japanese and a symbol, so passing it through a Western code
    // page would lose characters. The narrow literals have to be compiled as UTF-8 for this to
    // hold.
    const fs::path folder = dir / path_from_utf8("caf\u00e9 \u65e5\u672c \u2713");
    fs::create_directory(folder);
    write_file(folder / path_from_utf8("\u00c7a.SVG"), "<svg/>");
    vopplet::copy_file_with_mode(folder / path_from_utf8("\u00c7a.SVG"), folder / path_from_utf8("\u00e7a copie.svg"));
    EXPECT_EQ(read_file(folder / path_from_utf8("\u00e7a copie.svg")), "<svg/>");

    // Lower-cased, "\u00e7a copie" comes before "\u00e7a.svg": the space sorts before the dot.
    const std::vector<fs::path> listed = vopplet::list_svg_files(folder);
    ASSERT_EQ(listed.size(), 2u);
    // Without lower-casing, the capital (U+00C7) would sort before the small letter (U+00E7) and
    // the order would be reversed, so this also covers case folding beyond ASCII.
    EXPECT_EQ(path_utf8(listed[0].filename()), "\u00e7a copie.svg");
    EXPECT_EQ(path_utf8(listed[1].filename()), "\u00c7a.SVG");

    try {
        vopplet::copy_file_with_mode(folder / path_from_utf8("\u00e9t\u00e9.svg"), folder / "x.svg");
        FAIL() << "copied a file that does not exist";
    } catch (const FsError& e) {
        EXPECT_NE(std::string(e.what()).find(path_utf8(folder / path_from_utf8("\u00e9t\u00e9.svg"))),
                  std::string::npos)
            << e.what();
    }
}

TEST(WindowsNames, ListingIgnoresCaseAndOrdersByTheLowerCasedNames)
{
    TempDir dir;
    for (const char* name : {"b.SVG", "_first.svg", "A.svg", "c.Svg", "d.txt", "e.svgz"})
        write_file(dir / name, "<svg/>");
    std::vector<std::string> names;
    for (const fs::path& file : vopplet::list_svg_files(dir.path()))
        names.push_back(path_utf8(file.filename()));
    // The underscore (0x5F) lies between the capitals and the small letters. Lower-cased names put
    // it first, while upper-cased or unchanged names would put A.svg before it. The extension must
    // match whole, so e.svgz is dropped along with d.txt.
    EXPECT_EQ(names, (std::vector<std::string>{"_first.svg", "A.svg", "b.SVG", "c.Svg"}));
}

TEST(WindowsNames, MessagesShowBackslashesForPathsWrittenWithSlashes)
{
    TempDir dir;
    const std::u8string generic_u8 = dir.path().generic_u8string();
    const std::string generic(generic_u8.begin(), generic_u8.end());
    // Makes sure the input really contains forward slashes; otherwise finding none in the message
    // would prove nothing.
    ASSERT_NE(generic.find('/'), std::string::npos);
    try {
        vopplet::copy_file_with_mode(path_from_utf8(generic + "/gone.svg"), path_from_utf8(generic + "/x.svg"));
        FAIL() << "copied a file that does not exist";
    } catch (const FsError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.find('/'), std::string::npos) << what;
        EXPECT_NE(what.find(path_utf8(dir.path()) + "\\gone.svg"), std::string::npos) << what;
    }
}

TEST(WindowsSearchPath, ExeBeforeTheComWrapperBesideIt)
{
    TempDir dir;
    write_file(dir / "inkscape.com", "wrapper");
    write_file(dir / "inkscape.exe", "program");
    std::vector<std::pair<const wchar_t*, std::wstring>> saved;
    for (const wchar_t* name : {L"PATH", L"PATHEXT"}) {
        const wchar_t* value = _wgetenv(name);
        // The value is copied at once, because changing the environment below may invalidate the
        // pointer. An unset variable is saved as an empty string.
        saved.emplace_back(name, value ? value : L"");
    }
    // PATH holds just this folder, so a copy of the program installed on the machine cannot be
    // found instead.
    _wputenv_s(L"PATH", dir.path().c_str());
    // .COM is listed first on purpose: a search that simply followed this order would return the
    // wrapper.
    _wputenv_s(L"PATHEXT", L".COM;.EXE;.BAT;.CMD");
    const std::optional<fs::path> found = vopplet::find_program_in_path("inkscape");
    // Restored before the assertion, which leaves the test on failure. Setting an empty value
    // removes the variable, so one that was unset becomes unset again.
    for (const auto& [name, value] : saved)
        _wputenv_s(name, value.c_str());
    ASSERT_TRUE(found);
    // Compares the files themselves rather than the spelling, so an extension returned as .EXE
    // also passes.
    EXPECT_TRUE(fs::equivalent(*found, dir / "inkscape.exe")) << path_utf8(*found);
}

// ---- the command line ----------------------------------------------------------------------------

TEST(CommandLine, ArgumentsComeInUtf8WithWindowsQuotingRules)
{
    // Quotes keep spaces inside one argument and are dropped. A backslash before an ordinary
    // character stays, as in the path, while one before a quote makes that quote literal, giving
    // say "hi" as the fifth argument.
    const std::vector<std::string> arguments = vopplet::utf8_arguments_of(
        L"svgvopplet-cli.exe \"C:\\Desain J\u00fcrgen\\\u2713 ikon\" --scale 3 \"say \\\"hi\\\"\"");
    EXPECT_EQ(arguments, (std::vector<std::string>{"svgvopplet-cli.exe", "C:\\Desain J\u00fcrgen\\\u2713 ikon",
                                                   "--scale", "3", "say \"hi\""}));
}

TEST(CommandLine, ThisProgramsOwnArgumentsArriveWhole)
{
    // With a count of 0 and no argument array, the result can only come from the process's own
    // command line.
    const std::vector<std::string> arguments = vopplet::utf8_arguments(0, nullptr);
    ASSERT_FALSE(arguments.empty());
    EXPECT_TRUE(arguments.front().ends_with(".exe")) << arguments.front();
}

}  // namespace
