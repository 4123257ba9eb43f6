// SPDX-License-Identifier: MIT
// The platform rules that need no file system, run for every platform through the platform parameter:
// which files may be a program on the search path and which one wins, how long a rename or removal
// waits out another program, Windows error codes as errno values, separators in shown paths, and
// the lower-casing behind the Windows names' order. Built natively and, by the Windows check, with
// MinGW for Wine. The lower-casing against GLib's is in test_lowercase.cpp.
#include "fsutil.h"
#include "text.h"
#include "names.h"
#include "files.h"
#include "programs.h"
#include "running.h"

#include <gtest/gtest.h>

#include <cerrno>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <numeric>
#include <set>

namespace fs = std::filesystem;
using vopplet::FileOpError;
using vopplet::Platform;
using vopplet::path_utf8;

namespace {

// A candidate as its folder and its file name, which read the same whichever separator joined them.
using Place = std::pair<std::string, std::string>;

// Order and duplicates are kept, because the callers compare whole sequences: the PATH ":/opt/x:"
// has to give the working folder twice, once on each side of /opt/x.
std::vector<Place> places(const std::vector<fs::path>& paths)
{
    std::vector<Place> result;
    for (const fs::path& path : paths)
        result.emplace_back(path_utf8(path.parent_path()), path_utf8(path.filename()));
    return result;
}

// One row of the candidate table. In path and pathext, nullopt means the variable is not set at
// all, which is a different case from a list with empty entries: unset has its own defaults on
// Linux and for PATHEXT.
struct CandidateCase {
    const char* name;
    Platform platform;
    const char* program;
    std::optional<std::string> path;
    std::optional<std::string> pathext;
    std::vector<Place> expected;
};
// GoogleTest finds this overload by the argument's type and uses it when it prints a parameter, so
// a failure shows the row's name and not a dump of the struct's bytes.
void PrintTo(const CandidateCase& row, std::ostream* out) { *out << row.name; }

class ProgramCandidates : public testing::TestWithParam<CandidateCase> {};

TEST_P(ProgramCandidates, FollowThePathInOrder)
{
    const CandidateCase& row = GetParam();
    // Comparing the full vectors checks order and number as well as content, so an extra, missing
    // or swapped candidate fails the row.
    EXPECT_EQ(places(vopplet::program_candidates(row.program, row.path, row.pathext, row.platform)), row.expected);
}

// The first folder has spaces in its name, so the rows that use it also show that an unquoted
// entry is split at semicolons only.
const std::string bin = "C:\\Program Files\\Inkscape\\bin", tools = "C:\\Tools";

// Windows candidates go folder by folder. Within a folder .exe comes first, then PATHEXT's other
// suffixes in their order and in lower case: two folders with ".COM;.EXE;.BAT" give 2 x 3 = 6
// places. Empty PATH entries differ by platform: ":/opt/x:" keeps both as the empty folder, three
// places in all, while the Windows row drops them. The closing lambda makes each row's name part
// of the test's name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rule, ProgramCandidates,
    testing::Values(
        CandidateCase{"LinuxEachEntry", Platform::Linux, "inkscape", "/usr/local/bin:/usr/bin", std::nullopt,
                      {{"/usr/local/bin", "inkscape"}, {"/usr/bin", "inkscape"}}},
        CandidateCase{"LinuxUnsetPathIsGlibsDefault", Platform::Linux, "inkscape", std::nullopt, std::nullopt,
                      {{"/bin", "inkscape"}, {"/usr/bin", "inkscape"}, {".", "inkscape"}}},
        CandidateCase{"LinuxEmptyEntryIsTheWorkingFolder", Platform::Linux, "inkscape", ":/opt/x:", std::nullopt,
                      {{"", "inkscape"}, {"/opt/x", "inkscape"}, {"", "inkscape"}}},
        CandidateCase{"LinuxNameWithASlashIsTakenAsItIs", Platform::Linux, "./bin/inkscape", "/usr/bin", std::nullopt,
                      {{"./bin", "inkscape"}}},
        CandidateCase{"MacOSLikeLinux", Platform::MacOS, "inkscape", "/opt/homebrew/bin", ".EXE",
                      {{"/opt/homebrew/bin", "inkscape"}}},
        CandidateCase{"WindowsExeBeforePathextsOrder", Platform::Windows, "inkscape", bin + ";" + tools,
                      ".COM;.EXE;.BAT",
                      {{bin, "inkscape.exe"}, {bin, "inkscape.com"}, {bin, "inkscape.bat"},
                       {tools, "inkscape.exe"}, {tools, "inkscape.com"}, {tools, "inkscape.bat"}}},
        CandidateCase{"WindowsUnsetPathext", Platform::Windows, "inkscape", tools, std::nullopt,
                      {{tools, "inkscape.exe"}, {tools, "inkscape.com"}, {tools, "inkscape.bat"},
                       {tools, "inkscape.cmd"}}},
        CandidateCase{"WindowsExeEvenWherePathextLacksIt", Platform::Windows, "inkscape", tools, ".COM",
                      {{tools, "inkscape.exe"}, {tools, "inkscape.com"}}},
        CandidateCase{"WindowsQuotesGoEmptyEntriesAreSkipped", Platform::Windows, "inkscape",
                      "\"C:\\My Tools\";;" + tools + ";", ".EXE",
                      {{"C:\\My Tools", "inkscape.exe"}, {tools, "inkscape.exe"}}},
        CandidateCase{"WindowsNameWithASuffixIsTakenAsItIs", Platform::Windows, "inkscape.COM", tools, ".COM;.EXE",
                      {{tools, "inkscape.COM"}}},
        CandidateCase{"WindowsUnsetPathIsNothing", Platform::Windows, "inkscape", std::nullopt, std::nullopt, {}},
        CandidateCase{"EmptyNameIsNothing", Platform::Windows, "", tools, std::nullopt, {}}),
    [](const testing::TestParamInfo<CandidateCase>& info) { return std::string(info.param.name); });

