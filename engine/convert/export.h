// SPDX-License-Identifier: MIT
// The per-file export: the SVG copy and every chosen format below the output root.
#pragma once

#include "outcome.h"
#include "outputtree.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vopplet {


class InkscapeExporter;

// Runs the planned steps for svg_path in order, each rendered format at each of sizes (see
// sized_steps), and hands each one's outcome to sink as soon as the output is complete. The drawing
// is parsed once for all of them. Never throws for a failed step. EPS and AI go through inkscape
// when given, else through inkscape_export, which looks Inkscape up for each export.
void export_file(const std::filesystem::path& svg_path, const std::filesystem::path& out_base,
                 const FormatFlags& fmt_flags, const SizeList& sizes, const OutcomeSink& sink,
                 InkscapeExporter* inkscape = nullptr);

// export_file with each outcome turned into its status line.
void export_svg(const std::filesystem::path& svg_path, const std::filesystem::path& out_base,
                const FormatFlags& fmt_flags, const LineSink& log, const SizeList& sizes = 1);

}  // namespace vopplet
