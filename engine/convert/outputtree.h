// SPDX-License-Identifier: MIT
// What a run writes for one input: the steps in their order, each with its tag, its folder below
// the output root and its file name. Everything that names an output is derived from this table.
#pragma once

#include "platformkind.h"
#include "sizes.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

enum class Step { Svg, Png, Pdf, Eps, Ai };

struct StepOutcome;  // outcome.h, which those that use OutputClaim include

// On/off for each format key, always all four, in the order png, pdf, eps, ai.
class FormatFlags {
public:
    static constexpr std::array<std::string_view, 4> keys{"png", "pdf", "eps", "ai"};

    FormatFlags() = default;
    FormatFlags(bool png, bool pdf, bool eps, bool ai) : on_{png, pdf, eps, ai} {}

    bool operator[](std::string_view key) const { return on_[index(key)]; }
    void set(std::string_view key, bool on) { on_[index(key)] = on; }

private:
    static std::size_t index(std::string_view key);
    std::array<bool, 4> on_{};
};

struct StepSpec {
    Step step;
    std::string_view tag;       // "SVG", "PNG", ...: the log's name of the output
    std::string_view folder;    // the format folder below the output root
    std::string_view extension; // empty: the input's own name
    std::string_view flag_key;  // empty: always made
};

inline constexpr std::array<StepSpec, 5> output_steps{{
    {Step::Svg, "SVG", "SVG Format", "", ""},
    {Step::Png, "PNG", "PNG Format", ".png", "png"},
    {Step::Pdf, "PDF", "PDF Format", ".pdf", "pdf"},
    {Step::Eps, "EPS", "EPS Format", ".eps", "eps"},
    {Step::Ai, "AI", "AI Format", ".ai", "ai"},
}};

inline constexpr std::string_view output_root_name = "converted";

const StepSpec& step_spec(Step step);

// The steps a file goes through under these flags, in order.
std::vector<Step> planned_steps(const FormatFlags& flags);

// The name without its last extension; a leading dot does not start one (".svg" stays ".svg").
std::string output_stem(const std::filesystem::path& svg_path);

// The output's file name: the input's own for the copy, else stem + the size's suffix (see
// SizeList) + the step's extension.
std::filesystem::path output_name(Step step, const std::filesystem::path& svg_path, std::string_view suffix = {});

// "PNG Format/logo.png", with the platform's separator: how a success line names an output.
std::string relative_output(Step step, const std::filesystem::path& svg_path, Platform platform = host_platform());
std::string relative_output(Step step, const std::filesystem::path& svg_path, std::string_view suffix,
                            Platform platform = host_platform());

// The steps a worker goes through for a file made at `sizes` sizes: the copy once, then each other
// step once a size, the sizes in their order ("PNG 16, PNG 32, PDF 16, PDF 32").
std::vector<Step> sized_steps(const std::vector<Step>& steps, std::size_t sizes);

// What one file of a run may write. Two inputs with one output name (".svg" and ".svg.svg" both
// give ".svg.png") would have the later one's outputs silently replace the earlier one's: a later
// file whose name, by the platform's rule of equal names, gives a stem that an earlier file's gives
// keeps only its SVG copy, and each other output of it is refused, naming the earlier file. With
// one step only (the copy, whose name is the input's own) nothing is refused.
//
// With several sizes the rule holds for each size's name, stem and suffix together: "a.svg" at 2x
// and "a@2x.svg" at 1x both give "a@2x.png", so the later one's outputs at that size are refused
// while its others are made. Each line about an output at one of several sizes that failed names
// the size first ("2x: not written: ...").
struct OutputClaim {
    std::vector<Step> worker_steps;    // what a worker makes of the file
    std::vector<StepOutcome> refused;  // failed outcomes for the outputs it may not write
    std::vector<std::size_t> sizes;    // which of the run's sizes the worker makes them at, in order
    // Beside worker_steps: the size a failed output's line names first; empty in a run of one size.
    std::vector<std::string> step_labels;
};
std::vector<OutputClaim> claim_outputs(const std::vector<std::filesystem::path>& files,
                                       const std::vector<Step>& steps, Platform platform = host_platform());
std::vector<OutputClaim> claim_outputs(const std::vector<std::filesystem::path>& files,
                                       const std::vector<Step>& steps, const SizeList& sizes,
                                       Platform platform = host_platform());

// "2x: reason" for an output at one of several sizes, the reason alone for the one size of a run.
std::string sized_reason(std::string_view label, std::string reason);

}  // namespace vopplet
