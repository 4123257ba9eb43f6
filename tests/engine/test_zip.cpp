// SPDX-License-Identifier: MIT
// The zip writer: members under their names, deflated or stored as asked, the archive whole as
// unzip and Python's zipfile read it; a member that cannot be read, or that a link has taken the
// place of, fails the zip and leaves an earlier one as it was. Which members a drawing's zip gets
// is in test_bundle.cpp.
#include "fsutil.h"
#include "outputfacts.h"
#include "testsupport.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::TempDir;
using vopplet::ZipMember;

namespace {

class ZipWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string missing = testsupport::output_readers_missing(); !missing.empty())
            GTEST_SKIP() << missing;
        fs::create_directories(dir / "converted");
        svg_folder = vopplet::output_folder(dir / "converted", "SVG Format");
        png_folder = vopplet::output_folder(dir / "converted", "PNG Format");
        testsupport::write_file(dir / "converted" / "SVG Format" / "logo.svg", std::string(5000, 'a') + "<svg/>");
        testsupport::write_file(dir / "converted" / "PNG Format" / "logo.png", "\x89PNG pretend");
        testsupport::write_file(dir / "converted" / "PNG Format" / "empty.png", "");
    }
    std::vector<ZipMember> members() const
    {
        return {{"SVG Format/logo.svg", vopplet::OutputTarget(svg_folder, "logo.svg"), true},
                {"PNG Format/logo.png", vopplet::OutputTarget(png_folder, "logo.png"), false},
                {"PNG Format/Caf\u00e9 \u65e5.png", vopplet::OutputTarget(png_folder, "empty.png"), false}};
    }
    TempDir dir;
    std::shared_ptr<const vopplet::FolderHandle> svg_folder, png_folder;
};

TEST_F(ZipWriter, MembersAreWholeUnderTheirNamesDeflatedOrStored)
{
    const fs::path zip = dir / "out.zip";
    vopplet::write_zip(zip, members());
    EXPECT_TRUE(testsupport::unzip_tests_whole(zip));
    const auto facts = testsupport::output_facts(zip);
    EXPECT_EQ(facts["whole"], "1");
    EXPECT_EQ(facts.members, (std::vector<std::string>{"SVG Format/logo.svg\tdeflated\t5006",
                                                       "PNG Format/logo.png\tstored\t12",
                                                       "PNG Format/Caf\u00e9 \u65e5.png\tstored\t0"}));
    // Nothing but the zip itself is left beside it.
    EXPECT_EQ(testsupport::entry_names(dir.path()), (std::vector<std::string>{"converted", "out.zip"}));
}

TEST_F(ZipWriter, AMemberThatCannotBeReadLeavesTheEarlierZipAsItWas)
{
    const fs::path zip = dir / "out.zip";
    vopplet::write_zip(zip, members());
    const std::string before = testsupport::read_file(zip);

    std::vector<ZipMember> missing = members();
    missing.push_back({"PNG Format/gone.png", vopplet::OutputTarget(png_folder, "gone.png"), false});
    EXPECT_THROW(vopplet::write_zip(zip, missing), vopplet::FsError);
    EXPECT_EQ(testsupport::read_file(zip), before);
    EXPECT_EQ(testsupport::entry_names(dir.path()), (std::vector<std::string>{"converted", "out.zip"}));

    EXPECT_THROW(vopplet::write_zip(dir / "none.zip", {}), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "none.zip"));
}

#ifndef _WIN32
// A link put in place of an output is not followed out of the folder: nothing of what it leads to
// goes into the zip.
TEST_F(ZipWriter, ALinkInPlaceOfAMemberIsNotFollowed)
{
    testsupport::write_file(dir / "secret.txt", "secret");
    fs::remove(dir / "converted" / "PNG Format" / "logo.png");
    fs::create_symlink(dir / "secret.txt", dir / "converted" / "PNG Format" / "logo.png");
    EXPECT_ANY_THROW(vopplet::write_zip(dir / "out.zip", members()));
    EXPECT_FALSE(fs::exists(dir / "out.zip"));
}
#endif

}  // namespace
