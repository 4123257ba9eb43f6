// SPDX-License-Identifier: MIT
// One element of a composed PDF page drawn alone: where it draws on the page, how fine its image
// is and within what memory, and the image itself, drawn from a copy of the drawing whose outer
// viewport is the element's own part of the page.
#pragma once

#include "handles.h"
#include "pdfcompose.h"
#include "pdfplan.h"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vopplet::pdfcompose {

// A handle on the bytes, with the drawing's own file as the base for relative references.
GObjectPtr<RsvgHandle> handle_from(const std::string& bytes, const std::filesystem::path& svg);

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return !(x1 > x0 && y1 > y0); }
    bool meets(const Rect& other) const
    {
        return !empty() && !other.empty() && x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1;
    }
    void add(const Rect& other)
    {
        if (other.empty())
            return;
        if (empty()) {
            *this = other;
            return;
        }
        x0 = std::min(x0, other.x0);
        y0 = std::min(y0, other.y0);
        x1 = std::max(x1, other.x1);
        y1 = std::max(y1, other.y1);
    }
};

// Where an image's element draws on the page, in CSS pixels.
Rect extent(RsvgHandle* handle, const Unit& unit, DrawingSize size);

struct GridRect {
    long x0, y0, x1, y1;
    long width() const { return x1 - x0; }
    long height() const { return y1 - y0; }
};

// One element's image: its pixels' position on the grid of `factor` pixels per CSS pixel.
struct ElementImage {
    CairoSurfacePtr surface;
    int x = 0, y = 0;       // in pixels of the grid, from the page's top left
    double factor = 1;      // grid pixels per CSS pixel
    std::string note;       // set when the image is coarser than asked
    std::uint64_t bytes = 0;  // what drawing it takes, librsvg's scratch images with it
};

// The drawing's copy for element images: its root nested, as it is, in an outer root whose viewBox
// is one element's part of the page (draw_element puts it in). librsvg sizes its scratch images by
// the outermost viewport, so they come the size of the element's image rather than of the page,
// while the drawing keeps its own viewport (and the base of its percentages) inside.
std::string wrapped_copy(xmlDoc* doc, DrawingSize size);

// Where an element's image goes and how fine it is, before it is drawn: `grid` is the image's
// part of the page, `drawn_grid` the part drawn to make it; for an element drawn over what lies
// behind it, that is `behind` (which holds `where`), else the image's own.
ElementImage sized_image(const Rect& where, const std::optional<Rect>& behind, DrawingSize page,
                         const ComposeOptions& options, const std::string& described, GridRect& grid, GridRect& drawn_grid);

// What an element that reads what lies behind it (a filter's BackgroundImage) is drawn over: the
// parts of the page before it, in paint order, drawn within `grid`.
struct Backdrop {
    std::vector<std::string> ids;
    GridRect grid{0, 0, 0, 0};
};

// Draws the element into its image, with a handle of its own: images are drawn on several threads.
// With a backdrop, the element is drawn over it as on the page, and the image is what it adds:
// the image painted over the page then gives what the page drawn whole shows there.
void draw_element(const std::string& wrapped, const std::filesystem::path& svg, const std::string& id, const GridRect& grid,
                  const Backdrop* backdrop, ElementImage& image);

}  // namespace vopplet::pdfcompose
