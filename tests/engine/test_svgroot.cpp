// SPDX-License-Identifier: MIT
// What the Windows renderer (libvips) reads of a drawing's root: which width and height have a
// size in pixels that follows the dpi (libvips takes 72, this program 96), the drawing's size by
// this program's rule, the root fitted to libvips's whole pixels and the mark that makes libvips
// measure what is drawn from the origin. Every case is checked against librsvg itself.
#include "svgroot.h"

#include "renderbackend.h"
#include "testsupport.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::string svg;
};

std::string root(const std::string& attributes, const std::string& before = "")
{
    return before + "<svg xmlns='http://www.w3.org/2000/svg' " + attributes + "><rect width='5' height='5'/></svg>";
}

const Case cases[] = {
    {"px", root("width='20px' height='10px'")},
    {"no_unit", root("width='20' height='10'")},
    {"mm", root("width='20mm' height='10mm'")},
    {"cm", root("width='2cm' height='1cm'")},
    {"in", root("width='2in' height='1in'")},
    {"pt", root("width='20pt' height='10pt'")},
    {"pc", root("width='2pc' height='1pc'")},
    {"em", root("width='2em' height='1em'")},
    {"ex", root("width='2ex' height='1ex'")},
    {"exponent_in_px", root("width='2e1' height='1E1'")},
    {"exponent_then_mm", root("width='2e1mm' height='1e1mm'")},
    {"width_mm_height_px", root("width='20mm' height='10'")},
    {"spaces_and_double_quotes", root("width = \"20mm\"  height=\"10mm\"")},
    {"declaration_comment_and_doctype",
     root("width='20mm' height='10mm'",
          "\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- <svg width='1'> -->\n"
          "<!DOCTYPE svg [ <!ENTITY e \"<svg width='3'>\"> ]>\n")},
    {"viewbox_only", root("viewBox='0 0 20 10'")},
    {"prefixed_root", "<s:svg xmlns:s='http://www.w3.org/2000/svg' width='20mm' height='10mm'><s:rect width='5' height='5'/></s:svg>"},
    {"a_later_element_has_mm", root("width='20' height='10'") + "<!-- <svg width='9mm'> -->"},
};

class RootLengths : public testing::TestWithParam<Case> {};

// The width and height librsvg gives at a dpi, or false when it gives none of its own.
bool intrinsic(const std::string& svg, double dpi, double& width, double& height)
{
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return false;
    }
    rsvg_handle_set_dpi(handle, dpi);
    const bool has = rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height);
    g_object_unref(handle);
    return has;
}

TEST_P(RootLengths, AbsoluteExactlyWhereLibrsvgSizesByTheDpi)
{
    const std::string& svg = GetParam().svg;
    const vopplet::RootLengths lengths = vopplet::root_lengths(svg);
    double width72 = 0, height72 = 0, width96 = 0, height96 = 0;
    if (!intrinsic(svg, 72, width72, height72) || !intrinsic(svg, 96, width96, height96)) {
        // No size of its own: libvips and librsvg both take the viewBox, which has no unit.
        EXPECT_FALSE(lengths.width_absolute);
        EXPECT_FALSE(lengths.height_absolute);
        return;
    }
    EXPECT_EQ(lengths.width_absolute, width96 != width72) << width72 << " at 72 dpi, " << width96 << " at 96";
    EXPECT_EQ(lengths.height_absolute, height96 != height72) << height72 << " at 72 dpi, " << height96 << " at 96";
    if (lengths.width_absolute) {
        EXPECT_DOUBLE_EQ(width96, width72 * 96 / 72);
    }
}

