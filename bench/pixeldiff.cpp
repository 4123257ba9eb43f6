// SPDX-License-Identifier: MIT
#include "pixeldiff.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace pixeldiff {

namespace {

// libpng's simplified reader keeps its state in the image until png_image_free.
struct PngImage {
    // libpng requires the structure to be zeroed and its version set before the first read call.
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    // A copy would share libpng's internal state, and both destructors would free it.
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

// Adding 127 rounds to the nearest value instead of down: channel 3 under alpha 128 is 384 / 255,
// about 1.5, and gives 2. Alpha 255 leaves the channel as it is.
int premultiplied(int channel, int alpha)
{
    return (channel * alpha + 127) / 255;
}

}  // namespace

Image decode_png(const std::uint8_t* data, std::size_t size, std::string& problem)
{
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, data, size)) {
        problem = std::string("not a PNG libpng reads: ") + png.image.message;
        return {};
    }
    // Has to be set between the two read calls: PNG_IMAGE_SIZE depends on it, and the second call
    // converts to it.
    png.image.format = PNG_FORMAT_RGBA;
    Image decoded;
    decoded.width = static_cast<int>(png.image.width);
    decoded.height = static_cast<int>(png.image.height);
    decoded.rgba.resize(PNG_IMAGE_SIZE(png.image));
    if (!png_image_finish_read(&png.image, nullptr, decoded.rgba.data(), 0, nullptr)) {
        problem = std::string("cannot decode the PNG: ") + png.image.message;
        return {};
    }
    return decoded;
}

Image read_png(const std::string& path, std::string& problem)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "cannot open " + path;
        return {};
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return decode_png(bytes.data(), bytes.size(), problem);
}

Image cropped(const Image& image, int width, int height)
{
    // Returns the image whole only if neither side needs cutting. Otherwise each side is clamped
    // by itself: 100x50 cut to 200x20 gives 100x20.
    if (width >= image.width && height >= image.height)
        return image;
    Image part;
    part.width = std::min(width, image.width);
    part.height = std::min(height, image.height);
    const auto row_bytes = static_cast<std::size_t>(part.width) * 4;
    for (int y = 0; y < part.height; ++y) {
        // Steps by the source's full width while copying only the part's, which drops the
        // right-hand pixels of each row.
        const auto start = image.rgba.begin() + static_cast<std::ptrdiff_t>(y) * image.width * 4;
        part.rgba.insert(part.rgba.end(), start, start + static_cast<std::ptrdiff_t>(row_bytes));
    }
    return part;
}

Difference compare(const Image& a, const Image& b, int tolerance)
{
    Difference result;
    result.same_size = a.width == b.width && a.height == b.height;
    // All counts stay 0, so share() is 0 as well; callers must check same_size before reading that
    // as a match.
    if (!result.same_size)
        return result;
    result.pixels = static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height);
    for (std::size_t i = 0; i < result.pixels; ++i) {
        const std::uint8_t* p = &a.rgba[4 * i];
        const std::uint8_t* q = &b.rgba[4 * i];
        bool differs = std::abs(p[3] - q[3]) > tolerance;
        // Red 255 against 0 under alpha 10 becomes 10 against 0, within a tolerance of 24, so the
        // pixel counts as equal.
        for (int c = 0; c < 3 && !differs; ++c)
            differs = std::abs(premultiplied(p[c], p[3]) - premultiplied(q[c], q[3])) > tolerance;
        result.differing += differs;
        // Two fully transparent pixels premultiply to 0 whatever their colour, so with a tolerance
        // of 0 or more a differing pixel is also a drawn one and drawn_share() stays at most 1.
        result.drawn += p[3] != 0 || q[3] != 0;
    }
    return result;
}

}  // namespace pixeldiff
