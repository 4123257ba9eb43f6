// SPDX-License-Identifier: MIT
// WebP files of the renderer's pixels, through libwebp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vopplet {

// At this quality the image is stored losslessly; below it, lossy at that quality.
inline constexpr int lossless_webp_quality = 100;
// WebP's header holds sides of up to this many pixels.
inline constexpr int max_webp_side = 16383;

// Writes a cairo ARGB32 image (premultiplied, native-endian) as a WebP with its transparency kept
// (none stored when every pixel is opaque). quality: 1-100. Returns an empty string on success, else
// the reason; when the stream's write failed, errno is left as that write set it.
std::string write_webp(std::FILE* out, const std::uint8_t* argb, int width, int height, int stride, int quality);

// "libwebp 1.2.4", as loaded: the encoder a WebP's bytes depend on, for the record of what made it.
std::string webp_encoder_version();

}  // namespace vopplet
