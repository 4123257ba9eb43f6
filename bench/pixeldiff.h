// SPDX-License-Identifier: MIT
// How far two renderings of one drawing are apart: the share of pixels that differ by more than a
// tolerance in any channel, compared premultiplied by alpha.
//
// Premultiplied, because a colour under little alpha hardly shows: two renderers that agree on a
// nearly transparent edge pixel's coverage but not on the colour they store there (cairo keeps it
// premultiplied and rounds it away, a browser's screenshot divides it back out) look the same
// on any background, and straight RGBA would count them as different.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pixeldiff {

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom without padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes any PNG libpng reads (grey, palette, 16-bit, with or without alpha) to 8-bit RGBA. On
// failure the image is empty and `problem` says why.
Image decode_png(const std::uint8_t* data, std::size_t size, std::string& problem);
Image read_png(const std::string& path, std::string& problem);

// The top-left width x height of the image; the image itself when it is not larger.
Image cropped(const Image& image, int width, int height);

struct Difference {
    bool same_size = false;
    std::size_t pixels = 0;   // width x height when same_size, else 0
    std::size_t differing = 0;
    std::size_t drawn = 0;    // pixels with some alpha in either image
    double share() const { return pixels ? static_cast<double>(differing) / static_cast<double>(pixels) : 0.0; }
    // The share among the drawn pixels: on a page that is mostly empty, a missing line of text is
    // a small share of the page but not of what is on it.
    double drawn_share() const { return drawn ? static_cast<double>(differing) / static_cast<double>(drawn) : 0.0; }
};

// A pixel differs when, premultiplied by its alpha (c * a / 255, rounded), one of its four channels
// is more than `tolerance` apart in the two images. Images of different sizes are not compared.
Difference compare(const Image& a, const Image& b, int tolerance = 24);

}  // namespace pixeldiff
