// SPDX-License-Identifier: MIT
// What a run settles before its first worker starts: the paths its workers are given, where below
// the format folders each file's outputs go, which outputs each file is asked for, the temporary
// files that killed runs left, the folders the workers' sandbox holds, and whether and how its
// workers run Inkscape. And the request a worker is sent for one file.
#pragma once

#include "choices.h"
#include "orderedlog.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vopplet {

class HeldFolders;

// Workers run in a folder of their own choosing one day; paths must not depend on it.
std::filesystem::path absolute_path(const std::filesystem::path& path);
// "a/b/" as "a/b": how a path below it spells it once its last part is taken off.
std::filesystem::path without_trailing_separator(const std::filesystem::path& folder);
// The paths the workers are given, each file's absolute_path.
std::vector<std::filesystem::path> absolute_paths(const std::vector<std::filesystem::path>& files);

// Each file's input_subfolder, as the paths the workers are given (sent) place them; none without
// subfolders. input_folder: the chosen folder, empty for the folder that holds out_base_sent.
std::vector<std::filesystem::path> subfolders_of(const std::vector<std::filesystem::path>& sent,
                                                 const std::filesystem::path& out_base_sent,
                                                 const std::filesystem::path& input_folder, bool subfolders);

// The log's files, with the outputs each is claimed (see claim_outputs); claimed gets which of
// the run's sizes each file is made at.
std::vector<OrderedLog::File> logged_files(const std::vector<std::filesystem::path>& files,
                                           const std::vector<std::filesystem::path>& subfolders,
                                           const OutputChoices& choices,
                                           std::vector<std::vector<std::size_t>>& claimed);

// Removes what runs killed (or a machine switched off) left: temporary files older than any living
// run's in the format folders of output_root and in the folders the run's files mirror below them
// (subfolders), and in the output root itself where the record is written (with_record).
void remove_leftovers(const std::filesystem::path& output_root, const std::vector<std::filesystem::path>& subfolders,
                      bool with_record, std::chrono::milliseconds time_limit);

// The folders the workers' sandbox lets them read and write, to be held to the run's end: the
// folder that holds the output root (the chosen folder), and the folder of any file given from
// elsewhere (a caller with a layout of its own); the output root itself, made here, for writing.
std::unique_ptr<HeldFolders> sandbox_folders(const std::filesystem::path& output_root,
                                             const std::vector<std::filesystem::path>& sent);

// Inkscape as a run's workers are told of it.
struct InkscapeChoice {
    std::optional<std::filesystem::path> location;  // none: not needed, or not found
    std::vector<std::string> arguments;             // for the worker
    bool warm_up = false;                           // each worker starts it ahead
    bool hands_off = false;                         // see WorkerLaunch::hands_off
};
// Looked up once for the whole run, when a chosen format may need it. Whether it has a shell each
// worker learns from its own first start of it: a separate probe would cost a whole start of
// Inkscape before any file. Started ahead only where a chosen output always comes from it
// (warms_up_inkscape).
InkscapeChoice choose_inkscape(const FormatFlags& formats);

// The request line for one file: the run's choices, but for the formats and sizes a worker may
// not make of it (only worker_outputs, only its sizes, indexes into the run's).
std::string file_request(const OutputChoices& choices, const std::vector<PlannedOutput>& worker_outputs,
                         const std::vector<std::size_t>& sizes, const std::filesystem::path& svg_sent,
                         const std::filesystem::path& out_base_sent, const std::filesystem::path& subfolder);

}  // namespace vopplet
