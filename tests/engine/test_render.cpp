// SPDX-License-Identifier: MIT
// The renderer's output: PNG pixels and transparency at scale 1 and k, the size a drawing gets from
// width/height, from its viewBox alone or from neither, PDF page sizes (0.75 pt per px times the
// scale), that PDFs parse and stay vector, and the renderer's side limit; that the PNG writer's
// files decode to the pixels of cairo's own writer's. Inputs it rejects are in test_bad_input.cpp;
// the output tree and file names in test_export.cpp.
#include "fsutil.h"
#include "pngwriter.h"
#include "render.h"
#include "testsupport.h"

#include <gtest/gtest.h>

// The engine keeps cairo's include path to itself; the header finds its siblings on its own.
#include <cairo/cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <iterator>
#include <memory>
#include <regex>

namespace fs = std::filesystem;
using testsupport::Image;
using testsupport::read_png;
using testsupport::red_square_svg;
using testsupport::TempDir;
using testsupport::write_file;
using vopplet::Drawing;

namespace {

// Returns the path so that a Drawing can be built from the call in one expression. Without a name
// the file is in.svg, which the side limit test counts on when it lists the folder; a second call
// with the same name in one folder means the same path.
fs::path put(const TempDir& dir, const std::string& contents, const std::string& name = "in.svg")
{
    const fs::path path = dir / name;
    write_file(path, contents);
    return path;
}

// The first page of a PDF as poppler draws it at 96 dpi, so one page pixel is one CSS pixel.
Image pdf_page_png(const TempDir& dir, const fs::path& pdf)
{
    // With -singlefile pdftoppm adds no page number to the output prefix, so the result is exactly
    // page.png. Another call in the same folder replaces it, so the pixels are read into memory
    // before returning.
    const testsupport::CommandResult raster = testsupport::run_command(
        "pdftoppm -png -r 96 -singlefile " + testsupport::shell_quote(pdf) + " " + testsupport::shell_quote(dir / "page"));
    if (raster.status != 0)
        throw std::runtime_error("pdftoppm cannot draw " + pdf.string());
    return read_png(dir / "page.png");
}

// The parameter is the scale handed to write_png.
class RedSquare : public ::testing::TestWithParam<int> {};

TEST_P(RedSquare, PngIsOpaqueRedInTheSquareAndFullyTransparentElsewhere)
{
    const int scale = GetParam();
    TempDir dir;
    const Drawing drawing(put(dir, red_square_svg(4, 4)));
    drawing.write_png(dir / "out.png", scale);

    const Image png = read_png(dir / "out.png");
    ASSERT_EQ(png.width, 4 * scale);
    ASSERT_EQ(png.height, 4 * scale);
    // Clear is zero in all four channels, so a transparent pixel that still carries a colour
    // counts as wrong.
    const std::array<std::uint8_t, 4> red{255, 0, 0, 255}, clear{0, 0, 0, 0};
    int wrong = 0;
    // Counting mismatches gives one failure for the whole image instead of one per pixel, which at
    // scale 10 could be 1600. The red part ends at 2 user units, so at scale 3 columns and rows 0
    // to 5 are red and 6 to 11 clear.
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x)
            wrong += png.pixel(x, y) != (x < 2 * scale && y < 2 * scale ? red : clear);
    EXPECT_EQ(wrong, 0);
    // The count covers these pixels already; checked singly, they print their actual values on
    // failure and show which edge of the square moved.
    EXPECT_EQ(png.pixel(0, 0), red);
    EXPECT_EQ(png.pixel(2 * scale - 1, 2 * scale - 1), red);
    EXPECT_EQ(png.pixel(2 * scale, 0), clear);
    EXPECT_EQ(png.pixel(png.width - 1, png.height - 1), clear);
}

INSTANTIATE_TEST_SUITE_P(Scales, RedSquare, ::testing::Values(1, 2, 3, 10));

