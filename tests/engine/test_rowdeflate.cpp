// SPDX-License-Identifier: MIT
// The PNG data compressor, checked against zlib's own decoder, which is what libpng and the
// programs that open our PNGs decode with.
#include "rowdeflate.h"
#include "text.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>
#include <zlib.h>

#include <filesystem>
#include <memory>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes compress(const Bytes& in, std::size_t row_bytes, std::size_t pixel_bytes)
{
    Bytes out(vopplet::row_deflate_bound(in.size()));
    out.resize(vopplet::row_deflate(in.data(), in.size(), row_bytes, pixel_bytes, out.data()));
    return out;
}

// zlib's verdict on the stream, and what it decodes to.
struct Inflated {
    int status = Z_DATA_ERROR;
    Bytes data;
};

Inflated inflate_all(const Bytes& stream, std::size_t expected_size)
{
    Inflated result;
    // One byte of room to spare, so that a stream decoding to too much is caught.
    result.data.resize(expected_size + 1);
    uLongf size = static_cast<uLongf>(result.data.size());
    result.status = uncompress(result.data.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
    result.data.resize(size);
    return result;
}

// Rows of an image as PNG stores them unfiltered: a filter byte 0, then RGBA pixels. Shapes in a
// few colours on transparency, with antialiased edges: runs to the left and above, and edge pixels
// that repeat a row later one pixel over.
Bytes artwork_rows(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    const std::size_t row = static_cast<std::size_t>(width) * 4 + 1;
    Bytes rows(row * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = rows.data() + row * static_cast<std::size_t>(y) + 1;
        const int left = width / 4 + static_cast<int>(random() % 5), right = 3 * width / 4 - y % 7;
        for (int x = 0; x < width; ++x, p += 4) {
            if (x < left || x > right)
                continue;
            const bool edge = x == left || x == right;
            p[0] = static_cast<std::uint8_t>(y < height / 2 ? 30 : 200);
            p[1] = 90;
            p[2] = static_cast<std::uint8_t>(edge ? random() : 140);
            p[3] = static_cast<std::uint8_t>(edge ? 1 + random() % 254 : 255);
        }
    }
    return rows;
}

Bytes random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Bytes whose frequencies grow like Fibonacci numbers, in random order: their optimal Huffman
// code is far deeper than the 15 bits deflate allows, so the lengths have to be limited.
Bytes skewed_bytes(unsigned seed)
{
    Bytes bytes;
    std::uint32_t a = 1, b = 1;
    for (int symbol = 0; symbol < 26; ++symbol) {
        bytes.insert(bytes.end(), a, static_cast<std::uint8_t>(symbol * 7));
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(bytes.begin(), bytes.end(), std::mt19937(seed));
    return bytes;
}

struct Case {
    std::string name;
    Bytes data;
    std::size_t row_bytes;
    std::size_t pixel_bytes;
};

class RowDeflate : public ::testing::TestWithParam<Case> {};

TEST_P(RowDeflate, ZlibDecodesTheStreamToTheInputAndNothingGrowsBeyondItsBound)
{
    const Case& c = GetParam();
    const Bytes stream = compress(c.data, c.row_bytes, c.pixel_bytes);
    ASSERT_LE(stream.size(), vopplet::row_deflate_bound(c.data.size()));
    const Inflated back = inflate_all(stream, c.data.size());
    ASSERT_EQ(back.status, Z_OK) << "zlib refused the stream";
    EXPECT_TRUE(back.data == c.data);
}

std::vector<Case> cases()
{
    std::vector<Case> all{
        {"empty", {}, 1, 4},
        {"one_byte", {42}, 1, 4},
        {"three_bytes", {0, 0, 0}, 3, 3},
        {"zeros_over_many_blocks", Bytes(std::size_t{3} << 20, 0), 641, 4},
        {"random_is_stored", random_bytes(300000, 1), 1201, 4},
        {"huffman_lengths_limited", skewed_bytes(2), 4097, 4},
        {"icon", artwork_rows(160, 160, 3), 641, 4},
        {"rgb_rows", artwork_rows(99, 50, 4), 397, 3},
        // Rows longer than deflate's 32 KiB window: only the left pixel and the hash are in reach.
        {"rows_wider_than_the_window", artwork_rows(9000, 40, 5), 36001, 4},
        {"artwork_over_many_blocks", artwork_rows(1500, 900, 6), 6001, 4},
    };
    // Random images of random shapes: small widths put the row distances next to the pixel's.
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) {
        const int width = 1 + static_cast<int>(random() % 300), height = 1 + static_cast<int>(random() % 60);
        all.push_back({"random_shape_" + std::to_string(i), artwork_rows(width, height, random()),
                       static_cast<std::size_t>(width) * 4 + 1, 4});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Inputs, RowDeflate, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(RowDeflateTables, StreamDoesNotDependOnWhatThisThreadCompressedBefore)
{
    // The match finder's tables live on between calls, uncleared.
    const Bytes before = artwork_rows(400, 300, 8), image = artwork_rows(160, 160, 9);
    Bytes fresh;
    std::thread([&] { fresh = compress(image, 641, 4); }).join();
    compress(before, 1601, 4);
    compress(image, 641, 4);
    compress(before, 1601, 4);
    EXPECT_TRUE(compress(image, 641, 4) == fresh);
}

TEST(RowDeflateSize, ArtworkComesOutSmallerThanZlibsDefaultLevel)
{
    // What cairo's writer gets from zlib at its default level on the same rows.
    const Bytes rows = artwork_rows(320, 320, 10);
    uLongf zlib_size = compressBound(static_cast<uLong>(rows.size()));
    Bytes zlib_stream(zlib_size);
    ASSERT_EQ(compress2(zlib_stream.data(), &zlib_size, rows.data(), static_cast<uLong>(rows.size()), Z_DEFAULT_COMPRESSION),
              Z_OK);
    EXPECT_LT(compress(rows, 1281, 4).size(), zlib_size);
}

// Real renders: Inkscape's own example drawings (gradients, filters, text, meshes) drawn by the
// renderer the program uses, as the rows the PNG writer hands the encoder.
Bytes rendered_rows(const std::filesystem::path& svg, std::size_t& row_bytes)
{
    GError* error = nullptr;
    std::unique_ptr<RsvgHandle, decltype(&g_object_unref)> handle(
        rsvg_handle_new_from_file(vopplet::path_utf8(svg).c_str(), &error), &g_object_unref);
    if (!handle) {
        g_clear_error(&error);
        return {};
    }
    rsvg_handle_set_dpi(handle.get(), 96);
    gdouble width = 0, height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height) || width < 1 || height < 1)
        return {};
    // Large enough for the artwork's detail, small enough to keep the test quick.
    const double scale = std::min(1.0, 400.0 / std::max(width, height));
    const int w = std::max(1, static_cast<int>(width * scale)), h = std::max(1, static_cast<int>(height * scale));
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), &cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), &cairo_destroy);
    cairo_scale(cr.get(), scale, scale);
    const RsvgRectangle viewport{0, 0, width, height};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) {
        g_clear_error(&error);
        return {};
    }
    cairo_surface_flush(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const std::uint8_t* pixels = cairo_image_surface_get_data(surface.get());
    row_bytes = static_cast<std::size_t>(w) * 4 + 1;
    Bytes rows;
    rows.reserve(row_bytes * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), pixels + static_cast<std::ptrdiff_t>(y) * stride,
                    pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(w) * 4);
    }
    return rows;
}

TEST(RowDeflateRealRenders, InkscapesExamplesRoundTripThroughZlib)
{
    const std::filesystem::path examples = "/usr/share/inkscape/examples";
    std::error_code error;
    if (!std::filesystem::is_directory(examples, error))
        GTEST_SKIP() << "Inkscape's examples are not installed (" << examples << ")";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(examples)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".svg" && extension != ".svgz")
            continue;
        std::size_t row_bytes = 0;
        const Bytes rows = rendered_rows(entry.path(), row_bytes);
        if (rows.empty())
            continue;
        const Bytes stream = compress(rows, row_bytes, 4);
        const Inflated back = inflate_all(stream, rows.size());
        ASSERT_EQ(back.status, Z_OK) << entry.path();
        EXPECT_TRUE(back.data == rows) << entry.path();
        EXPECT_LT(stream.size(), rows.size()) << entry.path();
        ++checked;
    }
    EXPECT_GE(checked, 10) << "too few of the examples rendered to say anything";
}

}  // namespace
