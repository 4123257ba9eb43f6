// SPDX-License-Identifier: MIT
// PNG and PDF of drawings the renderer cannot fully draw (undrawn.h): the real Inkscape draws what
// the renderer leaves out, at the renderer's pixel size on a transparent background and on the
// renderer's page, with its effects at print resolution, through the shell and through a process
// of its own, at scales 1 and 2; the
// shell's export settings do not leak into the next export; and without Inkscape, with one that
// fails, or with a drawing Inkscape may not read, the renderer's output comes with a note.

#include "fsutil.h"
#include "inkscape.h"
#include "inkscape_testenv.h"
#include "pdfpage.h"
#include "render.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>


namespace fs = std::filesystem;
using testsupport::entry_names;
using testsupport::export_lines;
using testsupport::host_separators;
using testsupport::read_file;
using testsupport::write_file;
using vopplet::FormatFlags;
using Strings = std::vector<std::string>;

namespace {

const FormatFlags png_and_pdf{vopplet::Step::Png, vopplet::Step::Pdf};

// Inkscape's own page colour is opaque white here: the PNG must still be transparent.
std::string drawing(const std::string& body, const std::string& size = "width='200' height='100'")
{
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
           "xmlns:sodipodi='http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd' "
           "xmlns:inkscape='http://www.inkscape.org/namespaces/inkscape' " + size + ">"
           "<sodipodi:namedview pagecolor='#ffffff' inkscape:pageopacity='1'/>"
           "<defs><filter id='f' x='-0.5' y='-0.5' width='2' height='2'><feGaussianBlur stdDeviation='2'/></filter>"
           "<path id='c' d='M 10 80 Q 100 0 190 80'/></defs>" + body + "</svg>";
}

// Text along a curve and nothing else: whatever is inked is the text.
const std::string text_on_path =
    drawing("<text font-family='sans-serif' font-size='24' fill='black'><textPath xlink:href='#c'>"
            "Text along a curve</textPath></text>");
// A square at 20..80 and its blurred clone 100 px to the right.
const std::string filtered_clone =
    drawing("<rect id='p' x='-80' y='-80' width='60' height='60' transform='translate(100,100)' fill='black'/>"
            "<use xlink:href='#p' transform='translate(100,0)' style='filter:url(#f)'/>");

// A square filled with a mesh gradient, at 10..90.
const std::string mesh_gradient =
    drawing("<defs><meshgradient id='m' x='10' y='10' gradientUnits='userSpaceOnUse'><meshrow><meshpatch>"
            "<stop path='c 25,0 55,0 80,0' stop-color='#ff0000'/><stop path='c 0,25 0,55 0,80' stop-color='#00ff00'/>"
            "<stop path='c -25,0 -55,0 -80,0' stop-color='#0000ff'/><stop path='c 0,-25 0,-55 0,-80' "
            "stop-color='#ffff00'/></meshpatch></meshrow></meshgradient></defs>"
            "<rect x='10' y='10' width='80' height='80' fill='url(#m)'/>");

using Point = std::optional<std::pair<int, int>>;

struct DrawCase {
    const char* name;
    const std::string* svg;
    int scale;
    bool shell;
    Point part_at;  // where only the part the renderer leaves out is, at scale 1; none: anywhere (the text)
    Point both_at;  // where something both draw is
    const char* drawn;  // what the lines say Inkscape drew in the renderer's place
};
void PrintTo(const DrawCase& row, std::ostream* out) { *out << row.name; }

int inked_pixels(const testsupport::Image& image)
{
    int inked = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            inked += image.pixel(x, y)[3] > 0;
    return inked;
}

// Each image's horizontal resolution on its page, from pdfimages -list (poppler): two header lines,
// then a row per image with x-ppi in its 13th column.
std::vector<double> image_ppi(const fs::path& pdf)
{
    const testsupport::CommandResult list = testsupport::run_command("pdfimages -list " + testsupport::shell_quote(pdf));
    EXPECT_EQ(list.status, 0) << list.output;
    std::vector<double> ppi;
    std::istringstream lines(list.output);
    std::string line;
    for (int row = 0; std::getline(lines, line); ++row) {
        std::istringstream fields(line);
        const Strings parts{std::istream_iterator<std::string>(fields), {}};
        if (row >= 2 && parts.size() >= 14)
            ppi.push_back(std::stod(parts[12]));
    }
    return ppi;
}

class RealInkscapeDraws : public InkscapeEnvTest, public testing::WithParamInterface<DrawCase> {
protected:
    testsupport::TempDir dir;
};

TEST_P(RealInkscapeDraws, WhatTheRendererLeavesOutAtTheRenderersSizeAndPage)
{
    SKIP_WITHOUT_REAL_INKSCAPE();
    const DrawCase& row = GetParam();
    const fs::path svg = dir / "art.svg";
    write_file(svg, *row.svg);
    const fs::path out = dir / "converted";

    Strings lines;
    const auto sink = [&](const vopplet::StepOutcome& outcome) { lines.push_back(vopplet::status_line(outcome)); };
    vopplet::InkscapeExporter inkscape(vopplet::find_inkscape(), row.shell);
    vopplet::export_file(svg, out, {png_and_pdf, row.scale}, sink, &inkscape);
    const std::string note = std::string(" (drawn by Inkscape: ") + row.drawn + ")";
    EXPECT_EQ(lines, (Strings{host_separators("\u2713 SVG  -> SVG Format/art.svg"),
                              host_separators("\u2713 PNG  -> PNG Format/art.png") + note,
                              host_separators("\u2713 PDF  -> PDF Format/art.pdf") + note}));

    // The renderer's own outputs, for comparison.
    const vopplet::Drawing rendered(svg);
    rendered.write_png(dir / "renderer.png", row.scale);
    rendered.write_pdf(dir / "renderer.pdf", row.scale);
    const vopplet::ResolvedSize pixels = vopplet::resolve_size(vopplet::Size(row.scale), rendered.size(), true);

    const testsupport::Image image = testsupport::read_png(out / "PNG Format" / "art.png");
    const testsupport::Image renderer = testsupport::read_png(dir / "renderer.png");
    ASSERT_EQ(image.width, pixels.width);
    ASSERT_EQ(image.height, pixels.height);
    EXPECT_EQ(image.pixel(0, 0)[3], 0) << "transparent where nothing is drawn";
    EXPECT_EQ(image.pixel(image.width - 1, image.height - 1)[3], 0);
    if (row.part_at) {
        const int x = row.part_at->first * row.scale, y = row.part_at->second * row.scale;
        EXPECT_GT(image.pixel(x, y)[3], 128) << "Inkscape draws it";
        EXPECT_EQ(renderer.pixel(x, y)[3], 0) << "the renderer leaves it out";
    } else {
        EXPECT_GT(inked_pixels(image), 500 * row.scale * row.scale) << "Inkscape draws the text";
        EXPECT_EQ(inked_pixels(renderer), 0) << "the renderer leaves it all out";
    }

    if (row.both_at) {
        const int x = row.both_at->first * row.scale, y = row.both_at->second * row.scale;
        EXPECT_GT(image.pixel(x, y)[3], 250) << "the original, drawn by both";
        EXPECT_GT(renderer.pixel(x, y)[3], 250);
    }

    const testsupport::PageSize page = testsupport::pdf_page_size(out / "PDF Format" / "art.pdf");
    const testsupport::PageSize renderer_page = testsupport::pdf_page_size(dir / "renderer.pdf");
    EXPECT_NEAR(page.width, renderer_page.width, 0.01);
    EXPECT_NEAR(page.height, renderer_page.height, 0.01);
    EXPECT_NEAR(page.width, 150 * row.scale, 0.01);
    if (row.svg == &filtered_clone) {
        // Inkscape's blur is an image in its PDF, as fine as the renderer's effects at any scale.
        const std::vector<double> ppi = image_ppi(out / "PDF Format" / "art.pdf");
        ASSERT_FALSE(ppi.empty()) << "the blur is an image";
        for (double each : ppi)
            EXPECT_GE(each, 295) << "scale " << row.scale;
    }
    EXPECT_EQ(entry_names(out / "PNG Format"), Strings{"art.png"});
    EXPECT_EQ(entry_names(out / "PDF Format"), Strings{"art.pdf"});
}

INSTANTIATE_TEST_SUITE_P(
    Drawings, RealInkscapeDraws,
    testing::Values(DrawCase{"TextOnAPath", &text_on_path, 1, false, std::nullopt, std::nullopt, "text on a path"},
                    DrawCase{"TextOnAPathScale2Shell", &text_on_path, 2, true, std::nullopt, std::nullopt, "text on a path"},
                    DrawCase{"FilteredClone", &filtered_clone, 1, true, std::pair{150, 50}, std::pair{50, 50},
                             "filtered clones"},
                    DrawCase{"FilteredCloneScale2", &filtered_clone, 2, false, std::pair{150, 50}, std::pair{50, 50},
                             "filtered clones"},
                    DrawCase{"MeshGradientShell", &mesh_gradient, 1, true, std::pair{50, 50}, std::nullopt,
                             "mesh gradients"}),
    [](const testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

// The shell keeps export settings between commands: after a page export, the PDF behind an AI
// (what is drawn) must still be cut to what is drawn, not to the page.
TEST_F(InkscapeEnvTest, ShellPageExportLeavesTheNextExportOfWhatIsDrawnAsBefore)
{
    SKIP_WITHOUT_REAL_INKSCAPE();
    testsupport::TempDir dir;
    write_file(dir / "text.svg", text_on_path);
    // A 300 x 200 page with a 100 x 50 square on it.
    write_file(dir / "square.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='200'>"
                                   "<rect x='50' y='50' width='100' height='50'/></svg>");
    vopplet::InkscapeExporter inkscape(vopplet::find_inkscape(), true);
    const vopplet::PageExport png_page{400, 200};
    const vopplet::PageExport pdf_page{0, 0, 150, 75};
    ASSERT_TRUE(inkscape.export_file(dir / "text.svg", dir / "text.png", "png", 192, &png_page));
    ASSERT_TRUE(inkscape.export_file(dir / "text.svg", dir / "text.pdf", "pdf", 96, &pdf_page));
    ASSERT_TRUE(inkscape.export_file(dir / "square.svg", dir / "square.pdf", "pdf", 96));

    const std::optional<vopplet::PdfPageSize> square = vopplet::pdf_page_size(read_file(dir / "square.pdf"));
    ASSERT_TRUE(square);
    EXPECT_NEAR(square->width, 75, 0.01) << "100 px of drawing; the page would be 225 pt";
    EXPECT_NEAR(square->height, 37.5, 0.01);
}

// ---- the renderer's output in Inkscape's place, with a note ----

struct NoteCase {
    const char* name;
    const char* inkscape;  // "none", or the stand-in's mode
    std::string svg;
    std::string note;  // after "text on a path not drawn: "
    std::size_t calls;  // how many times the stand-in was run
};
void PrintTo(const NoteCase& row, std::ostream* out) { *out << row.name; }

const std::string refusal = "kept from Inkscape, as it refers to a file outside the drawing's folder, which is not read: '";

class RendererInstead : public InkscapeEnvTest, public testing::WithParamInterface<NoteCase> {
protected:
    testsupport::TempDir dir;
};

TEST_P(RendererInstead, SaysWhatIsMissingAndWhy)
{
    const NoteCase& row = GetParam();
    if (std::string_view(row.inkscape) == "none")
        use_no_inkscape();
    else
        use_stand_in(row.inkscape);
    const fs::path input = dir / "drawings";
    fs::create_directories(input);
    write_file(dir / "secret.png", "outside");
    const fs::path svg = input / "logo.svg";
    std::string text = row.svg;
    if (const std::size_t at = text.find("{secret}"); at != std::string::npos)
        text.replace(at, 8, vopplet::path_utf8(dir / "secret.png"));
    write_file(svg, text);

    const Strings lines = export_lines(svg, input / "converted", png_and_pdf);

    const std::string why = row.note == "{refusal}" ? refusal + vopplet::path_utf8(dir / "secret.png") + "'" : row.note;
    const std::string note = why.empty() ? "" : " (text on a path not drawn: " + why + ")";
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], host_separators("\u2713 PNG  -> PNG Format/logo.png") + note);
    EXPECT_EQ(lines[2], host_separators("\u2713 PDF  -> PDF Format/logo.pdf") + note);
    EXPECT_EQ(recorded_calls().size(), row.calls) << "Inkscape is not tried again once it failed";
    // The renderer's PNG and PDF, whole.
    const testsupport::Image image = testsupport::read_png(input / "converted" / "PNG Format" / "logo.png");
    EXPECT_EQ(image.width, 200);
    // PATH holds no poppler here; the renderer's PDF is cairo's simple shape.
    const std::optional<vopplet::PdfPageSize> page =
        vopplet::pdf_page_size(read_file(input / "converted" / "PDF Format" / "logo.pdf"));
    ASSERT_TRUE(page);
    EXPECT_NEAR(page->width, 150, 0.01);
    EXPECT_EQ(entry_names(input / "converted" / "PNG Format"), Strings{"logo.png"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RendererInstead,
    testing::Values(NoteCase{"NoInkscape", "none", text_on_path, "install Inkscape", 0},
                    // The stand-in's "PNG" is text, which is no PNG; its PDF has no page.
                    NoteCase{"InkscapeWritesNoPng", "write", text_on_path, "Inkscape failed", 1},
                    NoteCase{"InkscapeFails", "fail", text_on_path, "Inkscape failed", 1},
                    NoteCase{"ReferenceOutside", "write",
                             drawing("<text><textPath xlink:href='#c'>x</textPath></text>"
                                     "<image width='4' height='4' xlink:href='{secret}'/>"),
                             "{refusal}", 0},
                    NoteCase{"NoPageOfItsOwn", "write",
                             drawing("<rect width='200' height='100' fill='red'/>"
                                     "<text><textPath xlink:href='#c'>x</textPath></text>", ""),
                             "it sets no page size of its own, which Inkscape would frame differently", 0},
                    NoteCase{"OrdinaryDrawing", "write", drawing("<text x='10' y='50'>plain</text>"), "", 0}),
    [](const testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

}  // namespace
