// SPDX-License-Identifier: MIT
// A PDF page with effects, composed element by element. librsvg draws a filter, or a mask, through
// scratch images as large as the surface it draws on: on a page drawn finer for print every effect
// then costs the whole page at print resolution, however small it is. Here the page is drawn in
// paint order instead: each run of elements without effects as vectors, straight onto the page,
// and each element with an effect (or the group whose opacity, mask or blending needs it whole)
// alone, into an image of its own extent at print resolution, painted in its place.
#pragma once

#include "sizes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vopplet {

struct ComposedPdf {
    std::string pdf;
    // One for each element whose image came coarser than asked: "effects at 150 ppi for #glow: ...".
    std::vector<std::string> notes;
    std::size_t images = 0;  // elements drawn as images
};

struct ComposeOptions {
    double scale = 1;                  // the page is the drawing's size times this
    double pixels_per_inch = 300;      // the images' resolution on the page
    std::uint64_t memory_budget = 0;   // what one element's image may take with librsvg's scratch images
    int threads = 1;                   // how many element images are drawn at once
};

// The composed PDF of the drawing at svg, whose size at scale 1 is `size`; none where composing
// cannot keep the drawing's look (an effect on the root, a style sheet that could give effects,
// included files, entities) or the drawing has no effects: then the whole page is drawn at once.
// An element whose filter reads what lies behind it is drawn over the elements before it, within
// its own part of the page. Throws RenderError or std::bad_alloc as the
// renderer does.
std::optional<ComposedPdf> compose_pdf(const std::filesystem::path& svg, DrawingSize size, const ComposeOptions& options);

}  // namespace vopplet
