// SPDX-License-Identifier: MIT
// The per-file export: the SVG copy and every chosen format below the output root.
#pragma once

#include "outcome.h"
#include "outputtree.h"
#include "platform.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vopplet {

class FolderHandle;

// base/name, made when missing, base too; but nothing above base is made. Neither base nor name is
// ever a link: one there is refused with link_refusal's reason, not followed out of the folder
// above base. Any other failure, a file in the way included, is an FsError naming base/name.
std::filesystem::path ensure_subdir(const std::filesystem::path& base, const std::string& name);
// ensure_subdir's folder, held open for writing the outputs in it.
std::shared_ptr<const FolderHandle> output_folder(const std::filesystem::path& base, const std::string& name);
// Why a folder of the output tree that is a link is not used.
std::string link_refusal(const std::filesystem::path& folder);

class InkscapeExporter;

// Runs the planned steps for svg_path in order and hands each one's outcome to sink as soon as the
// output is complete. Never throws for a failed step. EPS and AI go through inkscape when given,
// else through inkscape_export, which looks Inkscape up for each export.
void export_file(const std::filesystem::path& svg_path, const std::filesystem::path& out_base,
                 const FormatFlags& fmt_flags, int scale, const OutcomeSink& sink,
                 InkscapeExporter* inkscape = nullptr);

// export_file with each outcome turned into its status line.
void export_svg(const std::filesystem::path& svg_path, const std::filesystem::path& out_base,
                const FormatFlags& fmt_flags, const LineSink& log, int scale = 1);

}  // namespace vopplet