// Written in pixels, the root keeps librsvg's size at 96 dpi, and that size no longer follows the dpi.
TEST_P(RootLengths, InPixelsKeepsTheSizeAt96Dpi)
{
    const std::string& svg = GetParam().svg;
    const std::string rewritten = vopplet::root_lengths_in_pixels(svg);
    double width = 0, height = 0, new_width = 0, new_height = 0, width72 = 0, height72 = 0;
    const bool has = intrinsic(svg, 96, width, height);
    ASSERT_EQ(intrinsic(rewritten, 96, new_width, new_height), has) << rewritten;
    if (!has)
        return;
    // librsvg reads lengths in single precision.
    EXPECT_NEAR(new_width, width, 1e-5 * width) << rewritten;
    EXPECT_NEAR(new_height, height, 1e-5 * height) << rewritten;
    ASSERT_TRUE(intrinsic(rewritten, 72, width72, height72));
    EXPECT_EQ(width72, new_width) << rewritten;
    EXPECT_EQ(height72, new_height) << rewritten;
    const vopplet::RootLengths lengths = vopplet::root_lengths(rewritten);
    EXPECT_FALSE(lengths.width_absolute || lengths.height_absolute) << rewritten;
}

INSTANTIATE_TEST_SUITE_P(Cases, RootLengths, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RootLengthsUnreadable, CountAsPixels)
{
    for (const char* svg : {"", "no markup", "<?xml version='1.0'?>", "<!-- unterminated", "<svg width='20mm",
                            "<svg width=20mm height=10mm/>", "<svg width='&w;' height='10%'/>"}) {
        const vopplet::RootLengths lengths = vopplet::root_lengths(svg);
        EXPECT_FALSE(lengths.width_absolute) << svg;
        EXPECT_FALSE(lengths.height_absolute) << svg;
    }
}

// ---- A drawing fitted to libvips's whole pixels ----

// libvips draws a drawing into a viewport of its size times the scale rounded to whole pixels,
// which librsvg fills by stretching the drawing. The drawing fitted to the program's pixels, drawn
// that way, must come out as the program draws the original: scaled by cairo, into the viewport of
// its own size.
struct FitCase {
    const char* name;
    std::string root_attributes;
    double width, height;                 // the drawing's size as the program gives it
    double user_x, user_y, user_w, user_h;  // the user space its stripes cover
    double factor;
    bool stretched;  // whether libvips's way, unfitted, moves its pixels
};

const FitCase fit_cases[] = {
    {"no_viewbox", "width='100.3' height='50.7'", 100.3, 50.7, 0, 0, 100.3, 50.7, 4, true},
    {"viewbox_meet_with_slack", "width='31' height='20.3' viewBox='0 0 300 200'", 31, 20.3, 0, 0, 300, 200, 3, true},
    {"viewbox_xmidymax_slice", "width='40.5' height='30.25' viewBox='-10,5 100 100' preserveAspectRatio='xMidYMax slice'",
     40.5, 30.25, -10, 5, 100, 100, 2.5, true},
    {"aspect_none", "width='33.3' height='44.4' viewBox='0 0 10 10' preserveAspectRatio=' none '", 33.3, 44.4, 0, 0, 10,
     10, 3, true},
    {"viewbox_only", "viewBox='2 3 24.3 17.9'", 24.3, 17.9, 2, 3, 24.3, 17.9, 4, true},
    {"whole_pixels", "width='24' height='24' viewBox='0 0 24 24'", 24, 24, 0, 0, 24, 24, 4, false},
};

std::string striped(const FitCase& c)
{
    // Stripes two pixels apart at the factor: a drawing moved by a fraction of a pixel shows it.
    std::string body;
    const double step_x = c.user_w * 2 / (c.width * c.factor), step_y = c.user_h * 2 / (c.height * c.factor);
    for (double x = c.user_x; x < c.user_x + c.user_w; x += step_x)
        body += "<rect x='" + std::to_string(x) + "' y='" + std::to_string(c.user_y) + "' width='" +
                std::to_string(step_x / 2) + "' height='" + std::to_string(c.user_h / 2) + "'/>";
    for (double y = c.user_y + c.user_h / 2; y < c.user_y + c.user_h; y += step_y)
        body += "<rect x='" + std::to_string(c.user_x) + "' y='" + std::to_string(y) + "' width='" +
                std::to_string(c.user_w) + "' height='" + std::to_string(step_y / 2) + "'/>";
    return "<?xml version='1.0'?>\n<svg xmlns='http://www.w3.org/2000/svg' " + c.root_attributes + ">" + body + "</svg>";
}

