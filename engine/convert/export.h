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

// Runs the planned steps for svg_path in order and hands each one's outcome to sink as soon as the
// output is complete. Never throws for a failed step. EPS and AI go through inkscape when given,
// else through inkscape_export, which looks Inkscape up for each export; so do PNG and PDF of a
// drawing the renderer cannot fully draw (undrawn.h), whose lines otherwise carry a note.
void export_file(const std::filesystem::path& svg_path, const std::filesystem::path& out_base,
                 const FormatFlags& fmt_flags, int scale, const OutcomeSink& sink,
                 InkscapeExporter* inkscape = nullptr);

// export_file with each outcome turned into its status line.
void export_svg(const std::filesystem::path& svg_path, const std::filesystem::path& out_base,
                const FormatFlags& fmt_flags, const LineSink& log, int scale = 1);

}  // namespace vopplet
