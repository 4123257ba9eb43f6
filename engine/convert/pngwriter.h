// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vopplet {

// Writes a cairo ARGB32 (premultiplied, native-endian) image as an 8-bit PNG: RGB when every pixel
// is opaque, else RGBA. It decodes to the very pixels that cairo_surface_write_to_png's file
// decodes to (same colour type, same un-premultiplying and rounding).
// Returns an empty string on success, else the reason; when the stream's write failed, errno is
// left as that write set it.
//
// The row filters are chosen per image by trying both on a sample of its rows: flat artwork
// (icons, flags, logos) compresses best unfiltered, continuous tone (gradients, filters, embedded
// photos) with libpng's adaptive filters, and no statistic of the pixels told the two apart on
// real drawings as well as the trial does. Flat images are compressed by row_deflate, filtered ones
// by libdeflate, very large ones by zlib at the level cairo's writer uses.
//
// With ppi above 0, a pHYs chunk after the header gives the image that many pixels per inch (as
// pixels per metre, rounded), so that print and layout programs place it at its size; the rest of
// the file is the same byte for byte.
std::string write_png(std::FILE* out, const std::uint8_t* argb, int width, int height, int stride, double ppi = 0);

// The pixels per metre a pHYs chunk gives for ppi pixels per inch.
std::uint32_t pixels_per_metre(double ppi);

// How write_png would filter this image; for benchmarks and tests.
enum class PngFilters { none, adaptive };
PngFilters choose_png_filters(const std::uint8_t* argb, int width, int height, int stride);

}  // namespace vopplet