// ARGB32 pixels of svg drawn into width x height: scaled by cairo into the viewport, or not.
std::vector<std::uint32_t> drawn(const std::string& svg, int width, int height, double cairo_factor,
                                 double viewport_width, double viewport_height)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return pixels;
    }
    rsvg_handle_set_dpi(handle, 96);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                   CAIRO_FORMAT_ARGB32, width, height, 4 * width);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, cairo_factor, cairo_factor);
    const RsvgRectangle viewport{0, 0, viewport_width, viewport_height};
    EXPECT_TRUE(rsvg_handle_render_document(handle, cr, &viewport, &error)) << (error ? error->message : "");
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return pixels;
}

// The pixels within the drawing's size at the factor that differ by more than 24 in a channel.
int pixels_off(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int stride, int columns,
               int rows)
{
    int off = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const std::uint32_t p = a[static_cast<std::size_t>(y) * stride + x], q = b[static_cast<std::size_t>(y) * stride + x];
            for (int shift = 0; shift < 32; shift += 8)
                if (std::abs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff)) > 24) {
                    ++off;
                    break;
                }
        }
    return off;
}

void PrintTo(const FitCase& c, std::ostream* os)
{
    *os << c.name;
}

class FittedRoot : public testing::TestWithParam<FitCase> {};

