// SPDX-License-Identifier: MIT
#pragma once

#include "platformkind.h"

#include <filesystem>
#include <vector>

namespace vopplet {

// The entries directly inside folder whose names match "*.svg" under the platform's rule, in the
// platform's order. Folders and links (dangling ones too) with such names are included; a folder
// that cannot be read gives an empty list.
std::vector<std::filesystem::path> list_svg_files(const std::filesystem::path& folder,
                                                  Platform platform = host_platform());

}  // namespace vopplet
