// SPDX-License-Identifier: MIT
#include "jpegwriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace vopplet {

namespace {

struct JpegErrorState {
    jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "JPEG encoder failed";
    int saved_errno = 0;
};

void on_jpeg_error(j_common_ptr info)
{
    auto* state = reinterpret_cast<JpegErrorState*>(info->err);
    // The stdio destination's "Output file write error" drops the reason of the failed fwrite.
    state->saved_errno = errno;
    (*info->err->format_message)(info, state->message);
    std::longjmp(state->jump, 1);
}

void on_jpeg_message(j_common_ptr, int) {}

// One row of premultiplied ARGB laid on the background: each channel plus the background's share
// of what the pixel leaves uncovered, rounded to nearest.
void flatten_row(const std::uint32_t* in, std::uint8_t* out, int width, Rgb background)
{
    for (int x = 0; x < width; ++x, out += 3) {
        const std::uint32_t pixel = in[x];
        const std::uint32_t uncovered = 255 - (pixel >> 24);
        const std::uint32_t r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
        if (uncovered == 0) {
            out[0] = static_cast<std::uint8_t>(r);
            out[1] = static_cast<std::uint8_t>(g);
            out[2] = static_cast<std::uint8_t>(b);
            continue;
        }
        out[0] = static_cast<std::uint8_t>((r * 255 + background.red * uncovered + 127) / 255);
        out[1] = static_cast<std::uint8_t>((g * 255 + background.green * uncovered + 127) / 255);
        out[2] = static_cast<std::uint8_t>((b * 255 + background.blue * uncovered + 127) / 255);
    }
}

// Kept free of objects with destructors: longjmp leaves this frame without unwinding it.
bool encode(std::FILE* out, const std::uint8_t* argb, int width, int height, int stride, const JpegOptions& options,
            std::uint8_t* row, JpegErrorState* state)
{
    jpeg_compress_struct info;
    info.err = jpeg_std_error(&state->manager);
    state->manager.error_exit = on_jpeg_error;
    state->manager.emit_message = on_jpeg_message;
    if (setjmp(state->jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(options.quality, 1, 100), TRUE);
    // jpeg_set_defaults halves the colour both ways (4:2:0).
    if (options.quality >= full_colour_quality)
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    jpeg_simple_progression(&info);
    info.write_JFIF_header = TRUE;
    info.density_unit = 1;  // dots per inch
    info.X_density = info.Y_density = jfif_density(options.ppi);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < height; ++y) {
        flatten_row(reinterpret_cast<const std::uint32_t*>(argb + static_cast<std::size_t>(y) * stride), row, width,
                    options.background);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::uint16_t jfif_density(double ppi)
{
    if (!(ppi >= 1))
        return 1;
    return static_cast<std::uint16_t>(std::min(std::lround(ppi), 65535L));
}

std::string write_jpeg(std::FILE* out, const std::uint8_t* argb, int width, int height, int stride,
                       const JpegOptions& options)
{
    // JPEG's header holds sides of up to 65535 pixels; libjpeg refuses more than 65500.
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return "JPEG holds at most " + std::to_string(JPEG_MAX_DIMENSION) + " pixels a side";
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    JpegErrorState state;
    errno = 0;
    if (!encode(out, argb, width, height, stride, options, row.data(), &state)) {
        errno = state.saved_errno;
        return state.message;
    }
    // The stdio destination only checks its own buffer's writes; a failed final flush shows here.
    if (std::fflush(out) != 0 || std::ferror(out))
        return "Write Error";
    return {};
}

std::string jpeg_encoder_version()
{
    // The library tells no version of its own at run time; the one built against is what a
    // Debian rebuild or a Windows bundle ships beside the program.
    constexpr int number = LIBJPEG_TURBO_VERSION_NUMBER;
    return "libjpeg-turbo " + std::to_string(number / 1000000) + "." + std::to_string(number / 1000 % 1000) + "." +
           std::to_string(number % 1000);
}

}  // namespace vopplet
