// SPDX-License-Identifier: MIT
// Where a run's outputs go: each output's folder below the output root and its file name, as the
// table of formats (formats.h) and the run's sizes give them, and which file may write which name.
#pragma once

#include "choices.h"
#include "formats.h"
#include "platformkind.h"
#include "sizes.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

struct StepOutcome;  // outcome.h, which those that use OutputClaim include

inline constexpr std::string_view output_root_name = "converted";

// The name without its last extension; a leading dot does not start one (".svg" stays ".svg").
std::string output_stem(const std::filesystem::path& svg_path);

// The output's file name: the input's own for the copy, else stem + the size's suffix (see
// SizeList) + the step's extension.
std::filesystem::path output_name(Step step, const std::filesystem::path& svg_path, std::string_view suffix = {});

// The folder below the chosen folder that a drawing lies in, which its outputs mirror below each
// format folder ("social/icons" for "<chosen>/social/icons/x.svg"): the drawing's folder relative
// to the one that holds out_base, since the output root sits in the chosen folder. Empty for a
// drawing directly in that folder, and for one anywhere else, whose outputs go straight into the
// format folders as they always have.
std::filesystem::path input_subfolder(const std::filesystem::path& svg_path, const std::filesystem::path& out_base);
// The same below a chosen folder given as such, wherever the output root lies.
std::filesystem::path subfolder_below(const std::filesystem::path& svg_path, const std::filesystem::path& folder);

// "social/icons": a subfolder with '/' between its levels on every platform, as the worker's request
// and the sweep of leftovers take it.
std::string generic_subfolder(const std::filesystem::path& subfolder);

// "social/icons/logo.svg", with the platform's separator: a name below a subfolder (none: the name
// alone), as the log shows it.
std::string shown_relative(const std::filesystem::path& subfolder, const std::filesystem::path& name,
                           Platform platform = host_platform());

// "PNG Format/logo.png", or "PNG Format/social/logo@2x.png" for a drawing of the subfolder "social"
// at a size named "@2x", with the platform's separator: how a success line names an output.
std::string relative_output(Step step, const std::filesystem::path& svg_path, Platform platform = host_platform(),
                            const std::filesystem::path& subfolder = {});
std::string relative_output(Step step, const std::filesystem::path& svg_path, std::string_view suffix,
                            Platform platform = host_platform(), const std::filesystem::path& subfolder = {});

// What one file of a run may write. Two inputs with one output name (".svg" and ".svg.svg" both
// give ".svg.png") would have the later one's outputs silently replace the earlier one's: a later
// file whose name, by the platform's rule of equal names, gives a stem that an earlier file's gives
// in the same mirrored folder keeps only its SVG copy, and each other output of it is refused,
// naming the earlier file. With one step only (the copy, whose name is the input's own) nothing is
// refused. subfolders, when given, holds each file's input_subfolder; an output whose name is that
// of a folder the run mirrors (the PNG of "x.svg" beside a subfolder "x.png") is refused too,
// whichever file comes first, so that no worker's timing decides which of the two is written.
//
// With several sizes the rule holds for each size's name, stem and suffix together: "a.svg" at 2x
// and "a@2x.svg" at 1x both give "a@2x.png", so the later one's outputs at that size are refused
// while its others are made; a size at which one output would take a mirrored folder's name is
// left out for all the file's formats, as a worker makes each of its sizes in every format. Each
// line about an output at one of several sizes that failed names the size first ("2x: not
// written: ...").
struct OutputClaim {
    std::vector<PlannedOutput> worker_outputs;  // what a worker makes of the file, at the run's sizes
    std::vector<StepOutcome> refused;           // failed outcomes for the outputs it may not write
    std::vector<std::size_t> sizes;             // which of the run's sizes the worker makes them at, in order
    // Beside worker_outputs: the size a failed output's line names first; empty in a run of one size.
    std::vector<std::string> step_labels;
};
std::vector<OutputClaim> claim_outputs(const std::vector<std::filesystem::path>& files,
                                       const std::vector<Step>& steps, Platform platform = host_platform(),
                                       const std::vector<std::filesystem::path>& subfolders = {});
std::vector<OutputClaim> claim_outputs(const std::vector<std::filesystem::path>& files,
                                       const std::vector<Step>& steps, const SizeList& sizes,
                                       Platform platform = host_platform(),
                                       const std::vector<std::filesystem::path>& subfolders = {});

// "2x: reason" for an output at one of several sizes, the reason alone for the one size of a run.
std::string sized_reason(std::string_view label, std::string reason);

}  // namespace vopplet
