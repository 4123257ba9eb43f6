// SPDX-License-Identifier: MIT
// Which roots have a width and height whose size in pixels follows the dpi: the Windows renderer
// (libvips, at 72 dpi) scales those by 96/72 to the size this program gives drawings. Every case
// is checked against librsvg itself, measuring the drawing at 72 and at 96 dpi.
#include "svgroot.h"

#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <string>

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

}  // namespace
