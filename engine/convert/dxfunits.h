// SPDX-License-Identifier: MIT
// Inkscape's DXF writer counts in the unit of the drawing's width (px for most drawings) and labels
// the file with the unit Inkscape's document settings name; a cutting machine's program takes the
// label and the numbers as they are. This puts such a file in millimetres.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vopplet {

// The DXF with every coordinate of its entities (and blocks, and the header's points) multiplied by
// millimetres_per_unit and its $INSUNITS set to millimetres (4), added when missing; the rest as it
// was, line endings included. None when the text is not a DXF that ends with its EOF record.
std::optional<std::string> dxf_in_millimetres(std::string_view dxf, double millimetres_per_unit);

// Whether a file's bytes are a DXF that ends with its EOF record, as a complete one does.
bool is_whole_dxf(std::string_view dxf);

}  // namespace vopplet
