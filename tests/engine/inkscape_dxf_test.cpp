// SPDX-License-Identifier: MIT
// DXF through Inkscape's R14 writer: the arguments and shell command that ask for it, and real
// exports read back by ezdxf, in millimetres at the drawing's size whatever unit its width is in,
// text and strokes as outlines, through the shell and through a process of its own. The unit
// conversion itself is in test_dxfunits.cpp.
#include "inkscape_testenv.h"
#include "outputfacts.h"
#include "render.h"

#include <glib.h>

namespace fs = std::filesystem;

namespace {

class DxfTest : public InkscapeEnvTest {
protected:
    // Inkscape runs its extensions with the first python3 on PATH; the system's has the modules
    // they need (scripts/setup.sh installs them), a Python of one's own may not.
    void use_system_python_first()
    {
        const char* path = g_getenv("PATH");
        set_path("/usr/bin" + std::string(path ? ":" + std::string(path) : ""));
    }
    testsupport::TempDir dir;
};

TEST_F(DxfTest, ArgumentsAskForTheR14WriterAfterOutliningTextAndStrokes)
{
    EXPECT_EQ(vopplet::inkscape_arguments("/bin/inkscape", "/in/a.svg", "/out/a.dxf", "dxf", 192),
              (std::vector<std::string>{"/bin/inkscape", "/in/a.svg", "--export-filename=/out/a.dxf",
                                        "--export-extension=org.ekips.output.dxf_outlines",
                                        "--actions=select-all:all;object-stroke-to-path;object-to-path"}));
    EXPECT_EQ(vopplet::shell_command("/in/a.svg", "/out/a.dxf", "dxf", 96),
              "file-open:/in/a.svg;select-all:all;object-stroke-to-path;object-to-path;"
              "export-filename:/out/a.dxf;export-type:dxf;export-do;file-close\n");
    EXPECT_EQ(vopplet::shell_arguments("/bin/inkscape", true),
              (std::vector<std::string>{"/bin/inkscape", "--shell", "--export-extension=org.ekips.output.dxf_outlines"}));
    EXPECT_EQ(vopplet::shell_arguments("/bin/inkscape", false), (std::vector<std::string>{"/bin/inkscape", "--shell"}));
}

struct DxfCase {
    const char* name;
    const char* size_attributes;  // the root's width, height and viewBox
    double width_mm;
    double height_mm;
};

class RealDxf : public DxfTest, public ::testing::WithParamInterface<DxfCase> {};

// A frame filling the page, so that what is drawn spans the drawing's size; a stroked circle and a
// line of text inside it.
std::string spanning_drawing(const char* size_attributes)
{
    return std::string("<svg xmlns='http://www.w3.org/2000/svg' ") + size_attributes +
           "><rect width='200' height='100' fill='#ddd'/>"
           "<circle cx='150' cy='50' r='30' fill='none' stroke='blue' stroke-width='6'/>"
           "<text x='20' y='70' font-size='30' font-family='DejaVu Sans'>Hi</text></svg>";
}

TEST_P(RealDxf, MillimetresAtTheDrawingsSizeWithEveryShapeAnOutline)
{
    SKIP_WITHOUT_REAL_INKSCAPE();
    if (const std::string missing = testsupport::output_readers_missing(); !missing.empty())
        GTEST_SKIP() << missing;
    use_system_python_first();
    const DxfCase& c = GetParam();
    const fs::path svg = dir / "in.svg";
    testsupport::write_file(svg, spanning_drawing(c.size_attributes));
    const std::string before = testsupport::read_file(svg);
    const double unit = vopplet::Drawing(svg).width_unit_millimetres();

    for (const bool shell : {true, false}) {
        const fs::path out = dir / (shell ? "shell.dxf" : "process.dxf");
        vopplet::InkscapeExporter inkscape(vopplet::find_inkscape(), shell);
        ASSERT_TRUE(inkscape.export_dxf(svg, out, unit)) << shell;
        const auto facts = testsupport::output_facts(out);
        EXPECT_EQ(facts["insunits"], "4") << shell;  // millimetres
        // The frame, the circle's outline (two contours), and the letters.
        EXPECT_GE(facts.number("entities"), 4) << shell;
        EXPECT_NEAR(facts.number("extent_width"), c.width_mm, 0.05) << shell;
        EXPECT_NEAR(facts.number("extent_height"), c.height_mm, 0.05) << shell;
        EXPECT_NEAR(facts.number("extent_min_x"), 0, 0.05) << shell;
        EXPECT_NEAR(facts.number("extent_min_y"), 0, 0.05) << shell;
    }
    EXPECT_EQ(testsupport::read_file(svg), before);  // closed unsaved
    // Only the two outputs: no temporary file stays.
    EXPECT_EQ(testsupport::entry_names(dir.path()),
              (std::vector<std::string>{"in.svg", "process.dxf", "shell.dxf"}));
}

INSTANTIATE_TEST_SUITE_P(
    Units, RealDxf,
    ::testing::Values(DxfCase{"Pixels", "width='200' height='100'", 52.917, 26.458},
                      DxfCase{"PixelsWithViewBox", "width='400' height='200' viewBox='0 0 200 100'", 105.833, 52.917},
                      DxfCase{"Millimetres", "width='50mm' height='25mm' viewBox='0 0 200 100'", 50, 25},
                      DxfCase{"Inches", "width='2in' height='1in' viewBox='0 0 200 100'", 50.8, 25.4},
                      DxfCase{"ViewBoxAlone", "viewBox='0 0 200 100'", 52.917, 26.458}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DxfTest, WithoutInkscapeNothingIsWritten)
{
    use_no_inkscape();
    testsupport::write_file(dir / "in.svg", spanning_drawing("width='200' height='100'"));
    vopplet::InkscapeExporter inkscape(vopplet::find_inkscape(), true);
    EXPECT_FALSE(inkscape.found());
    EXPECT_FALSE(inkscape.export_dxf(dir / "in.svg", dir / "out.dxf", 1));
    EXPECT_EQ(testsupport::entry_names(dir.path()), (std::vector<std::string>{"in.svg"}));
}

// The stand-in writes what is no DXF: that is a failed export, and nothing takes the output's name.
TEST_F(DxfTest, AFileThatIsNoWholeDxfIsNoOutput)
{
    use_stand_in("write");
    testsupport::write_file(dir / "in.svg", spanning_drawing("width='200' height='100'"));
    vopplet::InkscapeExporter inkscape(vopplet::find_inkscape(), false);
    EXPECT_FALSE(inkscape.export_dxf(dir / "in.svg", dir / "out.dxf", 1));
    EXPECT_EQ(testsupport::entry_names(dir.path()), (std::vector<std::string>{"in.svg"}));
}

}  // namespace
