// SPDX-License-Identifier: MIT
// The page of a PDF that Inkscape wrote, and that page made larger. Inkscape's PDF is its page at
// 0.75 pt per CSS pixel whatever resolution it is given, while the renderer's PDF at scale k has a
// page k times as large; a PDF made in the renderer's place must match it.
//
// The page is scaled by an incremental update, PDF's own way of amending a file: appended to the
// file, which stays as it was, come a form XObject holding the page's content, a new version of the
// page whose content draws that form scaled and whose boxes are scaled with it, a cross-reference
// section for them and a trailer leading back to the old one. A form, not a transformation put in
// front of the old content, because the patterns cairo paints gradients with are placed in the
// page's own coordinates, which a transformation in its content does not move, while in a form
// they follow the form. Only the simple shape cairo writes is taken (a cross-reference table, one
// page, one content stream, no earlier update); anything else is no PDF of this kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vopplet {

struct PdfPageSize {
    double width = 0;  // points
    double height = 0;
};

// The size of the one page of pdf; none when pdf is not a one-page PDF of the shape cairo writes.
std::optional<PdfPageSize> pdf_page_size(std::string_view pdf);

// What to append to pdf so that its page and all on it are factor times as large; none when pdf is
// not of that shape.
std::optional<std::string> pdf_scaling_update(std::string_view pdf, double factor);

}  // namespace vopplet
