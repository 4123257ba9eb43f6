#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vopplet {

// Writes a cairo ARGB32 (premultiplied, native-endian) image as an 8-bit RGBA PNG.
// Returns an empty string on success, else the reason; when the stream's write failed, errno is
// left as that write set it.
//
// Flat artwork (icons, logos: long runs of identical pixels) goes out unfiltered at a moderate
// compression level: for such images that is both several times faster and smaller than the
// adaptive filtering cairo's own writer uses. Continuous-tone images (gradients, embedded photos)
// keep adaptive filtering at the usual level, where it pays off.
std::string write_png(std::FILE* out, const std::uint8_t* argb, int width, int height, int stride);

}  // namespace vopplet
