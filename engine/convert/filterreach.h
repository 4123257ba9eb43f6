// SPDX-License-Identifier: MIT
// How far an image's effects carry a pixel's colour. librsvg works out a filter only within the
// viewport it is given, so a part of an element's image drawn alone, with this much of the image
// around it, has the very pixels the whole image has there: what lets a large image be drawn in
// tiles of bounded size.
#pragma once

#include "pdfplan.h"

#include <libxml/tree.h>

#include <optional>

namespace vopplet::pdfcompose {

// A reach in the page's CSS pixels, and in pixels of whatever grid it is drawn on (a kernel that
// works on device pixels, and librsvg's own rounding).
struct Reach {
    double css_pixels = 0;
    double device_pixels = 0;
};

// The reach of every effect in the unit's image, nested effects added up; none where it cannot
// be told: a filter given otherwise than by a filter element, or reached through a reference, a
// primitive that reads far away (feTile) or an unknown one, primitive sizes in the element's own
// proportions, or a transform the drawing's attributes do not show.
std::optional<Reach> effects_reach(xmlDoc* doc, const Unit& unit);

}  // namespace vopplet::pdfcompose
