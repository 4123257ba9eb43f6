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
//
// leave_out, when given, is a folder whose drawings are not the run's (an output folder chosen
// inside the folder): an entry that is that very folder is left out of either listing.
std::vector<std::filesystem::path> list_svg_files(const std::filesystem::path& folder,
                                                  Platform platform = host_platform(),
                                                  const std::filesystem::path& leave_out = {});

// The drawings in folder and in every folder below it, as paths relative to folder ("social/x.svg"),
// in relative_path_less's order. Entries are taken as list_svg_files takes them, and every real
// folder is entered (one with a drawing's name too) but for "converted" directly inside folder, the
// run's own outputs. Links to folders are never followed (a link with a drawing's name is listed,
// as in list_svg_files, and its worker judges where it leads), so nothing outside folder is
// listed and no loop of links is walked. A subfolder that cannot be read adds nothing but its
// reason, in fs_error_text's form, to unread (when given), in the order of the list; folder itself
// unreadable gives an empty list.
std::vector<std::filesystem::path> list_svg_tree(const std::filesystem::path& folder,
                                                 Platform platform = host_platform(),
                                                 std::vector<std::string>* unread = nullptr,
                                                 const std::filesystem::path& leave_out = {});

// What a run over a folder would take, or why there can be none.
struct RunPlan {
    // OutputHoldsInput: the chosen output root is the folder or holds it, so the run would write
    // among its own drawings.
    enum class Refusal { None, NotAFolder, NoSvgFiles, NoOutputRoot, OutputHoldsInput };
    Refusal refusal = Refusal::None;
    std::string reason;  // for NoOutputRoot: the system's message
    std::vector<std::filesystem::path> files;
    std::filesystem::path out_base;
    // The folder as the run takes it (RunnerOptions::input_folder), and whether the outputs go to an
    // output folder of the user's choosing rather than into it.
    std::filesystem::path input_folder;
    bool output_folder_chosen = false;
    // With subfolders: why each subfolder that could not be read was left out (list_svg_tree). The
    // run goes on without their drawings, and the front ends say so (unread_folder_line).
    std::vector<std::string> unread;
};

// Lists the folder's drawings (with subfolders: list_svg_tree's, as paths below folder) and makes
// its output root: "converted" inside output_folder when one is given (made when missing),
// else inside folder. An output folder inside folder holds no drawings of the run. An empty text
// names no folder: the working directory is nobody's choice by accident.
RunPlan plan_run(const std::filesystem::path& folder, bool subfolders = false,
                 const std::filesystem::path& output_folder = {});

}  // namespace vopplet
