// SPDX-License-Identifier: MIT
#pragma once

#include "platformkind.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vopplet {

// The entries directly inside folder whose names match "*.svg" under the platform's rule, in the
// platform's order. Folders and links (dangling ones too) with such names are included; a folder
// that cannot be read gives an empty list.
std::vector<std::filesystem::path> list_svg_files(const std::filesystem::path& folder,
                                                  Platform platform = host_platform());

// What a run over a folder would take, or why there can be none.
struct RunPlan {
    enum class Refusal { None, NotAFolder, NoSvgFiles, NoOutputRoot };
    Refusal refusal = Refusal::None;
    std::string reason;  // for NoOutputRoot: the system's message
    std::vector<std::filesystem::path> files;
    std::filesystem::path out_base;
};

// Lists the folder's drawings and makes its output root (runplan.cpp). An empty text names no folder: the working
// directory is nobody's choice by accident.
RunPlan plan_run(const std::filesystem::path& folder);

}  // namespace vopplet