TEST(Render, HalfCoveredPixelKeepsItsColourWithPartialAlpha)
{
    TempDir dir;
    const Drawing drawing(put(dir, "<svg xmlns='http://www.w3.org/2000/svg' width='2' height='1'>"
                                   "<rect width='1.5' height='1' fill='#0000ff'/></svg>"));
    drawing.write_png(dir / "out.png", 1);
    const Image png = read_png(dir / "out.png");
    EXPECT_EQ(png.pixel(0, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    // The rectangle ends at 1.5, so it covers half of pixel 1 and alpha is about 128.
    // Premultiplied blue would be about 128 as well; divided by alpha again it is 255. The
    // tolerance on alpha allows for how coverage is rounded.
    const auto half = png.pixel(1, 0);
    EXPECT_EQ(half[2], 255) << "the PNG must not keep cairo's premultiplied colour";
    EXPECT_NEAR(half[3], 128, 2);
}

// One root element's size attributes and content, with the size the drawing must report. The label
// becomes part of the test's name, so it has to be unique within the suite and made of letters,
// digits and underscores.
struct SizeCase {
    const char* label;
    const char* svg_attributes;
    const char* content;
    double width;  // CSS px at scale 1
    double height;
};

class DrawingSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DrawingSize, PngHasTheRoundedUpSizeAndPdfThreeQuarterPointsPerPixelTimesScale)
{
    const SizeCase& c = GetParam();
    TempDir dir;
    const Drawing drawing(put(dir, std::string("<svg xmlns='http://www.w3.org/2000/svg' ") + c.svg_attributes + ">" +
                                       c.content + "</svg>"));
    // librsvg converts physical units in single precision.
    EXPECT_NEAR(drawing.size().width, c.width, 1e-4);
    EXPECT_NEAR(drawing.size().height, c.height, 1e-4);

    // Both scales use the same Drawing, so a render that changed its state would show in the
    // second round.
    for (int scale : {1, 3}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        drawing.write_png(dir / "out.png", scale);
        const Image png = read_png(dir / "out.png");
        // Partly covered pixels are kept by rounding up: 10.5 wide is 11 px at scale 1 and 32 px
        // (from 31.5) at scale 3. The 1e-6 keeps floating-point noise just above a whole number
        // from adding a pixel.
        EXPECT_EQ(png.width, static_cast<int>(std::ceil(c.width * scale - 1e-6)));
        EXPECT_EQ(png.height, static_cast<int>(std::ceil(c.height * scale - 1e-6)));

        // The page size is not rounded to whole pixels or points: 10.5 px at scale 3 is 10.5 *
        // 0.75 * 3 = 23.625 pt, while the PNG of the same drawing is 32 px wide.
        drawing.write_pdf(dir / "out.pdf", scale);
        const testsupport::PageSize page = testsupport::pdf_page_size(dir / "out.pdf");
        // pdfinfo prints at most a few decimals.
        EXPECT_NEAR(page.width, c.width * 0.75 * scale, 0.01);
        EXPECT_NEAR(page.height, c.height * 0.75 * scale, 0.01);
    }
}

// The expected sizes follow from the attributes. A width of 60 with a 30 x 10 viewBox gives a
// height of 60 * 10 / 30 = 20. Without a viewBox, a missing side is the far edge of what is drawn:
// x 2 plus width 8 is 10, y 3 plus height 5 is 8. A stroke adds half its width, so 2 + 6 + 1 = 9.
// The A4-like case comes to about 793.78 x 1122.52 px, hence 794 x 1123 pixels at scale 1.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DrawingSize,
    ::testing::Values(
        SizeCase{"pixels", "width='40' height='20'", "<rect width='40' height='20'/>", 40, 20},
        SizeCase{"fractional", "width='10.5' height='3.25'", "<rect width='1' height='1'/>", 10.5, 3.25},
        SizeCase{"inches_at_96_dpi", "width='1in' height='0.5in'", "<rect width='1' height='1'/>", 96, 48},
        SizeCase{"points", "width='72pt' height='36pt'", "<rect width='1' height='1'/>", 96, 48},
        SizeCase{"millimetres", "width='25.4mm' height='12.7mm'", "<rect width='1' height='1'/>", 96, 48},
        SizeCase{"size_wins_over_viewbox", "width='30' height='10' viewBox='0 0 300 100'", "<rect width='1' height='1'/>",
                 30, 10},
        SizeCase{"viewbox_only", "viewBox='0 0 30 20'", "<rect width='30' height='20'/>", 30, 20},
        SizeCase{"viewbox_with_offset", "viewBox='-10 -10 24 12'", "<rect width='1' height='1'/>", 24, 12},
        SizeCase{"percent_without_viewbox", "width='100%' height='100%'", "<rect x='2' y='3' width='8' height='5'/>",
                 10, 8},
        // One side a length and the other a percentage or absent: with a viewBox, the length and
        // the viewBox's proportions, as a browser shows the drawing; without one, the length and
        // the extent of what is drawn.
        SizeCase{"percent_width_length_height_viewbox", "width='100%' height='297mm' viewBox='0 0 594 840'",
                 "<rect width='1' height='1'/>", 297 / 25.4 * 96 * 594 / 840, 297 / 25.4 * 96},
        SizeCase{"length_width_percent_height_viewbox", "width='60' height='50%' viewBox='0 0 30 10'",
                 "<rect width='1' height='1'/>", 60, 20},
        SizeCase{"length_width_only_viewbox", "width='1in' viewBox='0 0 20 40'", "<rect width='1' height='1'/>", 96, 192},
        SizeCase{"length_height_only_viewbox", "height='30' viewBox='5 5 20 40'", "<rect width='1' height='1'/>", 15, 30},
        SizeCase{"percent_width_length_height_no_viewbox", "width='100%' height='12'",
                 "<rect x='2' y='3' width='8' height='5'/>", 10, 12},
        SizeCase{"length_width_absent_height_no_viewbox", "width='3pt'", "<rect x='2' y='3' width='8' height='5'/>", 4,
                 8},
        SizeCase{"both_percent_viewbox", "width='100%' height='50%' viewBox='0 0 30 20'", "<rect width='1' height='1'/>",
                 30, 20},
        // Neither size nor viewBox: the extent of what is drawn, from the origin (a margin at the
        // top left is kept, as an editor would show the drawing on its page).
        SizeCase{"neither_extent_from_origin", "", "<rect x='5' y='5' width='10' height='20'/>", 15, 25},
        SizeCase{"neither_stroke_counts", "", "<rect x='2' y='2' width='6' height='6' stroke='black' stroke-width='2'/>",
                 9, 9}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.label); });

