// SPDX-License-Identifier: MIT
// Where Inkscape is looked for: the Windows install folders in their order, then the search path
// (the rule run for every platform, with made-up file systems), the install folders a test puts in
// place of the real ones, and the real PATH lookup on a PATH built here. Which file on the search
// path is taken (.exe before .com on Windows) is in test_platform.cpp. Running Inkscape and the
// EPS/AI steps are in inkscape_export_test.cpp.

#include "inkscape.h"
#include "inkscape_testenv.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <set>

namespace fs = std::filesystem;
using vopplet::Platform;

namespace {

constexpr std::string_view program_files_bin = "C:\\Program Files\\Inkscape\\bin\\inkscape.exe";
constexpr std::string_view program_files = "C:\\Program Files\\Inkscape\\inkscape.exe";
constexpr std::string_view program_files_x86 = "C:\\Program Files (x86)\\Inkscape\\inkscape.exe";
constexpr std::string_view on_path = "/found/on/path/inkscape";

// One row is a made-up machine plus what the lookup must do on it. An expected of std::nullopt
// means that nothing is found, and probed pins down the tests made as well as the result.
struct LookupCase {
    const char* name;
    Platform platform;
    // Matched as exact text against path.string(), so the Windows paths work as plain strings on
    // whatever platform runs the tests.
    std::set<std::string> existing;  // the candidates that exist
    bool on_search_path;
    std::optional<std::string> expected;
    std::vector<std::string> probed;  // the candidates tested, in order
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name when a test fails,
// instead of dumping the struct's bytes.
void PrintTo(const LookupCase& row, std::ostream* out) { *out << row.name; }

class LocateInkscape : public testing::TestWithParam<LookupCase> {};

TEST_P(LocateInkscape, TriesCandidatesInOrderThenTheSearchPath)
{
    const LookupCase& row = GetParam();
    std::vector<std::string> probed;
    std::vector<std::string> searched;
    // Records before it answers, so misses are listed too and the list ends at the hit. In
    // WindowsSecond bin misses and top hits, giving {bin, top}; x86 is never asked about.
    const auto exists = [&](const fs::path& path) {
        probed.push_back(path.string());
        return row.existing.count(path.string()) > 0;
    };
    const auto search = [&](std::string_view name) -> std::optional<fs::path> {
        searched.emplace_back(name);
        if (!row.on_search_path)
            return std::nullopt;
        return fs::path(on_path);
    };

    // These are the program's own defaults, not a copy, so reordering or adding a folder there
    // fails the Windows rows until their probed lists are changed to match.
    const std::vector<fs::path> candidates(vopplet::default_inkscape_windows_candidates.begin(),
                                           vopplet::default_inkscape_windows_candidates.end());
    const std::optional<fs::path> found = vopplet::locate_inkscape(row.platform, candidates, exists, search);

    EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, row.expected);
    EXPECT_EQ(probed, row.probed);
    // A candidate that wins must leave the search path untouched. Otherwise exactly one search for
    // "inkscape" is due, even when it finds nothing, as in LinuxNowhere.
    const bool candidate_won = row.expected && *row.expected != on_path;
    EXPECT_EQ(searched, candidate_won ? std::vector<std::string>{} : std::vector<std::string>{"inkscape"});
}

// Real strings, because std::string is not built implicitly from a string_view and the braced
// sets, vectors and optionals below need that conversion.
const std::string bin(program_files_bin), top(program_files), x86(program_files_x86), path(on_path);

// The Linux and macOS rows list candidates as existing yet expect an empty probed: off Windows
// they must not even be tested. Row names become part of the test names, so keep them unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Rule, LocateInkscape,
    testing::Values(
        LookupCase{"WindowsAllThereTakesBin", Platform::Windows, {bin, top, x86}, true, bin, {bin}},
        LookupCase{"WindowsSecond", Platform::Windows, {top, x86}, true, top, {bin, top}},
        LookupCase{"WindowsOnlyX86", Platform::Windows, {x86}, true, x86, {bin, top, x86}},
        LookupCase{"WindowsNoCandidateUsesPath", Platform::Windows, {}, true, path, {bin, top, x86}},
        LookupCase{"WindowsNowhere", Platform::Windows, {}, false, std::nullopt, {bin, top, x86}},
        LookupCase{"LinuxIgnoresCandidates", Platform::Linux, {bin, top, x86}, true, path, {}},
        LookupCase{"LinuxNowhere", Platform::Linux, {bin}, false, std::nullopt, {}},
        LookupCase{"MacOSUsesPath", Platform::MacOS, {bin}, true, path, {}},
        LookupCase{"OtherUnixUsesPath", Platform::OtherUnix, {}, true, path, {}}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(InkscapeCandidates, ATestsOwnListReplacesTheInstallFoldersUntilPutBack)
{
    const std::vector<fs::path> defaults = vopplet::inkscape_windows_candidates();
    // Stops here on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(defaults.size(), vopplet::default_inkscape_windows_candidates.size());
    for (std::size_t i = 0; i < defaults.size(); ++i)
        EXPECT_EQ(defaults[i], fs::path(vopplet::default_inkscape_windows_candidates[i]));

    const std::vector<fs::path> own{"D:\\stand-in\\inkscape.exe"};
    vopplet::set_inkscape_windows_candidates(own);
    EXPECT_EQ(vopplet::inkscape_windows_candidates(), own);
    // An empty list is a setting of its own, meaning no install folders at all; only std::nullopt
    // brings the defaults back.
    vopplet::set_inkscape_windows_candidates(std::vector<fs::path>{});
    EXPECT_TRUE(vopplet::inkscape_windows_candidates().empty());
    // No fixture restores the list for this test, so this call must be reached. That is why the
    // checks after the first change are EXPECT, which carries on after a failure, and not ASSERT.
    vopplet::set_inkscape_windows_candidates(std::nullopt);
    EXPECT_EQ(vopplet::inkscape_windows_candidates(), defaults);
}

class ProgramOnPath : public InkscapeEnvTest {};

TEST_F(ProgramOnPath, FindInkscapeTriesNoInstallFolderInTests)
{
    // Whatever is installed on this machine, the fixture leaves only PATH, here the stand-in's.
    EXPECT_TRUE(vopplet::inkscape_windows_candidates().empty());
    use_stand_in("write");
    const std::optional<fs::path> found = vopplet::find_inkscape();
    ASSERT_TRUE(found);
    // Compared in canonical form, as one file can be reached through differently spelled paths or
    // links.
    EXPECT_EQ(fs::canonical(*found), fs::canonical(stand_in_program()));
}

TEST_F(ProgramOnPath, FindsTheStandInOnlyWhereThePathHasIt)
{
    use_stand_in("write");
    const std::optional<fs::path> found = vopplet::find_program_in_path("inkscape");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->is_absolute());
    EXPECT_EQ(fs::canonical(*found), fs::canonical(stand_in_program()));

    // Changes PATH after a successful lookup, so an answer remembered from the first call would
    // fail here.
    use_no_inkscape();
    EXPECT_FALSE(vopplet::find_program_in_path("inkscape"));
}

TEST_F(ProgramOnPath, RelativePathEntryStillGivesAnAbsolutePath)
{
    fs::current_path(stand_in_program().parent_path());
    set_path(".");
    const std::optional<fs::path> found = vopplet::find_program_in_path("inkscape");
    ASSERT_TRUE(found);
    // Checked on the raw result: canonical() makes its own result absolute, so the comparison
    // below would pass for a relative path too.
    EXPECT_TRUE(found->is_absolute());
    EXPECT_EQ(fs::canonical(*found), fs::canonical(stand_in_program()));
}

}  // namespace
