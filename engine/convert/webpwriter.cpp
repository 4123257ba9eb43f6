// SPDX-License-Identifier: MIT
#include "webpwriter.h"

#include <webp/encode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace vopplet {

namespace {

// WebPPictureFree releases the pixel buffers a picture holds, not the struct itself, so a
// unique_ptr with this deleter can own a picture that lives on the stack.
struct PictureFree {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};
struct WriterClear {
    void operator()(WebPMemoryWriter* writer) const { WebPMemoryWriterClear(writer); }
};

// The reason libwebp gives for a failed encode, in words.
const char* encoding_error(WebPEncodingError error)
{
    switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "the image is too large for WebP";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "the image is too large for lossy WebP at this quality";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the WebP file would be larger than 4 GiB";
    default: return "WebP encoder failed";
    }
}

// The pixels un-premultiplied, as WebP stores them (RGBA, or RGB when opaque); cairo's rounding.
std::vector<std::uint8_t> straight_pixels(const std::uint8_t* argb, int width, int height, int stride, bool opaque)
{
    const std::size_t channels = opaque ? 3 : 4;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
    std::uint8_t* out = pixels.data();
    for (int y = 0; y < height; ++y) {
        // stride counts bytes and may exceed width * 4, so each row is found from the start of the
        // image and its padding is skipped.
        const auto* row = reinterpret_cast<const std::uint32_t*>(argb + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width; ++x, out += channels) {
            const std::uint32_t pixel = row[x];
            // The pixel is read as one native-endian word, so alpha is the top byte whatever the
            // machine's byte order; the output below is written byte by byte as R, G, B.
            const std::uint32_t alpha = pixel >> 24;
            std::uint32_t r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
            // Alpha 255 leaves the colours as they are, and alpha 0 would divide by zero.
            // Otherwise half of alpha is added to round to nearest: a stored 64 at alpha 128 gives
            // (16320 + 64) / 128 = 128.
            if (alpha != 255 && alpha != 0) {
                r = (r * 255 + alpha / 2) / alpha;
                g = (g * 255 + alpha / 2) / alpha;
                b = (b * 255 + alpha / 2) / alpha;
            }
            out[0] = static_cast<std::uint8_t>(r);
            out[1] = static_cast<std::uint8_t>(g);
            out[2] = static_cast<std::uint8_t>(b);
            if (!opaque)
                out[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return pixels;
}

bool all_opaque(const std::uint8_t* argb, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(argb + static_cast<std::size_t>(y) * stride);
        // ANDing a row's pixels into this mask drops the colours and keeps 0xff on top only if
        // every alpha is 0xff; a single alpha of 0x80 leaves 0x80000000. The test runs once a row,
        // so the scan stops after the first row with transparency.
        std::uint32_t all = 0xff000000u;
        for (int x = 0; x < width; ++x)
            all &= row[x];
        if (all != 0xff000000u)
            return false;
    }
    return true;
}

}  // namespace

std::string webp_encoder_version()
{
    // The version is packed a byte to a part: 0x010204 reads as 1.2.4.
    const int version = WebPGetEncoderVersion();
    return "libwebp " + std::to_string(version >> 16 & 0xff) + "." + std::to_string(version >> 8 & 0xff) + "." +
           std::to_string(version & 0xff);
}

std::string write_webp(std::FILE* out, const std::uint8_t* argb, int width, int height, int stride, int quality)
{
    if (width > max_webp_side || height > max_webp_side)
        return "WebP holds at most " + std::to_string(max_webp_side) + " pixels a side";
    // Out-of-range values are pulled in, not refused: 0 becomes 1, and 150 becomes 100, which
    // selects lossless below.
    quality = std::clamp(quality, 1, 100);
    WebPConfig config;
    if (!WebPConfigInit(&config))
        return "the WebP encoder's version does not match its header";
    if (quality >= lossless_webp_quality) {
        // Lossless at libwebp's default effort (level 6 of 9), which cwebp -lossless uses too.
        if (!WebPConfigLosslessPreset(&config, 6))
            return "WebP encoder failed";
    } else {
        config.quality = static_cast<float>(quality);
    }
    config.thread_level = 0;  // the workers already take every core
    if (!WebPValidateConfig(&config))
        return "WebP encoder failed";

    WebPPicture picture_data;
    if (!WebPPictureInit(&picture_data))
        return "the WebP encoder's version does not match its header";
    // Owned only after WebPPictureInit has set its fields, since freeing an uninitialised picture
    // would follow garbage pointers.
    std::unique_ptr<WebPPicture, PictureFree> picture(&picture_data);
    picture->width = width;
    picture->height = height;
    // Set before the import, which goes by it: ARGB is kept for lossless, YUV is made for lossy.
    // Pixels that had passed through YUV could not come back exactly.
    picture->use_argb = config.lossless;
    const bool opaque = all_opaque(argb, width, height, stride);
    const std::vector<std::uint8_t> pixels = straight_pixels(argb, width, height, stride, opaque);
    // The rows in pixels are packed without padding, so the stride is just width times the
    // channels; opaque must be the same value straight_pixels was given.
    const int imported = opaque ? WebPPictureImportRGB(picture.get(), pixels.data(), width * 3)
                                : WebPPictureImportRGBA(picture.get(), pixels.data(), width * 4);
    if (!imported)
        return "out of memory";

    // The encoder's output gathers in memory, so a failed encode leaves nothing in out.
    WebPMemoryWriter writer_data;
    WebPMemoryWriterInit(&writer_data);
    std::unique_ptr<WebPMemoryWriter, WriterClear> writer(&writer_data);
    picture->writer = WebPMemoryWrite;
    picture->custom_ptr = writer.get();
    if (!WebPEncode(&config, picture.get()))
        return encoding_error(picture->error_code);
    // Cleared so that a value left by earlier calls can't pass for the cause of a failed write.
    errno = 0;
    // The flush matters: fwrite may only fill the stream's buffer, and a full disk would then show
    // up after success was reported. The stream stays open for the caller.
    if (std::fwrite(writer->mem, 1, writer->size, out) != writer->size || std::fflush(out) != 0)
        return "Write Error";
    return {};
}

}  // namespace vopplet
