// SPDX-License-Identifier: MIT
// The units of a drawing's own width and height, read from its root element's start tag.
//
// libvips sizes a drawing at 72 dpi, where this program (and librsvg by default here) takes 96:
// a width in px (or em and ex, whose default font size is 12 px) stays as it is, one in mm, cm, in,
// pt or pc comes out at 72/96 of it. Knowing which, the Windows renderer scales its drawing to the
// size the Linux build gives it.
#pragma once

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

}  // namespace vopplet
