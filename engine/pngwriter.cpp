// SPDX-License-Identifier: MIT
#include "pngwriter.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace vopplet {

namespace {

struct PngErrorState {
    char message[256] = "PNG encoder failed";
    int saved_errno = 0;
};

void on_png_error(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    // libpng's "Write Error" drops the reason of the failed fwrite; keep it for the caller.
    state->saved_errno = errno;
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The rounding is cairo's own (cairo-png.c), so that both files decode to the same pixels.
void unpremultiply_row(const std::uint32_t* in, std::uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x, out += 4) {
        const std::uint32_t pixel = in[x];
        const std::uint32_t alpha = pixel >> 24;
        if (alpha == 0) {
            std::memset(out, 0, 4);
            continue;
        }
        const std::uint32_t r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
        if (alpha == 255) {
            out[0] = static_cast<std::uint8_t>(r);
            out[1] = static_cast<std::uint8_t>(g);
            out[2] = static_cast<std::uint8_t>(b);
            out[3] = 255;
            continue;
        }
        out[0] = static_cast<std::uint8_t>((r * 255 + alpha / 2) / alpha);
        out[1] = static_cast<std::uint8_t>((g * 255 + alpha / 2) / alpha);
        out[2] = static_cast<std::uint8_t>((b * 255 + alpha / 2) / alpha);
        out[3] = static_cast<std::uint8_t>(alpha);
    }
}

void opaque_row(const std::uint32_t* in, std::uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x, out += 3) {
        const std::uint32_t pixel = in[x];
        out[0] = static_cast<std::uint8_t>(pixel >> 16);
        out[1] = static_cast<std::uint8_t>(pixel >> 8);
        out[2] = static_cast<std::uint8_t>(pixel);
    }
}

bool is_opaque(const std::uint8_t* argb, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(argb + static_cast<std::size_t>(y) * stride);
        std::uint32_t all = 0xff000000u;
        for (int x = 0; x < width; ++x)
            all &= row[x];
        if (all != 0xff000000u)
            return false;
    }
    return true;
}

// The rows of an image to encode: all of them, or (rows != nullptr) only those listed.
struct RowSet {
    const std::uint8_t* argb;
    int width;
    int stride;
    const int* rows;
    int count;
    const std::uint8_t* row(int i) const
    {
        return argb + static_cast<std::size_t>(rows ? rows[i] : i) * static_cast<std::size_t>(stride);
    }
};

void count_bytes(png_structp png, png_bytep, png_size_t length)
{
    *static_cast<std::size_t*>(png_get_io_ptr(png)) += length;
}

void no_flush(png_structp) {}

// Writes to `out`, or with out == nullptr only adds the encoded size to *counted.
// Kept free of objects with destructors: png_longjmp leaves this frame without unwinding it.
bool encode(std::FILE* out, std::size_t* counted, const RowSet& image, bool opaque, PngFilters filters,
            std::uint8_t* row, PngErrorState* state)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, on_png_error, on_png_warning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    if (out)
        png_init_io(png, out);
    else
        png_set_write_fn(png, counted, count_bytes, no_flush);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters == PngFilters::none ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.count), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int i = 0; i < image.count; ++i) {
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(image.row(i));
        if (opaque)
            opaque_row(pixels, row, image.width);
        else
            unpremultiply_row(pixels, row, image.width);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The trial: bands of rows spread over the image, about an eighth of it and at most 256 rows,
// encoded both ways. Bands rather than single rows, so that the sample keeps the vertical runs
// that decide between the two.
constexpr int band_rows = 8;
constexpr int max_bands = 32;
constexpr int sampled_fraction = 8;
// Below this many pixels the choice saves a few hundred bytes at most; not worth a trial.
constexpr long long min_trial_pixels = 4096;

std::vector<int> sample_rows(int height)
{
    const int bands = std::clamp(height / (band_rows * sampled_fraction), 1, max_bands);
    const int rows = std::min(band_rows, height);
    std::vector<int> sample;
    sample.reserve(static_cast<std::size_t>(bands) * rows);
    for (int b = 0; b < bands; ++b) {
        // Centred in its share of the image: the first rows of a drawing are often empty margin.
        const long long centre = (2LL * b + 1) * height / (2LL * bands);
        const int first = static_cast<int>(std::clamp<long long>(centre - rows / 2, 0, height - rows));
        for (int y = first; y < first + rows; ++y)
            sample.push_back(y);
    }
    return sample;
}

PngFilters choose(const std::uint8_t* argb, int width, int height, int stride, bool opaque, std::uint8_t* row,
                  PngErrorState* state)
{
    if (static_cast<long long>(width) * height < min_trial_pixels)
        return PngFilters::none;
    const std::vector<int> sample = sample_rows(height);
    const RowSet rows{argb, width, stride, sample.data(), static_cast<int>(sample.size())};
    std::size_t unfiltered = 0, adaptive = 0;
    if (!encode(nullptr, &unfiltered, rows, opaque, PngFilters::none, row, state) ||
        !encode(nullptr, &adaptive, rows, opaque, PngFilters::adaptive, row, state))
        return PngFilters::adaptive;
    // Unfiltered encodes about twice as fast, so adaptive filtering has to earn that back in size. On
    // 1,000 icons this margin gave up 0.4 % in size and saved a seventh of the encode time against
    // taking whichever sample came out smaller; on Inkscape's examples it cost under 0.1 %.
    return adaptive * 100 < unfiltered * 95 ? PngFilters::adaptive : PngFilters::none;
}

}  // namespace

std::string write_png(std::FILE* out, const std::uint8_t* argb, int width, int height, int stride)
{
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    PngErrorState state;
    const bool opaque = is_opaque(argb, width, height, stride);
    const PngFilters filters = choose(argb, width, height, stride, opaque, row.data(), &state);
    const RowSet all{argb, width, stride, nullptr, height};
    if (!encode(out, nullptr, all, opaque, filters, row.data(), &state)) {
        std::string message = state.message;
        errno = state.saved_errno;
        return message;
    }
    return {};
}

PngFilters choose_png_filters(const std::uint8_t* argb, int width, int height, int stride)
{
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    PngErrorState state;
    return choose(argb, width, height, stride, is_opaque(argb, width, height, stride), row.data(), &state);
}

}  // namespace vopplet