// This case stands apart from the table because it cannot be compared through places(): a
// backslash separates folders only for a Windows build's fs::path, so elsewhere parent_path()
// would be empty. The whole path reads the same on both.
TEST(ProgramCandidates, WindowsNameWithABackslashIsTakenAsItIs)
{
    const std::vector<fs::path> found =
        vopplet::program_candidates("C:\\Inkscape\\bin\\inkscape.exe", tools, ".EXE", Platform::Windows);
    // An assertion and not an expectation, as the next line indexes the first element and must not
    // run on an empty vector.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(path_utf8(found[0]), "C:\\Inkscape\\bin\\inkscape.exe");
}

// One row of the search table. The set existing plays the part of the disk, and an expected value
// of nullopt means that the search has to come back with nothing.
struct SearchCase {
    const char* name;
    Platform platform;
    std::string path;
    std::set<Place> existing;
    std::optional<Place> expected;
};
void PrintTo(const SearchCase& row, std::ostream* out) { *out << row.name; }

class SearchProgram : public testing::TestWithParam<SearchCase> {};

TEST_P(SearchProgram, TakesTheFirstThatExists)
{
    const SearchCase& row = GetParam();
    // Replaces the real check for a program, so Windows and Linux searches run on any host without
    // touching a disk. The match is exact, including case: it works because the candidates carry
    // lower-case suffixes although PATHEXT is given in capitals.
    const auto runnable = [&](const fs::path& path) {
        return row.existing.count({path_utf8(path.parent_path()), path_utf8(path.filename())}) > 0;
    };
    const std::optional<fs::path> found =
        vopplet::search_program("inkscape", row.path, ".COM;.EXE;.BAT;.CMD", row.platform, runnable);
    // Stopping here when only one side has a value is what makes both dereferences below valid:
    // past this line, a found path implies an expected one.
    ASSERT_EQ(found.has_value(), row.expected.has_value());
    if (found) {
        EXPECT_EQ(places({*found})[0], *row.expected);
    }
}

