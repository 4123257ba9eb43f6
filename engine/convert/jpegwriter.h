// SPDX-License-Identifier: MIT
// JPEG files of the renderer's pixels, through libjpeg-turbo.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vopplet {

// An opaque sRGB colour, 0-255 a channel.
struct Rgb {
    std::uint8_t red = 255;
    std::uint8_t green = 255;
    std::uint8_t blue = 255;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr int default_jpeg_quality = 92;
// From this quality on, colour keeps every pixel (4:4:4): below it, halving colour (4:2:0) costs
// less than the quality asked for already does, and above it the halved edges of flat artwork show.
inline constexpr int full_colour_quality = 90;

struct JpegOptions {
    int quality = default_jpeg_quality;  // 1-100
    Rgb background;                      // what the drawing's transparency is flattened onto
    double ppi = 96;                     // written as the JFIF density, to the nearest whole number
};

// Writes a cairo ARGB32 image (premultiplied, native-endian) as a progressive baseline-compatible
// JFIF, flattened onto options.background. Returns an empty string on success, else the reason;
// when the stream's write failed, errno is left as that write set it.
std::string write_jpeg(std::FILE* out, const std::uint8_t* argb, int width, int height, int stride,
                       const JpegOptions& options);

// The JFIF density a resolution is written with: whole dots per inch, within what the field holds.
std::uint16_t jfif_density(double ppi);

// "libjpeg-turbo 2.1.5": the encoder a JPEG's bytes depend on, for the record of what made it.
std::string jpeg_encoder_version();

}  // namespace vopplet
