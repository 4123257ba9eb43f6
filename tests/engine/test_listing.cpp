// SPDX-License-Identifier: MIT
// Which entries of a folder make up a run and in what order, under the Linux rule (exact case, byte
// order) and the Windows rule (any case, order of the lower-cased names) on one real folder: dot-names,
// folders named *.svg, links (dangling ones too), and no descent into subfolders. A folder that cannot
// be read is in test_permissions.cpp, as it needs an unprivileged user.
//
// The Windows check runs this file under Wine too, where the folder is case-insensitive (A.svg and
// a.svg are one file) and links cannot be made without a privilege: the expected lists then leave out
// the entries the folder could not hold, and the rest must still come in the same order.
#include "fsutil.h"
#include "listing.h"
#include "names.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;
using vopplet::list_svg_files;
using vopplet::path_from_utf8;
using vopplet::path_utf8;
using vopplet::Platform;

namespace {

std::vector<std::string> names(const std::vector<fs::path>& files, const fs::path& folder)
{
    std::vector<std::string> result;
    for (const fs::path& file : files) {
        EXPECT_EQ(file.parent_path(), folder) << "listed entries are paths inside the folder";
        result.push_back(path_utf8(file.filename()));
    }
    return result;
}

class Listing : public ::testing::Test {
protected:
    Listing()
    {
        for (const char* name : {"a.svg", "B.svg", "Z.svg", "A.svg", "LOGO.SVG", "icon.Svg", ".hidden.svg", ".svg",
                                 "a.b.svg", "\u00e9t\u00e9.svg", "\u00c9cole.svg", "z\u00e9bre.svg", "_under.svg",
                                 "1.svg", "notes.txt", "x.svgz", "svg", "x.svg.bak", "x.png"})
            write_file(dir / path_from_utf8(name), "<svg/>");
        fs::create_directory(dir / "folder.svg");
        fs::create_directory(dir / "sub");
        write_file(dir / "sub" / "inner.svg", "<svg/>");
        std::error_code error;
        fs::create_symlink("a.svg", dir / "link.svg", error);
        links_made = !error;
        if (links_made) {
            fs::create_symlink("missing.svg", dir / "dangling.svg");
            fs::create_directory_symlink("sub", dir / "dirlink.svg");
            fs::create_symlink("a.svg", dir / "link-to-svg.txt");
        }
#ifndef _WIN32
        EXPECT_TRUE(links_made) << error.message();
#endif
        for (const std::string& name : testsupport::entry_names(dir.path()))
            present.insert(name);
    }

    // The expected names that this folder could hold (see the top of this file).
    std::vector<std::string> held(std::vector<std::string> expected) const
    {
        std::erase_if(expected, [this](const std::string& name) { return present.count(name) == 0; });
        return expected;
    }

    TempDir dir;
    bool links_made = false;
    std::set<std::string> present;
};

TEST_F(Listing, LinuxRuleIsExactCaseInByteOrder)
{
    EXPECT_EQ(names(list_svg_files(dir.path(), Platform::Linux), dir.path()),
              held({".hidden.svg", ".svg", "1.svg", "A.svg", "B.svg", "Z.svg", "_under.svg", "a.b.svg", "a.svg",
                    "dangling.svg", "dirlink.svg", "folder.svg", "link.svg", "z\u00e9bre.svg", "\u00c9cole.svg",
                    "\u00e9t\u00e9.svg"}));
}

TEST_F(Listing, OtherUnixAndMacRulesMatchLinux)
{
    const std::vector<fs::path> linux_list = list_svg_files(dir.path(), Platform::Linux);
    EXPECT_EQ(list_svg_files(dir.path(), Platform::MacOS), linux_list);
    EXPECT_EQ(list_svg_files(dir.path(), Platform::OtherUnix), linux_list);
}

TEST_F(Listing, WindowsRuleMatchesAnyCaseInLowerCaseOrder)
{
    // "A.svg" and "a.svg" are one name to Windows; on a disk that holds both they keep a fixed order.
    // "_" (0x5F) sorts before the letters once they are lower case, unlike in byte order.
    EXPECT_EQ(names(list_svg_files(dir.path(), Platform::Windows), dir.path()),
              held({".hidden.svg", ".svg", "1.svg", "_under.svg", "a.b.svg", "A.svg", "a.svg", "B.svg", "dangling.svg",
                    "dirlink.svg", "folder.svg", "icon.Svg", "link.svg", "LOGO.SVG", "Z.svg", "z\u00e9bre.svg",
                    "\u00c9cole.svg", "\u00e9t\u00e9.svg"}));
}

TEST_F(Listing, FolderHoldsWhatTheExpectedListsAssume)
{
    // Only these entries may be missing, and only for the reasons above; everything else is there.
    std::set<std::string> missing;
    for (const char* name : {"a.svg", "A.svg", "link.svg", "dangling.svg", "dirlink.svg", "link-to-svg.txt"})
        if (present.count(name) == 0)
            missing.insert(name);
    if (!links_made)
        for (const char* name : {"link.svg", "dangling.svg", "dirlink.svg", "link-to-svg.txt"})
            missing.erase(name);
    const bool case_folded = present.count("a.svg") + present.count("A.svg") == 1;
    if (case_folded)
        missing.erase(present.count("a.svg") ? "A.svg" : "a.svg");
    EXPECT_TRUE(missing.empty()) << *missing.begin();
    EXPECT_EQ(present.size(), 25u - (links_made ? 0 : 4) - (case_folded ? 1 : 0));
}

TEST(ListingEdges, MissingOrEmptyFolderGivesNothing)
{
    TempDir dir;
    EXPECT_TRUE(list_svg_files(dir / "no-such-folder", Platform::Linux).empty());
    EXPECT_TRUE(list_svg_files(dir.path(), Platform::Linux).empty());
    write_file(dir / "a-file", "");
    EXPECT_TRUE(list_svg_files(dir / "a-file", Platform::Windows).empty());
}

struct RuleCase {
    const char* name;
    bool linux_match;
    bool windows_match;
};

class NameRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(NameRule, MatchesSvgSuffix)
{
    const RuleCase& c = GetParam();
    const std::string name = c.name;
    EXPECT_EQ(vopplet::matches_svg_name(name, Platform::Linux), c.linux_match);
    EXPECT_EQ(vopplet::matches_svg_name(name, Platform::Windows), c.windows_match);
}

INSTANTIATE_TEST_SUITE_P(Names, NameRule,
                         ::testing::Values(RuleCase{".svg", true, true}, RuleCase{"a.svg", true, true},
                                           RuleCase{"a.SVG", false, true}, RuleCase{"a.sVg", false, true},
                                           RuleCase{"svg", false, false}, RuleCase{"asvg", false, false},
                                           RuleCase{"a.svgz", false, false}, RuleCase{"a.svg ", false, false},
                                           RuleCase{"a.sv", false, false}, RuleCase{"", false, false},
                                           // Cyrillic dze (U+0455) looks like an "s" but is not one.
                                           RuleCase{"a.\u0455vg", false, false}));

}  // namespace