TEST(Render, DrawingWithNeitherSizeNorViewBoxIsDrawnFromTheOrigin)
{
    TempDir dir;
    const Drawing drawing(put(dir, "<svg xmlns='http://www.w3.org/2000/svg'>"
                                   "<rect x='2' y='2' width='2' height='2' fill='#00ff00'/></svg>"));
    drawing.write_png(dir / "out.png", 2);
    const Image png = read_png(dir / "out.png");
    // The square spans 2 to 4 user units, so the extent from the origin is 4 and the image 8 px at
    // scale 2. Cropping to the square itself would give 4 px and put green at (0, 0).
    ASSERT_EQ(png.width, 8);
    EXPECT_EQ(png.pixel(0, 0)[3], 0);
    EXPECT_EQ(png.pixel(3, 3)[3], 0);
    // First and last pixel of the square: user units 2 to 4 become pixels 4 to 7.
    EXPECT_EQ(png.pixel(4, 4), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(png.pixel(7, 7), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));

    drawing.write_pdf(dir / "out.pdf", 2);
    const Image page = pdf_page_png(dir, dir / "out.pdf");
    // The PDF must keep the same margin: 4 px * 0.75 * 2 is a 6 pt page, which is 8 pixels at 96
    // dpi. Unpainted paper comes out of pdftoppm as opaque white, so the margin is compared with
    // white here and with alpha 0 in the PNG.
    ASSERT_EQ(page.width, 8);
    EXPECT_EQ(page.pixel(1, 1), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(page.pixel(5, 5), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

// A whole SVG document, unlike SizeCase, which holds only the root's attributes and content. The
// tests for drawings under one pixel use this type too.
struct NoSizeCase {
    const char* label;
    const char* svg;
};

class NoSize : public ::testing::TestWithParam<NoSizeCase> {};

TEST_P(NoSize, IsARenderErrorSayingWhy)
{
    TempDir dir;
    const fs::path svg = put(dir, GetParam().svg);
    try {
        // The constructor itself has to throw, so no Drawing without a size ever reaches a write
        // call. An exception of another type is not caught here and fails the test.
        Drawing drawing(svg);
        FAIL() << "a drawing with no size was accepted";
    } catch (const vopplet::RenderError& e) {
        EXPECT_STREQ(e.what(), "the drawing has no size: no width and height, no viewBox and nothing drawn");
    }
}

// Shapes inside defs are not drawn and so add no extent. A zero width counts as no size even
// beside a valid height, and a zero viewBox counts as none; all cases end in the same message.
INSTANTIATE_TEST_SUITE_P(
    Drawings, NoSize,
    ::testing::Values(NoSizeCase{"empty_root", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
                      NoSizeCase{"only_invisible", "<svg xmlns='http://www.w3.org/2000/svg'><g/><defs><rect width='5' "
                                                   "height='5'/></defs></svg>"},
                      NoSizeCase{"zero_width", "<svg xmlns='http://www.w3.org/2000/svg' width='0' height='10'/>"},
                      NoSizeCase{"zero_viewbox", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 0 0'/>"}),
    [](const ::testing::TestParamInfo<NoSizeCase>& info) { return std::string(info.param.label); });

// Sizes that round to no pixel at all: a PNG of 0 pixels is no PNG any reader takes.
class UnderAPixel : public ::testing::TestWithParam<NoSizeCase> {};

TEST_P(UnderAPixel, FailsThePngAndWritesNone)
{
    TempDir dir;
    const Drawing drawing(put(dir, GetParam().svg));
    // The constructor above must accept the drawing; only this write fails. A plain ceiling of
    // 0.0000005 would be 1 pixel, so this holds only while the renderer forgives so small an
    // excess. At scale 10 the side is 0.000005, which is past the 1e-6 that the size test allows,
    // and rounds up to 1.
    EXPECT_THROW(drawing.write_png(dir / "out.png", 1), vopplet::RenderError);
    // The failed write must not leave an empty or partial file behind.
    EXPECT_FALSE(fs::exists(dir / "out.png"));
    // The larger scale gives pixels again.
    drawing.write_png(dir / "big.png", 10);
    EXPECT_GE(read_png(dir / "big.png").width, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Drawings, UnderAPixel,
    ::testing::Values(NoSizeCase{"thin_width", "<svg xmlns='http://www.w3.org/2000/svg' width='0.0000005' height='10'/>"},
                      NoSizeCase{"tiny_viewbox", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 0.0000005 0.0000005'/>"}),
    [](const ::testing::TestParamInfo<NoSizeCase>& info) { return std::string(info.param.label); });

TEST(Render, PdfParsesHasOnePageAndDrawsShapesAsVectors)
{
    TempDir dir;
    const Drawing drawing(put(dir, red_square_svg(40, 40)));
    drawing.write_pdf(dir / "out.pdf", 2);
    const testsupport::CommandResult info = testsupport::run_command("pdfinfo " + testsupport::shell_quote(dir / "out.pdf"));
    ASSERT_EQ(info.status, 0) << info.output;
    // The leading newline ties the match to the start of a line, and the one right after the 1
    // rules out counts such as 10 or 12.
    EXPECT_TRUE(std::regex_search(info.output, std::regex("\nPages: +1\n"))) << info.output;
    // A page holding a bitmap of the drawing would parse and look right too; only the absence of
    // embedded images shows that the shapes stayed vectors.
    EXPECT_EQ(testsupport::pdf_image_count(dir / "out.pdf"), 0);

    // And it shows the square, scaled with the page.
    const Image page = pdf_page_png(dir, dir / "out.pdf");
    // 40 px at scale 2 is a 60 pt page, or 80 pixels at 96 dpi. The two samples below lie away
    // from the square's edges, so poppler's antialiasing cannot affect them.
    EXPECT_EQ(page.width, 80);
    EXPECT_EQ(page.pixel(10, 10), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(page.pixel(60, 60), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

// The reason is the complete error text. It names the output size after scaling, not the drawing's
// own size.
struct LimitCase {
    const char* label;
    int width;
    int height;
    int scale;
    const char* reason;
};

class SideLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SideLimit, PastTheLimitBothFormatsFailBeforeAllocatingOrWriting)
{
    const LimitCase& c = GetParam();
    TempDir dir;
    const Drawing drawing(put(dir, "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(c.width) +
                                       "' height='" + std::to_string(c.height) + "'><rect width='1' height='1'/></svg>"));
    // EXPECT_THROW checks only the exception's type, so the inner catch compares the message and
    // then rethrows. Without the rethrow the macro would see no exception and fail. Any other
    // exception type passes the inner catch and fails in the macro.
    EXPECT_THROW(
        {
            try {
                drawing.write_png(dir / "out.png", c.scale);
            } catch (const vopplet::RenderError& e) {
                EXPECT_STREQ(e.what(), c.reason);
                throw;
            }
        },
        vopplet::RenderError);
    // The PDF has no pixel buffer, yet it must be refused at the same size and with the same words
    // as the PNG.
    EXPECT_THROW(
        {
            try {
                drawing.write_pdf(dir / "out.pdf", c.scale);
            } catch (const vopplet::RenderError& e) {
                EXPECT_STREQ(e.what(), c.reason);
                throw;
            }
        },
        vopplet::RenderError);
    // The input is the only entry left, so neither write created its output or a temporary file
    // beside it.
    EXPECT_EQ(testsupport::entry_names(dir.path()), std::vector<std::string>{"in.svg"});
}

// The limit applies to each side by itself and after scaling: 3277 is well within it, but 3277 *
// 10 = 32770 is not, although the other side is only 100. The case of 32768 is the smallest whole
// size refused.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SideLimit,
    ::testing::Values(
        LimitCase{"huge", 50000, 50000, 1, "output of 50000 x 50000 px is larger than the renderer's limit of 32767 px a side"},
        LimitCase{"one_past", 32768, 1, 1, "output of 32768 x 1 px is larger than the renderer's limit of 32767 px a side"},
        LimitCase{"tall", 1, 40000, 1, "output of 1 x 40000 px is larger than the renderer's limit of 32767 px a side"},
        LimitCase{"only_at_scale_10", 3277, 10, 10,
                  "output of 32770 x 100 px is larger than the renderer's limit of 32767 px a side"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.label); });

TEST(Render, AtTheLimitItRenders)
{
    TempDir dir;
    // 3276.7 * 10 is exactly the limit of 32767. If rounding noise in that product were rounded up
    // to 32768, the drawing would be refused.
    const Drawing drawing(put(dir, "<svg xmlns='http://www.w3.org/2000/svg' width='3276.7' height='1'>"
                                   "<rect width='1' height='1' fill='#ff0000'/></svg>"));
    drawing.write_png(dir / "out.png", 10);
    const Image png = read_png(dir / "out.png");
    EXPECT_EQ(png.width, 32767);
    EXPECT_EQ(png.height, 10);
    EXPECT_EQ(png.pixel(0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    // The far corner must be readable and empty: the square covers only the first 10 columns.
    EXPECT_EQ(png.pixel(32766, 9)[3], 0);
}

TEST(Render, RendererProbeWorks)
{
    EXPECT_TRUE(vopplet::renderer_works());
}

// The PNG writer against cairo_surface_write_to_png on the same pixels.
using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype([](cairo_surface_t* s) { cairo_surface_destroy(s); })>;

// The chunks of a PNG file, in order, each checked against its CRC-32 (computed here, apart from
// the writer's); empty if the file does not start with the PNG signature or a chunk is cut short.
std::vector<std::string> png_chunks(const fs::path& file, bool& crcs_ok)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // PNG stores its integers with the high byte first. Each char goes through unsigned char
    // because a signed one of 0x80 or more would extend its sign into the higher bytes. There is
    // no bounds check, so callers make sure that four bytes follow.
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
    };
    // The CRC-32 that PNG uses, bit by bit with the reflected polynomial: the register starts as
    // all ones and is inverted at the end.
    const auto crc32 = [&](std::size_t at, std::size_t length) {
        std::uint32_t crc = 0xffffffffu;
        for (std::size_t i = at; i < at + length; ++i) {
            crc ^= static_cast<unsigned char>(bytes[i]);
            for (int bit = 0; bit < 8; ++bit)
                crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
        }
        return ~crc;
    };
    // Set before the signature is checked, so a file rejected as malformed returns no chunks but
    // leaves this true unless an earlier chunk's CRC was wrong. A caller has to check the chunk
    // count as well as this flag.
    crcs_ok = true;
    std::vector<std::string> chunks;
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return {};
    for (std::size_t at = 8; at < bytes.size();) {
        // A chunk takes 12 bytes besides its data: length, type and CRC, 4 each. The first test
        // must come first, as it keeps the subtraction in the second from wrapping below zero and
        // u32 from reading past the end. Subtracting instead of adding the length to the position
        // avoids overflow with a huge length.
        if (bytes.size() - at < 12 || bytes.size() - at - 12 < u32(at))
            return {};
        const std::size_t length = u32(at);
        chunks.push_back(bytes.substr(at + 4, 4));
        // The CRC covers the type and the data but not the length field, so it starts at offset 4
        // and runs for length + 4 bytes; the stored value follows the data. A mismatch is
        // remembered and the walk goes on.
        crcs_ok &= crc32(at + 4, length + 4) == u32(at + 8 + length);
        at += 12 + length;
    }
    return chunks;
}

// The same surface written by both writers: the decoded pixels and the file sizes.
struct WrittenPair {
    Image cairo, ours;
    std::uintmax_t cairo_bytes = 0, our_bytes = 0;
    int our_colour_type = -1;  // byte 25 of the file: IHDR's colour type
};

WrittenPair write_both(const TempDir& dir, cairo_surface_t* surface)
{
    // Drawing still pending in cairo has to reach the pixel buffer before write_png reads it
    // directly.
    cairo_surface_flush(surface);
    const fs::path cairo_png = dir / "cairo.png", our_png = dir / "ours.png";
    // cairo takes UTF-8 names on Windows; fopen, the code page's (these names are ASCII).
    EXPECT_EQ(cairo_surface_write_to_png(surface, vopplet::path_utf8(cairo_png).c_str()), CAIRO_STATUS_SUCCESS);
    std::FILE* file = std::fopen(our_png.string().c_str(), "wb");
    EXPECT_NE(file, nullptr);
    // An empty string means success; on failure the comparison prints the returned message. Rows
    // are a stride apart, which may be more than width * 4.
    EXPECT_EQ(vopplet::write_png(file, cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
                                 cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface)),
              "");
    // Closing writes out what stdio still buffers, so it must come before the file is read back or
    // measured, and its result can reveal a failed write.
    EXPECT_EQ(std::fclose(file), 0);
    WrittenPair pair{read_png(cairo_png), read_png(our_png), fs::file_size(cairo_png), fs::file_size(our_png)};
    std::ifstream in(our_png, std::ios::binary);
    // 8 bytes of signature, 8 of chunk length and type, 4 each for width and height and 1 for bit
    // depth put the colour type at offset 25.
    in.seekg(25);
    pair.our_colour_type = in.get();
    // Decoders differ in which damage they forgive; the file itself has to be sound.
    bool crcs_ok = false;
    const std::vector<std::string> chunks = png_chunks(our_png, crcs_ok);
    EXPECT_TRUE(crcs_ok);
    // A complete file has at least IHDR, one IDAT and IEND. This also catches the empty result for
    // a malformed file, for which the CRC flag alone may stay true.
    EXPECT_GE(chunks.size(), 3u);
    // The expectation above does not stop the function, and front and back are undefined on an
    // empty vector.
    if (!chunks.empty()) {
        EXPECT_EQ(chunks.front(), "IHDR");
        EXPECT_EQ(chunks.back(), "IEND");
        // Everything between the first and last chunk has to be IDAT, however many the data is
        // split into; an extra chunk of another type breaks the sum.
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "IDAT") + 2, static_cast<long>(chunks.size()));
    }
    return pair;
}

// Returns -1 when the sizes differ, so that a comparison with 0 fails and the loop never reads
// past the smaller image.
int differing_pixels(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height)
        return -1;
    int differ = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4)
        differ += !std::equal(a.rgba.begin() + i, a.rgba.begin() + i + 4, b.rgba.begin() + i);
    return differ;
}

TEST(PngWriter, EveryPremultipliedColourDecodesAsCairosWriterHasIt)
{
    // Pixel (x, y): alpha y and channels no larger, so that every valid premultiplied pair of
    // alpha and value occurs; the un-premultiplying's rounding is where a writer would drift from
    // cairo's.
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 256));
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) {
            // In row y, red takes each value from 0 to y as x runs from 0 to 255. Green runs the
            // other way and blue at half speed, so a mix-up of channels shows as well.
            const std::uint32_t r = std::min(x, y), g = std::min(255 - x, y), b = std::min(x / 2, y);
            // ARGB32 is a 32-bit word in the machine's byte order with alpha on top, so whole
            // words are stored instead of bytes. The operands are unsigned because y << 24 would
            // overflow a signed int from y = 128 on.
            reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = y << 24 | r << 16 | g << 8 | b;
        }
    // The pixels were written behind cairo's back, so it has to be told before it uses the surface
    // again.
    cairo_surface_mark_dirty(surface.get());
    TempDir dir;
    const WrittenPair pair = write_both(dir, surface.get());
    EXPECT_EQ(differing_pixels(pair.cairo, pair.ours), 0);
    EXPECT_EQ(pair.our_colour_type, 6) << "translucent pixels need RGBA";
    // (v * 255 + alpha / 2) / alpha: 1 at alpha 128 is 2, where rounding down would give 1.
    EXPECT_EQ(pair.ours.pixel(1, 128), (std::array<std::uint8_t, 4>{2, 255, 0, 128}));
}

// A continuous-tone drawing: gradients over a transparent background, a translucent overlay.
SurfacePtr gradient_drawing(bool opaque_background)
{
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 300));
    cairo_t* cr = cairo_create(surface.get());
    // Painting over an opaque background leaves alpha at 255 everywhere, however translucent the
    // gradients are.
    if (opaque_background) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    cairo_pattern_t* linear = cairo_pattern_create_linear(0, 0, 400, 300);
    cairo_pattern_add_color_stop_rgba(linear, 0, 0.9, 0.1, 0.2, 1);
    cairo_pattern_add_color_stop_rgba(linear, 1, 0.1, 0.3, 0.9, 0.6);
    cairo_set_source(cr, linear);
    cairo_arc(cr, 200, 150, 140, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_pattern_t* radial = cairo_pattern_create_radial(260, 120, 5, 260, 120, 120);
    cairo_pattern_add_color_stop_rgba(radial, 0, 1, 1, 0.6, 0.9);
    cairo_pattern_add_color_stop_rgba(radial, 1, 0, 0.5, 0.2, 0);
    cairo_set_source(cr, radial);
    // Beyond its outer circle the gradient continues with its last colour, whose alpha is 0, so
    // painting the whole surface changes nothing out there.
    cairo_paint(cr);
    // The context holds its own references to the patterns, so these calls only give up the
    // function's.
    cairo_pattern_destroy(linear);
    cairo_pattern_destroy(radial);
    cairo_destroy(cr);
    return surface;
}

// Flat artwork: solid shapes in three colours on a transparent background, drawn on 400 x 300 and
// scaled to the surface's size.
SurfacePtr flat_drawing(int width = 400, int height = 300)
{
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_t* cr = cairo_create(surface.get());
    // Divides by doubles because integer division would lose the fraction: 4000 / 300.0 is 13.33,
    // not 13. The transform also scales the line width and curves, so large surfaces show the same
    // artwork.
    cairo_scale(cr, width / 400.0, height / 300.0);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
    cairo_rectangle(cr, 40, 40, 200, 120);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.9, 0.7, 0.1);
    cairo_arc(cr, 260, 180, 90, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_set_line_width(cr, 12);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, 30, 270);
    cairo_curve_to(cr, 120, 90, 260, 290, 380, 40);
    cairo_stroke(cr);
    cairo_destroy(cr);
    return surface;
}

