// SPDX-License-Identifier: MIT
// One element of a composed PDF page drawn alone: where it draws on the page, how fine its image
// is and within what memory, and the image itself, drawn from a copy of the drawing whose outer
// viewport is the element's own part of the page.
#pragma once

#include "filterreach.h"
#include "handles.h"
#include "pdfcompose.h"
#include "pdfplan.h"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// One element's image, or a tile of it: its pixels' position on the grid of `factor` pixels per CSS
// pixel. Once drawn, a large one may be kept deflated (`packed`) until the page is written, which
// then takes its pixels back one image at a time (`unpacked`).
struct ElementImage {
    CairoSurfacePtr surface;
    std::vector<unsigned char> packed;
    int x = 0, y = 0;       // in pixels of the grid, from the page's top left
    int width = 0, height = 0;
    double factor = 1;      // grid pixels per CSS pixel
    std::string note;       // set when the image is coarser than asked
    bool blank = false;     // drawn and found to have nothing: nothing to put on the page
    std::uint64_t bytes = 0;  // what drawing it takes, librsvg's scratch images with it

    // What it holds while it waits for the page to be written.
    std::uint64_t kept_bytes() const;
    // Its pixels again, from `packed`; an error surface where memory is short.
    CairoSurfacePtr unpacked() const;
};

// One image to draw: where its pixels go (`grid`) and the part of the element's image drawn for
// them (`drawn`, larger for a tile: as far around it as the element's effects reach).
struct PlannedImage {
    GridRect grid;
    GridRect drawn;
    ElementImage image;
    bool tile = false;  // one of several for its element
};

// The drawing's copy for element images: its root nested, as it is, in an outer root whose viewBox
// is one element's part of the page (draw_element puts it in). librsvg sizes its scratch images by
// the outermost viewport, so they come the size of the element's image rather than of the page,
// while the drawing keeps its own viewport (and the base of its percentages) inside.
std::string wrapped_copy(xmlDoc* doc, DrawingSize size);

// Where an element's image goes and how fine it is, before it is drawn: one image at print
// resolution where it fits the budget and cairo's side; else tiles of it at print resolution,
// each drawn with as much around it as `reach` says the effects carry (asked only then); else,
// where the reach cannot be told or a tile would not fit, one image as fine as the budget holds,
// with a note naming the element. An element drawn over what lies behind it (`behind`, which
// holds `where`: the part of the page drawn for it) takes a copy of that besides.
std::vector<PlannedImage> planned_images(const Rect& where, const std::optional<Rect>& behind, DrawingSize page,
                                         const ComposeOptions& options, const std::string& described,
                                         const std::function<std::optional<Reach>()>& reach);

// Draws one image, with a handle of its own: images are drawn on several threads. An element whose
// filter reads what lies behind it (BackgroundImage) is drawn over `behind`, the parts of the page
// before it in paint order, as on the page; the image is then what it adds to them, which painted
// over the page gives what the page drawn whole shows there. A large one is kept deflated where
// `pack` says so.
void draw_element(const std::string& wrapped, const std::filesystem::path& svg, const std::string& id,
                  const std::vector<std::string>* behind, PlannedImage& planned, bool pack);

}  // namespace vopplet::pdfcompose
