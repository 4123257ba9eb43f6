// SPDX-License-Identifier: MIT
// A drawing's whole bundle from one export: JPEG, WebP, DXF and the zip beside the first four,
// each read back by a reader of its own (Pillow, ezdxf, unzip and Python's zipfile) at each size;
// the background and quality as the choices give them; a drawing one of whose formats fails still
// gets the others, and its zip, without the failed one, says which it lacks. The writers themselves
// are in test_raster_formats.cpp, test_zip.cpp and inkscape_dxf_test.cpp.
#include "export.h"
#include "inkscape.h"
#include "programs.h"
#include "outputfacts.h"
#include "testsupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::output_facts;
using vopplet::Step;

namespace {

// A page-filling frame with no paint of its own (transparent in the pictures, an outline for the
// cutter), a red square, a stroked circle and a word.
const char* const drawing = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
  <rect width="200" height="100" fill="#000" fill-opacity="0"/>
  <rect x="10" y="10" width="60" height="40" fill="#d02020"/>
  <circle cx="150" cy="50" r="30" fill="none" stroke="#2040c0" stroke-width="6"/>
  <text x="20" y="85" font-size="24" font-family="DejaVu Sans">Hi</text>
</svg>)svg";

class Bundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string missing = testsupport::output_readers_missing(); !missing.empty())
            GTEST_SKIP() << missing;
        const char* path = g_getenv("PATH");
        saved_path = path ? path : "";
        // Inkscape runs its DXF writer with the first python3 on PATH; the system's has its modules.
        g_setenv("PATH", ("/usr/bin:" + saved_path).c_str(), TRUE);
        testsupport::write_file(dir / "logo.svg", drawing);
    }
    void TearDown() override { g_setenv("PATH", saved_path.c_str(), TRUE); }

    std::vector<std::string> export_with(const vopplet::OutputChoices& choices)
    {
        std::vector<std::string> lines;
        vopplet::export_svg(dir / "logo.svg", dir / "converted", choices,
                            [&](const std::string& line) { lines.push_back(line); });
        return lines;
    }
    fs::path out(const std::string& relative) const { return dir / "converted" / relative; }

    testsupport::TempDir dir;
    std::string saved_path;
};

vopplet::OutputChoices every_format(vopplet::SizeList sizes)
{
    vopplet::OutputChoices choices;
    choices.formats = vopplet::FormatFlags::all();
    choices.sizes = std::move(sizes);
    return choices;
}

int count_starting(const std::vector<std::string>& lines, const std::string& start)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind(start, 0) == 0;
    }));
}

TEST_F(Bundle, EveryFormatAtEverySizeReadsBackAndTheZipHoldsThemAll)
{
    if (!vopplet::find_inkscape())
        GTEST_SKIP() << "Inkscape is not on PATH; scripts/setup.sh installs it (Debian: inkscape)";
    vopplet::OutputChoices choices = every_format(vopplet::SizeList({vopplet::Size(1), vopplet::Size(2)}));
    choices.quality = 90;
    const std::vector<std::string> lines = export_with(choices);
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("\u2713 ", 0), 0u) << line;
    EXPECT_EQ(count_starting(lines, "\u2713 ZIP  -> " + testsupport::host_separators("ZIP Format/logo.zip")), 1);
    for (const auto& [suffix, ppi] : {std::pair<std::string, int>{"", 96}, {"@2x", 192}}) {
        const fs::path png = out("PNG Format/logo" + suffix + ".png");
        EXPECT_EQ(output_facts(png).number("phys_x"), ppi == 96 ? 3780 : 7559) << suffix;
        const auto jpeg = output_facts(out("JPG Format/logo" + suffix + ".jpg"), png, "#ffffff");
        EXPECT_EQ(jpeg.number("density_x"), ppi) << suffix;
        EXPECT_EQ(jpeg["sampling"], "4:4:4");
        EXPECT_LT(jpeg.number("mean_difference"), 2) << suffix;
        EXPECT_EQ(jpeg["corner"].substr(0, 11), "255,255,255") << suffix;
        const auto webp = output_facts(out("WEBP Format/logo" + suffix + ".webp"), png);
        EXPECT_EQ(webp["mode"], "RGBA");
        EXPECT_EQ(webp["lossless"], "0");
        EXPECT_LT(webp.number("mean_difference"), 3) << suffix;
    }
    // Once a drawing, at its own size: 200 x 100 CSS pixels are 52.917 x 26.458 mm.
    EXPECT_FALSE(fs::exists(out("DXF Format/logo@2x.dxf")));
    const auto dxf = output_facts(out("DXF Format/logo.dxf"));
    EXPECT_EQ(dxf["insunits"], "4");
    EXPECT_GE(dxf.number("entities"), 4);
    EXPECT_NEAR(dxf.number("extent_width"), 52.917, 0.05);
    EXPECT_NEAR(dxf.number("extent_height"), 26.458, 0.05);

    const fs::path zip = out("ZIP Format/logo.zip");
    EXPECT_TRUE(testsupport::unzip_tests_whole(zip));
    const auto facts = output_facts(zip);
    std::vector<std::string> members;
    for (const std::string& member : facts.members)
        members.push_back(member.substr(0, member.rfind('\t')));
    EXPECT_EQ(members, (std::vector<std::string>{
                           "SVG Format/logo.svg\tdeflated", "PNG Format/logo.png\tstored", "PNG Format/logo@2x.png\tstored",
                           "PDF Format/logo.pdf\tdeflated", "PDF Format/logo@2x.pdf\tdeflated",
                           "EPS Format/logo.eps\tdeflated", "EPS Format/logo@2x.eps\tdeflated",
                           "AI Format/logo.ai\tdeflated", "AI Format/logo@2x.ai\tdeflated", "JPG Format/logo.jpg\tstored",
                           "JPG Format/logo@2x.jpg\tstored", "WEBP Format/logo.webp\tstored",
                           "WEBP Format/logo@2x.webp\tstored", "DXF Format/logo.dxf\tdeflated"}));
    // Each member is the output itself.
    for (const std::string& member : facts.members) {
        const std::string name = member.substr(0, member.find('\t'));
        EXPECT_EQ(std::to_string(fs::file_size(out(name))), member.substr(member.rfind('\t') + 1)) << name;
    }
}

