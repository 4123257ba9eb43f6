// SPDX-License-Identifier: MIT
// The units of a drawing's own width and height, read from its root element's start tag.
//
// libvips sizes a drawing at 72 dpi, where this program (and librsvg by default here) takes 96:
// a width in px (or em and ex, whose default font size is 12 px) stays as it is, one in mm, cm, in,
// pt or pc comes out at 72/96 of it. Knowing which, the Windows renderer scales its drawing to the
// size the Linux build gives it.
#pragma once

#include "sizes.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vopplet {

struct RootLengths {
    bool width_absolute = false;   // width is in a unit whose size in pixels depends on the dpi
    bool height_absolute = false;
};

// Reads the root's start tag: anything before it (an XML declaration, comments, processing
// instructions, a DOCTYPE with its internal subset) is skipped. A length it cannot read (no such
// attribute, a percentage, an entity, a root it cannot find) counts as not absolute, as a length
// in pixels would.
RootLengths root_lengths(std::string_view svg);

// The drawing with its root's width and height in such units written in pixels at 96 dpi
// ("20mm" becomes "75.59...px"), the rest as it was: libvips then draws it at this program's size.
// A length it cannot read is left as it is.
std::string root_lengths_in_pixels(std::string_view svg);

// How many millimetres one unit of the root's width (else its height) is: 1 for mm, 25.4 for in,
// and so on; a CSS pixel (25.4 / 96) for px, no unit, a unit relative to text or the viewport, or a
// length it cannot read.
double root_width_unit_millimetres(std::string_view svg);

// The drawing with its root's width, height, viewBox and preserveAspectRatio written anew so that,
// fitted into a viewport of width x height pixels as libvips fits it, it is drawn exactly as this
// program draws it: at `factor` times its size of drawing_width x drawing_height, from the origin,
// the pixels past that size (its last, partly covered row and column) showing what lies there.
// libvips makes its viewport the drawing's size times the scale rounded to whole pixels and
// stretches the drawing to fill it: a drawing 377.95 wide at scale 4 was drawn 1512 / 1511.8 too
// wide, a fifth of a pixel at its far edge. Left as it is when the root or its viewBox cannot be read.
std::string root_fitted_to_pixels(std::string_view svg, double drawing_width, double drawing_height, double factor,
                                  int width, int height);

// The drawing's size at scale 1 by this program's rule (intrinsic_size), read from its root's
// width, height and viewBox as librsvg reads them; where the rule needs the extent of what is
// drawn, from the origin, `drawn` measures it. Nothing when the root cannot be found, or has a
// width, height or viewBox that this reading is not sure to read as librsvg does (an entity, a
// negative length, an unknown unit): libvips's own measure is then the drawing's size.
std::optional<DrawingSize> root_size(std::string_view svg, const std::function<DrawingSize()>& drawn);

// The drawing with a square of one unit at (-offset, -offset) drawn before its own content, in the
// root's namespace and with its own style: the extent of what is drawn then starts there, so that
// the extent from the origin is that extent's size less offset, as long as nothing lies further
// up or left. libvips measures a drawing without a size of its own from wherever its ink starts.
// Empty when the root's start tag cannot be read or it has no content.
std::string root_with_corner_mark(std::string_view svg, double offset);

}  // namespace vopplet