// Counts pixels that are neither fully clear nor opaque, the ones whose colour has to be
// un-premultiplied. The tests use it to prove that their fixtures contain enough of them.
int translucent_pixels(const Image& image)
{
    int count = 0;
    for (std::size_t i = 3; i < image.rgba.size(); i += 4)
        count += image.rgba[i] > 0 && image.rgba[i] < 255;
    return count;
}

TEST(PngWriter, GradientsOnTransparencyAreFilteredDecodeAsCairosAndAreNoLarger)
{
    SurfacePtr surface = gradient_drawing(false);
    TempDir dir;
    const WrittenPair pair = write_both(dir, surface.get());
    ASSERT_GT(translucent_pixels(pair.cairo), 10000) << "the fixture must exercise partial alpha";
    EXPECT_EQ(differing_pixels(pair.cairo, pair.ours), 0);
    // Equal pixels cannot show which filters were used, since each filter decodes to the same
    // image, so the choice is asked for directly on the same data.
    EXPECT_EQ(vopplet::choose_png_filters(cairo_image_surface_get_data(surface.get()), 400, 300,
                                          cairo_image_surface_get_stride(surface.get())),
              vopplet::PngFilters::adaptive);
    EXPECT_LE(pair.our_bytes, pair.cairo_bytes);
}

