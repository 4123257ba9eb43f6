// SPDX-License-Identifier: MIT
// The browser benchmark's comparison on hand-made PNGs: the tolerance's edge, premultiplication,
// sizes, and PNG layouts other than 8-bit RGBA (a browser's screenshot of an opaque page has no
// alpha).
#include "pixeldiff.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Pixel = std::vector<std::uint8_t>;  // RGBA, or RGB for an opaque PNG

// A width x height PNG of `fill`, with the pixel at (1, 2) `odd` when given.
std::vector<std::uint8_t> png(int width, int height, const Pixel& fill, const Pixel& odd = {})
{
    const std::size_t channels = fill.size();
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), fill.begin(), fill.end());
    if (!odd.empty())
        std::copy(odd.begin(), odd.end(), pixels.begin() + static_cast<std::ptrdiff_t>((2 * width + 1) * channels));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr));
    std::vector<std::uint8_t> bytes(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
    bytes.resize(size);
    return bytes;
}

pixeldiff::Image decoded(const std::vector<std::uint8_t>& bytes)
{
    std::string problem;
    pixeldiff::Image image = pixeldiff::decode_png(bytes.data(), bytes.size(), problem);
    EXPECT_TRUE(problem.empty()) << problem;
    return image;
}

struct Row {
    const char* what;
    Pixel fill_a, odd_a, fill_b, odd_b;
    std::size_t differing;  // of the 4 x 5 pixels
    std::size_t drawn;      // with some alpha in either
};

const Row rows[] = {
    {"identical", {10, 20, 30, 255}, {}, {10, 20, 30, 255}, {}, 0, 20},
    {"one pixel's red 25 off", {10, 20, 30, 255}, {}, {10, 20, 30, 255}, {35, 20, 30, 255}, 1, 20},
    {"one pixel's red 24 off", {10, 20, 30, 255}, {}, {10, 20, 30, 255}, {34, 20, 30, 255}, 0, 20},
    {"one pixel's alpha 25 off", {10, 20, 30, 255}, {}, {10, 20, 30, 255}, {10, 20, 30, 230}, 1, 20},
    {"one pixel's alpha 24 off", {10, 20, 30, 255}, {}, {10, 20, 30, 255}, {10, 20, 30, 231}, 0, 20},
    {"one pixel's blue 24 below", {10, 20, 130, 255}, {}, {10, 20, 130, 255}, {10, 20, 106, 255}, 0, 20},
    {"one pixel's blue 25 below", {10, 20, 130, 255}, {}, {10, 20, 130, 255}, {10, 20, 105, 255}, 1, 20},
    // Straight colours 200 apart under an alpha of 20 are 16 apart premultiplied: the same on screen.
    {"colour under low alpha", {250, 0, 0, 20}, {}, {50, 0, 0, 20}, {}, 0, 20},
    {"colour under full alpha", {250, 0, 0, 255}, {}, {50, 0, 0, 255}, {}, 20, 20},
    {"colour under no alpha", {255, 255, 255, 0}, {}, {0, 0, 0, 0}, {}, 0, 0},
    // One pixel drawn on an empty page, in one image only: all of what is drawn differs.
    {"one pixel on nothing", {0, 0, 0, 0}, {}, {0, 0, 0, 0}, {200, 0, 0, 200}, 1, 1},
    // An opaque screenshot without an alpha channel is read as alpha 255.
    {"RGB against opaque RGBA", {10, 20, 30}, {}, {10, 20, 30, 255}, {40, 20, 30, 255}, 1, 20},
};

TEST(PixelDiff, CountsPixelsBeyondTheToleranceInAnyPremultipliedChannel)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const pixeldiff::Image a = decoded(png(4, 5, row.fill_a, row.odd_a));
        const pixeldiff::Image b = decoded(png(4, 5, row.fill_b, row.odd_b));
        for (const auto& [first, second] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            const pixeldiff::Difference difference = pixeldiff::compare(*first, *second, 24);
            EXPECT_TRUE(difference.same_size);
            EXPECT_EQ(difference.pixels, 20u);
            EXPECT_EQ(difference.differing, row.differing);
            EXPECT_DOUBLE_EQ(difference.share(), static_cast<double>(row.differing) / 20);
            EXPECT_EQ(difference.drawn, row.drawn);
            EXPECT_DOUBLE_EQ(difference.drawn_share(),
                             row.drawn ? static_cast<double>(row.differing) / static_cast<double>(row.drawn) : 0.0);
        }
    }
}

TEST(PixelDiff, ImagesOfDifferentSizesAreNotCompared)
{
    const Pixel red{255, 0, 0, 255};
    for (const auto& [width, height] : {std::pair{5, 5}, std::pair{4, 4}, std::pair{5, 4}}) {
        const pixeldiff::Difference difference =
            pixeldiff::compare(decoded(png(4, 5, red)), decoded(png(width, height, red)));
        EXPECT_FALSE(difference.same_size) << width << " x " << height;
        EXPECT_EQ(difference.pixels, 0u);
        EXPECT_EQ(difference.share(), 0.0);
    }
}

// A screenshot one column and row larger than the drawing, cropped, compares with the drawing: the
// odd pixel at (1, 2) survives, the extra column and row go.
TEST(PixelDiff, CroppingKeepsTheTopLeft)
{
    const Pixel blue{0, 0, 255, 255}, odd{0, 255, 0, 255};
    const pixeldiff::Image large = decoded(png(5, 6, blue, odd));
    const pixeldiff::Image part = pixeldiff::cropped(large, 4, 5);
    ASSERT_EQ(part.width, 4);
    ASSERT_EQ(part.height, 5);
    EXPECT_EQ(pixeldiff::compare(part, decoded(png(4, 5, blue, odd))).differing, 0u);
    EXPECT_EQ(pixeldiff::compare(part, decoded(png(4, 5, blue))).differing, 1u);
    EXPECT_EQ(pixeldiff::cropped(large, 9, 9).width, 5);
}

TEST(PixelDiff, ABrokenPngSaysSo)
{
    std::vector<std::uint8_t> bytes = png(4, 5, {1, 2, 3, 255});
    for (const std::size_t keep : {std::size_t{0}, std::size_t{8}, bytes.size() / 2}) {
        std::string problem;
        const pixeldiff::Image image = pixeldiff::decode_png(bytes.data(), keep, problem);
        EXPECT_TRUE(image.rgba.empty()) << keep;
        EXPECT_FALSE(problem.empty()) << keep;
    }
}

}  // namespace