TEST_F(Bundle, AFormatThatFailsLeavesTheOthersAndTheZipNamesWhatItLacks)
{
    // No Inkscape anywhere: EPS and DXF fail, the AI file is the run's PDF.
    const fs::path empty = dir / "empty-path";
    fs::create_directories(empty);
    g_setenv("PATH", empty.string().c_str(), TRUE);
    vopplet::set_inkscape_windows_candidates(std::vector<fs::path>{});
    const std::vector<std::string> lines = export_with(every_format(1));
    vopplet::set_inkscape_windows_candidates(std::nullopt);
    g_setenv("PATH", saved_path.c_str(), TRUE);  // unzip's

    EXPECT_EQ(count_starting(lines, "\u2717 EPS"), 1);
    EXPECT_EQ(count_starting(lines, "\u2717 DXF"), 1);
    for (const char* made : {"\u2713 SVG", "\u2713 PNG", "\u2713 PDF", "\u2713 AI", "\u2713 JPG", "\u2713 WEBP"})
        EXPECT_EQ(count_starting(lines, made), 1) << made;
    ASSERT_EQ(count_starting(lines, "\u2713 ZIP"), 1);
    const std::string zip_line = lines.back();
    EXPECT_NE(zip_line.find("EPS Format/logo.eps"), std::string::npos) << zip_line;
    EXPECT_NE(zip_line.find("DXF Format/logo.dxf"), std::string::npos) << zip_line;

    const fs::path zip = out("ZIP Format/logo.zip");
    EXPECT_TRUE(testsupport::unzip_tests_whole(zip));
    const auto facts = output_facts(zip);
    EXPECT_EQ(facts.members.size(), 6u);
    for (const std::string& member : facts.members) {
        EXPECT_EQ(member.find("EPS"), std::string::npos) << member;
        EXPECT_EQ(member.find("DXF"), std::string::npos) << member;
    }
}

TEST_F(Bundle, TheBackgroundAndQualityReachEveryPicture)
{
    vopplet::OutputChoices choices;
    choices.formats = vopplet::FormatFlags{Step::Png, Step::Jpg, Step::Webp};
    choices.quality = 100;
    choices.background = vopplet::Rgb{0x20, 0x40, 0x60};
    for (const std::string& line : export_with(choices))
        EXPECT_EQ(line.rfind("\u2713 ", 0), 0u) << line;
    const fs::path png = out("PNG Format/logo.png");
    const auto png_facts = output_facts(png);
    EXPECT_EQ(png_facts["mode"], "RGB");  // laid on the colour, nothing is transparent
    EXPECT_EQ(png_facts["corner"], "32,64,96,255");
    const auto jpeg = output_facts(out("JPG Format/logo.jpg"), png);
    EXPECT_LT(jpeg.number("mean_difference"), 1.5);
    const auto webp = output_facts(out("WEBP Format/logo.webp"), png);
    EXPECT_EQ(webp["lossless"], "1");
    EXPECT_EQ(webp["max_difference"], "0");
}

}  // namespace
