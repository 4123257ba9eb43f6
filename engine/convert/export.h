// SPDX-License-Identifier: MIT
// The per-file export: the SVG copy and every chosen format below the output root.
#pragma once

#include "outcome.h"
#include "choices.h"
#include "outputtree.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vopplet {


class InkscapeExporter;

// Makes the outputs choices plan for svg_path, in order (OutputChoices::planned), and hands each
// one's outcome, with its size, to sink as soon as the output is complete. The drawing
// is parsed once for all of them. Never throws for a failed step. EPS and AI go through inkscape
// when given, else through inkscape_export, which looks Inkscape up for each export; so do PNG and
// PDF of a drawing the renderer cannot fully draw (undrawn.h), whose lines otherwise carry a note.
//
// With a subfolder (input_subfolder's), svg_path lies that far below the chosen folder and its
// outputs go as far below each format folder (output_folder). Each level of it on the input's side
// must still be a real folder: one that has gone (moved or removed during the run) or become a
// link fails every output, saying so, and nothing is written for it. A link to a drawing may then
// lead anywhere inside the chosen folder, not only inside the drawing's own.
//
// With hand_off, a drawing whose PNG or PDF only Inkscape can make is first offered to it, before
// anything of the file is made: when it says true, nothing is made, no outcome is given, and
// export_file returns false (the file goes to the worker that keeps Inkscape running).
bool export_file(const std::filesystem::path& svg_path, const std::filesystem::path& out_base,
                 const OutputChoices& choices, const OutcomeSink& sink, InkscapeExporter* inkscape = nullptr,
                 const std::filesystem::path& subfolder = {}, const std::function<bool()>& hand_off = {});

// export_file with each outcome turned into its status line.
void export_svg(const std::filesystem::path& svg_path, const std::filesystem::path& out_base,
                const OutputChoices& choices, const LineSink& log);

}  // namespace vopplet
