// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace vopplet {

// A zlib stream (RFC 1950: deflate with dynamic Huffman codes) for PNG image data: rows of
// `row_bytes` bytes (the filter byte included) of pixels `pixel_bytes` wide.
//
// Rendered artwork repeats itself in fixed places: a pixel is mostly the one to its left, or one of
// the three above it. A general compressor looks for those through hash chains and pays for every
// byte of a long run; this one tries those distances first and extends them eight bytes at a time,
// and keeps a short hash chain for the rest. On icons and emoji that is smaller than zlib's and
// libdeflate's level 6 at under half their time.
//
// `out` must hold row_deflate_bound(size) bytes; returns the stream's length.
std::size_t row_deflate_bound(std::size_t size);
std::size_t row_deflate(const std::uint8_t* in, std::size_t size, std::size_t row_bytes, std::size_t pixel_bytes,
                        std::uint8_t* out);

}  // namespace vopplet
