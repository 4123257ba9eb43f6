#include "pngwriter.h"

#include <png.h>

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

bool is_flat_artwork(const std::uint8_t* argb, int width, int height, int stride)
{
    std::size_t same = 0;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(argb + static_cast<std::size_t>(y) * stride);
        for (int x = 1; x < width; ++x)
            same += row[x] == row[x - 1];
    }
    const std::size_t pairs = static_cast<std::size_t>(height) * (width > 1 ? width - 1 : 0);
    return pairs == 0 || same * 10 >= pairs * 8;
}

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

// Kept free of objects with destructors: png_longjmp leaves this frame without unwinding it.
bool encode(std::FILE* out, const std::uint8_t* argb, int width, int height, int stride,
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
    png_init_io(png, out);
    if (is_flat_artwork(argb, width, height, stride)) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level(png, 3);
    } else {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_set_compression_level(png, 6);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        unpremultiply_row(reinterpret_cast<const std::uint32_t*>(argb + static_cast<std::size_t>(y) * stride),
                          row, width);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::string write_png(std::FILE* out, const std::uint8_t* argb, int width, int height, int stride)
{
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    PngErrorState state;
    if (!encode(out, argb, width, height, stride, row.data(), &state)) {
        std::string message = state.message;
        errno = state.saved_errno;
        return message;
    }
    return {};
}

}  // namespace vopplet