TEST(PngWriter, FlatArtworkIsUnfilteredDecodesAsCairosAndIsNoLarger)
{
    SurfacePtr surface = flat_drawing();
    TempDir dir;
    const WrittenPair pair = write_both(dir, surface.get());
    // The shapes are solid, so partial alpha occurs only along their edges; hence a far lower
    // bound than for the gradients.
    ASSERT_GT(translucent_pixels(pair.cairo), 100) << "antialiased edges";
    EXPECT_EQ(differing_pixels(pair.cairo, pair.ours), 0);
    EXPECT_EQ(vopplet::choose_png_filters(cairo_image_surface_get_data(surface.get()), 400, 300,
                                          cairo_image_surface_get_stride(surface.get())),
              vopplet::PngFilters::none);
    EXPECT_LE(pair.our_bytes, pair.cairo_bytes);
}

TEST(PngWriter, OpaqueImageIsWrittenAsRgbLikeCairosWriterDoes)
{
    SurfacePtr surface = gradient_drawing(true);
    TempDir dir;
    const WrittenPair pair = write_both(dir, surface.get());
    // Colour type 2 is RGB without alpha. The decoded pixels still report alpha 255, so the
    // comparison with cairo's file works as for RGBA.
    EXPECT_EQ(pair.our_colour_type, 2);
    EXPECT_EQ(differing_pixels(pair.cairo, pair.ours), 0);
    EXPECT_EQ(pair.ours.pixel(0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_LE(pair.our_bytes, pair.cairo_bytes);
}

// Images too large to compress in one piece are written another way; they have to decode alike too.
TEST(PngWriter, ImageOfSeventyMegabytesDecodesAsCairosAndIsNoLarger)
{
    // 4400 * 4000 pixels of 4 bytes are 70.4 million bytes.
    SurfacePtr surface = flat_drawing(4400, 4000);
    // When cairo cannot allocate a surface it returns one in an error state, not null, so the
    // status is what tells.
    ASSERT_EQ(cairo_surface_status(surface.get()), CAIRO_STATUS_SUCCESS);
    TempDir dir;
    const WrittenPair pair = write_both(dir, surface.get());
    EXPECT_EQ(pair.ours.width, 4400);
    EXPECT_EQ(differing_pixels(pair.cairo, pair.ours), 0);
    EXPECT_LE(pair.our_bytes, pair.cairo_bytes);
}

// librsvg reads no image outside the drawing's folder, a link inside that leads out included, which
// is why PNG and PDF need no reference check of their own (Inkscape's steps have one).
TEST(RenderReferences, ImagesOutsideTheFolderAreNotDrawnAndTheSameImageInsideIs)
{
    TempDir root;
    const fs::path folder = root / "art";
    fs::create_directories(folder);
    const fs::path secret = root / "secret.png";
    // The picture to refer to is made by the renderer itself. Its colour has three different
    // channels, so it cannot be mistaken for a default black or white.
    Drawing(put(root, "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>"
                      "<rect width='4' height='4' fill='#12ab34'/></svg>", "source.svg"))
        .write_png(secret, 1);
    // The same bytes inside the folder are the control: they show that a blank result for the
    // other references comes from their location, not from the picture.
    fs::copy_file(secret, folder / "copy.png");
    // A relative link target is resolved from the link's own folder, so this leads from art back
    // up to the picture in the root.
    fs::create_symlink("../secret.png", folder / "link.png");

    for (const auto& [href, drawn] : std::vector<std::pair<std::string, bool>>{
             {"copy.png", true}, {"link.png", false}, {"../secret.png", false}, {secret.string(), false},
             {"file://" + secret.string(), false}}) {
        SCOPED_TRACE(href);
        write_file(folder / "in.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>"
                                      "<image width='4' height='4' href='" + href + "'/></svg>");
        // A reference that is not followed is no error: the write has to succeed and leave the
        // image's area transparent. Input and output are overwritten in each round.
        Drawing(folder / "in.svg").write_png(root / "out.png", 1);
        const Image image = read_png(root / "out.png");
        using Pixel = std::array<std::uint8_t, 4>;
        // The image element fills the whole drawing, so one inner pixel decides between the
        // picture's colour and nothing drawn.
        const Pixel expected = drawn ? Pixel{0x12, 0xab, 0x34, 255} : Pixel{0, 0, 0, 0};
        EXPECT_EQ(image.pixel(1, 1), expected);
    }
}

}  // namespace