// The folder's place in PATH outranks the suffix. With Tools before bin, inkscape.exe and
// inkscape.com are tried in Tools and are absent, then inkscape.bat is found there, before the
// inkscape.exe in bin is looked at. A file named plain "inkscape" is no candidate on Windows, so a
// folder holding only that gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Rule, SearchProgram,
    testing::Values(
        // Inkscape's own folder holds both: the wrapper must not be what is started and killed.
        SearchCase{"WindowsExeBeatsTheComWrapperBesideIt", Platform::Windows, bin,
                   {{bin, "inkscape.com"}, {bin, "inkscape.exe"}}, Place{bin, "inkscape.exe"}},
        SearchCase{"WindowsComAloneIsTaken", Platform::Windows, bin, {{bin, "inkscape.com"}},
                   Place{bin, "inkscape.com"}},
        SearchCase{"WindowsAnEarlierFolderWins", Platform::Windows, tools + ";" + bin,
                   {{tools, "inkscape.bat"}, {bin, "inkscape.exe"}}, Place{tools, "inkscape.bat"}},
        SearchCase{"WindowsNowhere", Platform::Windows, bin, {{bin, "inkscape"}}, std::nullopt},
        SearchCase{"LinuxTakesNoSuffix", Platform::Linux, "/a:/b", {{"/a", "inkscape.exe"}, {"/b", "inkscape"}},
                   Place{"/b", "inkscape"}},
        SearchCase{"LinuxNowhere", Platform::Linux, "/a", {}, std::nullopt}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

using std::chrono::milliseconds;

TEST(BusyPauses, AboutASecondInShortStepsOnWindowsAndNoneElsewhere)
{
    const auto pauses = vopplet::busy_pauses(Platform::Windows);
    ASSERT_GE(pauses.size(), 3u);
    const milliseconds total = std::accumulate(pauses.begin(), pauses.end(), milliseconds(0));
    // The total is held to a range and not to one figure, so single pauses can be changed as long
    // as the sum stays between half a second and one and a half.
    EXPECT_GE(total, milliseconds(500));
    EXPECT_LE(total, milliseconds(1500));
    for (const milliseconds pause : pauses) {
        EXPECT_GT(pause, milliseconds(0));
        EXPECT_LE(pause, milliseconds(500));
    }
    // An empty list means a single attempt: retry_while_held makes one try more than there are
    // pauses, as the NoPausesNoRetry row below shows.
    for (Platform platform : {Platform::Linux, Platform::MacOS, Platform::OtherUnix})
        EXPECT_TRUE(vopplet::busy_pauses(platform).empty());
}

struct RetryCase {
    const char* name;
    std::vector<FileOpError> outcomes;  // what each attempt gives; the last one repeats
    std::size_t pause_count;            // how many of the pauses are given
    std::size_t expected_attempts;
    FileOpError expected;
};
void PrintTo(const RetryCase& row, std::ostream* out) { *out << row.name; }

class RetryWhileHeld : public testing::TestWithParam<RetryCase> {};

TEST_P(RetryWhileHeld, RetriesOnlyWhileHeldAndOnlyAsOftenAsThereArePauses)
{
    const RetryCase& row = GetParam();
    // Four different lengths, so that a pause taken out of order shows in the comparison at the
    // end. Nothing sleeps: the third argument to retry_while_held only records what it is given. A
    // row's pause_count must not exceed four, or the span would run past this vector.
    const std::vector<milliseconds> pauses{milliseconds(1), milliseconds(2), milliseconds(3), milliseconds(4)};
    const std::span<const milliseconds> given(pauses.data(), row.pause_count);
    std::size_t attempts = 0;
    std::vector<milliseconds> paused;
    // The first lambda counts its calls and picks the outcome by that count, clamped to the last
    // entry. With {held, held, done} the calls read indexes 0, 1 and 2; with {held} alone each
    // call reads index 0, so the file stays held for as long as the retries last.
    const FileOpError result = vopplet::retry_while_held(
        [&] { return row.outcomes[std::min(attempts++, row.outcomes.size() - 1)]; }, given,
        [&](milliseconds wait) { paused.push_back(wait); });
    EXPECT_EQ(attempts, row.expected_attempts);
    EXPECT_EQ(result.number, row.expected.number);
    // Checked besides the number because held and denied carry the same errno, and only this flag
    // tells them apart.
    EXPECT_EQ(result.held_open, row.expected.held_open);
    // One pause before each retry, in the given order.
    EXPECT_EQ(paused, std::vector<milliseconds>(pauses.begin(), pauses.begin() + (attempts - 1)));
}

// The pair shares EACCES on purpose: whether to retry must depend on held_open and not on the
// error number. A default-constructed FileOpError is success.
const FileOpError held{EACCES, true}, denied{EACCES, false}, done{};

// The number of attempts is one plus the pauses used. HeldThenLetGo succeeds on its third try
// after the 1 ms and 2 ms pauses and leaves the other two unused; HeldThroughout uses all four and
// gives up with its fifth result, still marked as held.
INSTANTIATE_TEST_SUITE_P(
    Rule, RetryWhileHeld,
    testing::Values(RetryCase{"DoneAtOnce", {done}, 4, 1, done},
                    RetryCase{"HeldThenLetGo", {held, held, done}, 4, 3, done},
                    RetryCase{"HeldThroughout", {held}, 4, 5, held},
                    RetryCase{"OtherFailureIsNotRetried", {denied}, 4, 1, denied},
                    RetryCase{"HeldThenOtherFailure", {held, denied}, 4, 2, denied},
                    RetryCase{"NoPausesNoRetry", {held, done}, 0, 1, held}),
    [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

TEST(WindowsErrors, MapToTheErrnoValuesOfTheSameMeaning)
{
    // Several codes share one errno, so the mapping cannot be turned back. The last row is a code
    // outside the mapping, which has to fall back to EIO and not to 0, as that would read as
    // success.
    const std::pair<unsigned long, int> table[] = {
        {2, ENOENT},  {3, ENOENT},   {5, EACCES},   {32, EACCES},        {33, EACCES},
        {80, EEXIST}, {183, EEXIST}, {112, ENOSPC}, {206, ENAMETOOLONG}, {145, ENOTEMPTY},
        {19, EROFS},  {0x7fffffff, EIO},
    };
    for (const auto& [code, number] : table)
        EXPECT_EQ(vopplet::errno_from_windows_error(code), number) << code;
}

struct SeparatorCase {
    Platform platform;
    const char* path;
    const char* shown;
};

TEST(NativeSeparators, WindowsShowsBackslashesOnlyOthersKeepTheText)
{
    // The leading double backslash of a server path has to stay double, and separators already
    // turned the Windows way stay as they are. No byte of a multi-byte UTF-8 character equals a
    // slash, so the accented and Japanese names change only at their separator.
    const SeparatorCase table[] = {
        {Platform::Windows, "C:/art/converted\\PNG Format/logo.png", "C:\\art\\converted\\PNG Format\\logo.png"},
        {Platform::Windows, "\\\\server/share/a.svg", "\\\\server\\share\\a.svg"},
        {Platform::Windows, "caf\u00e9/\u65e5\u672c.svg", "caf\u00e9\\\u65e5\u672c.svg"},
        // A backslash is an ordinary character in a POSIX name.
        {Platform::Linux, "/art/back\\slash.svg", "/art/back\\slash.svg"},
        {Platform::MacOS, "/art/a.svg", "/art/a.svg"},
    };
    for (const SeparatorCase& row : table)
        EXPECT_EQ(vopplet::native_separators(row.path, row.platform), row.shown) << row.path;
}

TEST(LowerCase, EachLetterByItsLowerCaseFormAndEverythingElseAsItIs)
{
    // The last row mixes capitals with broken bytes: the letters still change and the bytes pass
    // through unaltered, so two different broken names do not become one. Its literals are split
    // because a hex escape takes in every hex digit that follows, and "\xffB" would be read as a
    // single escape.
    const std::pair<const char*, const char*> table[] = {
        {"LOGO.SVG", "logo.svg"},
        {"_Under-1.Svg", "_under-1.svg"},
        {"\u00c9COLE \u00c0 \u00de\u00dd", "\u00e9cole \u00e0 \u00fe\u00fd"},  // Latin-1
        {"\u0130I\u0131", "ii\u0131"},  // the Turkish I's: one code point for one
        {"\u03a3\u0391\u03a3 \u0386", "\u03c3\u03b1\u03c3 \u03ac"},            // Greek, no final-sigma context
        {"\u041f\u0420\u0418\u0412\u0415\u0422 \u0401", "\u043f\u0440\u0438\u0432\u0435\u0442 \u0451"},  // Cyrillic
        {"\u1e9e\u00df", "\u00df\u00df"},                                      // capital sharp s
        {"\u2160\u24b6\uff21", "\u2170\u24d0\uff41"},                          // numerals, circled, full width
        {"\U00010400\U0001e900", "\U00010428\U0001e922"},                      // beyond the BMP
        {"\u65e5\u672c \u2713", "\u65e5\u672c \u2713"},                        // no case at all
        {"A\xff" "B\xc3" "C\xed\xa0\x80" "D\xc0\xaf", "a\xff" "b\xc3" "c\xed\xa0\x80" "d\xc0\xaf"},  // not UTF-8
    };
    for (const auto& [text, lower] : table)
        EXPECT_EQ(vopplet::lower_case(text), lower) << text;
}

// Lower-casing twice must equal lower-casing once. Otherwise a name already in lower case could
// get another key than the capital form it came from.
TEST(LowerCase, ALowerCaseNameStaysAsItIs)
{
    std::string all;
    for (char32_t c = 0x20; c < 0x30000; ++c) {
        // Surrogates are not characters and have no valid UTF-8 form, so the conversion through
        // fs::path below cannot take them.
        if (c >= 0xd800 && c <= 0xdfff)
            continue;
        const std::string one = vopplet::lower_case(path_utf8(fs::path(std::u32string(1, c))));
        EXPECT_EQ(vopplet::lower_case(one), one) << static_cast<unsigned long>(c);
        all += one;
    }
    // The joined text goes through once more in one piece, which would show a result that depends
    // on a letter's neighbours, something the single characters above cannot reveal.
    EXPECT_EQ(vopplet::lower_case(all), all);
}

// Key and order answer different questions. Equal keys mean that two names are the same file to
// Windows, while the order must still tell "A.svg" from "a.svg", so that a list holding both sorts
// the same way each time.
TEST(NameRules, WindowsNamesDifferingInCaseAreOneAndSortAsLowerCase)
{
    EXPECT_EQ(vopplet::name_key("LOGO.Png", Platform::Windows), vopplet::name_key("logo.pNG", Platform::Windows));
    EXPECT_EQ(vopplet::name_key("\u00c9T\u00c9", Platform::Windows), vopplet::name_key("\u00e9t\u00e9", Platform::Windows));
    EXPECT_NE(vopplet::name_key("LOGO.Png", Platform::Linux), vopplet::name_key("logo.pNG", Platform::Linux));
    // "_" (0x5F) lies between the upper- and the lower-case letters.
    EXPECT_TRUE(vopplet::file_list_less("_a.svg", "B.svg", Platform::Windows));
    // Without lower-casing, "B" (0x42) comes before "_" (0x5F); as "b" (0x62) it comes after,
    // hence the opposite answers for the two platforms.
    EXPECT_FALSE(vopplet::file_list_less("_a.svg", "B.svg", Platform::Linux));
    // Only case apart: a fixed order both ways round.
    EXPECT_NE(vopplet::file_list_less("A.svg", "a.svg", Platform::Windows),
              vopplet::file_list_less("a.svg", "A.svg", Platform::Windows));
}

struct Wtf8Case {
    const char* label;
    std::u16string utf16;
    std::string utf8;
};

class Wtf8 : public testing::TestWithParam<Wtf8Case> {};

// Windows names are UTF-16 and may hold a surrogate that is no half of a pair.
TEST_P(Wtf8, NamesGoToUtf8AndComeBackWhole)
{
    const Wtf8Case& c = GetParam();
    EXPECT_EQ(vopplet::wtf8_from_utf16(c.utf16), c.utf8);
    EXPECT_EQ(vopplet::utf16_from_wtf8(c.utf8), c.utf16);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Wtf8,
    testing::Values(Wtf8Case{"ascii", u"logo.svg", "logo.svg"},
                    Wtf8Case{"two_and_three_bytes", u"caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c"},
                    Wtf8Case{"pair", u"\U0001f600.svg", "\xf0\x9f\x98\x80.svg"},
                    Wtf8Case{"lone_high", std::u16string{u'a', char16_t(0xd800), u'b'}, "a\xed\xa0\x80" "b"},
                    Wtf8Case{"lone_low_then_high",
                             std::u16string{char16_t(0xdc00), char16_t(0xd83d)}, "\xed\xb0\x80\xed\xa0\xbd"}),
    [](const testing::TestParamInfo<Wtf8Case>& info) { return std::string(info.param.label); });

// Each bad byte gives its own U+FFFD, not each bad sequence: the cut-short e6 97 gives two. Such
// text does not come back as it was, unlike the rows above.
TEST(Wtf8, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    // A stray continuation byte, a lead byte cut short, an overlong '/', and beyond U+10FFFF.
    EXPECT_EQ(vopplet::utf16_from_wtf8("a\x80" "b\xe6\x97"), (std::u16string{u'a', u'\ufffd', u'b', u'\ufffd', u'\ufffd'}));
    // Decoded leniently, these two bytes would be 0x2f, a separator that a search of the bytes for
    // "/" had not seen.
    EXPECT_EQ(vopplet::utf16_from_wtf8("\xc0\xaf"), (std::u16string{u'\ufffd', u'\ufffd'}));
    // The four bytes would decode to 0x110000, one past the last code point, so all four are
    // replaced.
    EXPECT_EQ(vopplet::utf16_from_wtf8("\xf4\x90\x80\x80"), (std::u16string(4, u'\ufffd')));
}

}  // namespace

// What the runner sizes its workers by is read from the system itself.
TEST(MachineLimits, PhysicalMemoryAndTheOpenFileLimitAreTheSystems)
{
    // 64 << 20 is 64 MiB in bytes. The bound is low enough for small machines, yet catches a zero
    // or a figure in the wrong unit: 8 GiB counted in KiB is 8388608, well below 67108864.
    EXPECT_GT(vopplet::physical_memory(), std::uint64_t{64} << 20);
#ifndef _WIN32
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Zero stands for "no limit" in open_files, so code that sizes by it must test for zero first.
    // The comparison is with the soft limit, the one the system enforces, and not with the hard
    // one.
    EXPECT_EQ(vopplet::process_limits().open_files,
              limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<std::uint64_t>(limit.rlim_cur));
#endif
}