TEST_P(FittedRoot, DrawnLikeLibvipsComesOutAsTheProgramDrawsIt)
{
    const FitCase& c = GetParam();
    const std::string svg = striped(c);
    // The program's pixels: its size times the factor, rounded up.
    const int width = int(std::ceil(c.width * c.factor - 1e-6)), height = int(std::ceil(c.height * c.factor - 1e-6));
    const std::vector<std::uint32_t> program = drawn(svg, width, height, c.factor, c.width, c.height);
    const std::string fitted = vopplet::root_fitted_to_pixels(svg, c.width, c.height, c.factor, width, height);
    // libvips's way: no scale of its own, the viewport its whole pixels.
    const std::vector<std::uint32_t> libvips_way = drawn(fitted, width, height, 1, width, height);
    // The last, partly covered row and column show what lies past the drawing's size there.
    const int columns = int(std::floor(c.width * c.factor)), rows = int(std::floor(c.height * c.factor));
    EXPECT_EQ(pixels_off(program, libvips_way, width, columns, rows), 0) << fitted.substr(0, 300);

    // Without the fitting the stripes move, which is what the fitting is for.
    const std::vector<std::uint32_t> unfitted = drawn(svg, width, height, 1, width, height);
    const int moved = pixels_off(program, unfitted, width, columns, rows);
    if (c.stretched) {
        EXPECT_GT(moved, columns * rows / 100);
    } else {
        EXPECT_EQ(moved, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FittedRoot, testing::ValuesIn(fit_cases),
                         [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(FittedRootUnreadable, LeftAsItIs)
{
    for (const char* svg : {"", "no markup", "<svg viewBox='0 0 0 10' width='5'/>", "<svg viewBox='0 0 a b'/>",
                            "<svg viewBox='0 0 10' width='5'/>"}) {
        EXPECT_EQ(vopplet::root_fitted_to_pixels(svg, 10.5, 10.5, 2, 21, 21), svg);
    }
    // Only the root's own attributes are written anew: a later element and a prefixed one keep theirs.
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' xlink:width='7' width='10.5' height='10.5'>"
                            "<svg width='3' viewBox='0 0 1 1'/></svg>";
    const std::string fitted = vopplet::root_fitted_to_pixels(svg, 10.5, 10.5, 2, 21, 21);
    EXPECT_NE(fitted.find("xlink:width='7'"), std::string::npos) << fitted;
    EXPECT_NE(fitted.find("<svg width='3' viewBox='0 0 1 1'/>"), std::string::npos) << fitted;
    EXPECT_EQ(fitted.find("width='10.5'"), std::string::npos) << fitted;
}

// ---- The drawing's size, read from its root ----

// libvips sizes some drawings otherwise than this program does (a length not a whole 256th of a
// pixel, one length without a viewBox), so the Windows renderer takes the size from the root by the
// program's rule. Each case must come out exactly as the Linux build sizes it through librsvg.
struct SizeCase {
    const char* name;
    std::string attributes;
    bool readable;  // false: the reading may give up (the Windows renderer then takes libvips's size)
};

// Drawn from (10, 10) on, with a stroke past its rectangle: its extent from the origin is
// (62.3, 87.7), its ink's size (44.3, 79.7).
std::string sized(const SizeCase& c)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' " + c.attributes +
           "><rect x='12' y='10' width='48.3' height='75.7' fill='red' stroke='blue' stroke-width='4'/></svg>";
}

const SizeCase size_cases[] = {
    {"both_px", "width='30' height='20px'", true},
    {"fractions_of_a_256th", "width='12.001' height='7.3'", true},
    {"both_and_a_viewbox", "width='30' height='20' viewBox='0 0 10 10'", true},
    {"width_and_viewbox", "width='50' viewBox='0 0 200 100'", true},
    {"height_and_viewbox", "height='50.5' viewBox='0 0 200 100'", true},
    {"percent_width_length_height_viewbox", "width='100%' height='50' viewBox='0 0 200 100'", true},
    {"length_width_percent_height_viewbox", "width='50' height='60%' viewBox='0 0 200 100'", true},
    {"both_percent_viewbox", "width='100%' height='100%' viewBox='0 0 200 100'", true},
    {"viewbox_only", "viewBox='-5,3 24.5 17.25'", true},
    {"mm_width_and_viewbox", "width='50mm' viewBox='0 0 200 100'", true},
    {"inches_and_picas", "width='2in' height='3pc'", true},
    {"em_and_ex", "width='2em' height='3ex'", true},
    {"exponent_centimetres_spaces_points", "width='1e1cm' height=' 12.5pt '", true},
    {"plus_sign_and_leading_point", "width='+20' height='.5e2'", true},
    {"width_without_viewbox", "width='50'", true},
    {"height_in_points_without_viewbox", "height='30pt'", true},
    {"percentages_without_viewbox", "width='100%' height='50%'", true},
    {"nothing", "", true},
    {"upper_case_unit", "width='20MM' height='10'", false},
    {"negative_width", "width='-20' height='10' viewBox='0 0 2 1'", false},
    {"unknown_unit", "width='20q' height='10'", false},
    {"zero_width_viewbox", "width='20' viewBox='0 0 0 10'", false},
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

// The extent of what librsvg draws, from the origin, as the Linux build measures it.
vopplet::DrawingSize librsvg_extent(const std::string& svg)
{
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    rsvg_handle_set_dpi(handle, 96);
    const RsvgRectangle big{0, 0, 1e6, 1e6};
    RsvgRectangle ink, logical;
    EXPECT_TRUE(rsvg_handle_get_geometry_for_layer(handle, nullptr, &big, &ink, &logical, &error));
    g_object_unref(handle);
    return {ink.x + ink.width, ink.y + ink.height};
}

class RootSize : public testing::TestWithParam<SizeCase> {};

TEST_P(RootSize, IsTheLinuxBuildsSize)
{
    const SizeCase& c = GetParam();
    const std::string svg = sized(c);
    testsupport::TempDir dir;
    testsupport::write_file(dir / "drawing.svg", svg);
    const vopplet::DrawingSize linux_size = vopplet::open_document(dir / "drawing.svg")->size();
    bool measured = false;
    const std::optional<vopplet::DrawingSize> size = vopplet::root_size(svg, [&] {
        measured = true;
        return librsvg_extent(svg);
    });
    if (c.readable) {
        ASSERT_TRUE(size.has_value()) << svg;
    } else if (!size) {
        return;
    }
    EXPECT_EQ(size->width, linux_size.width) << svg;
    EXPECT_EQ(size->height, linux_size.height) << svg;
    // What is drawn is measured only where the root leaves a side to it.
    const bool leaves_a_side = c.attributes.find("viewBox") == std::string::npos &&
                               !(c.attributes.find("width='") != std::string::npos &&
                                 c.attributes.find("height='") != std::string::npos &&
                                 c.attributes.find('%') == std::string::npos);
    EXPECT_EQ(measured, leaves_a_side) << svg;
}

INSTANTIATE_TEST_SUITE_P(Cases, RootSize, testing::ValuesIn(size_cases),
                         [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(RootSizeUnreadable, GivesNothing)
{
    const auto never = []() -> vopplet::DrawingSize {
        ADD_FAILURE() << "measured";
        return {};
    };
    for (const char* svg : {"", "no markup", "<svg width='&w;' height='10'/>", "<svg width='10' viewBox='0 0 a b'/>",
                            "<svg width='10' height='1e999'/>"}) {
        EXPECT_FALSE(vopplet::root_size(svg, never).has_value()) << svg;
    }
}

// libvips measures a drawing without a size of its own from wherever its ink starts; with the mark
// the ink starts at the mark, so that its extent from the origin is the ink's size less the offset.
TEST(CornerMark, MakesTheInkStartAtTheMark)
{
    const std::string drawings[] = {
        // drawn from (10, 10) on, with a stroke
        sized({"nothing", "", true}),
        // up and left of the origin, in a root whose content is prefixed
        "<s:svg xmlns:s='http://www.w3.org/2000/svg'><s:rect x='-7' y='-3.5' width='30' height='20'/></s:svg>",
        // a root that paints nothing and a style sheet that hides every rect: the drawing's circle
        // is what is drawn, and the mark still counts
        "<svg xmlns='http://www.w3.org/2000/svg' fill='none' stroke='none'>"
        "<style>rect { display: none; visibility: hidden }</style>"
        "<circle cx='40' cy='30' r='10' fill='green'/></svg>",
    };
    const double offset = 101;
    for (const std::string& svg : drawings) {
        const std::string marked = vopplet::root_with_corner_mark(svg, offset);
        ASSERT_FALSE(marked.empty()) << svg;
        const vopplet::DrawingSize extent = librsvg_extent(svg), marked_extent = librsvg_extent(marked);
        // The marked ink runs from (-offset, -offset) to where the drawing's own ends.
        GError* error = nullptr;
        RsvgHandle* handle =
            rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(marked.data()), marked.size(), &error);
        ASSERT_NE(handle, nullptr) << marked;
        const RsvgRectangle big{0, 0, 1e6, 1e6};
        RsvgRectangle ink, logical;
        ASSERT_TRUE(rsvg_handle_get_geometry_for_layer(handle, nullptr, &big, &ink, &logical, &error));
        g_object_unref(handle);
        EXPECT_EQ(ink.x, -offset) << marked;
        EXPECT_EQ(ink.y, -offset) << marked;
        EXPECT_EQ(marked_extent.width, extent.width) << marked;
        EXPECT_EQ(marked_extent.height, extent.height) << marked;
    }
    for (const char* svg : {"", "<svg xmlns='http://www.w3.org/2000/svg'/>", "<svg xmlns='http://www.w3.org/2000/svg'"})
        EXPECT_EQ(vopplet::root_with_corner_mark(svg, offset), "") << svg;
}

}  // namespace
