// SPDX-License-Identifier: MIT
#include "outputtree.h"

#include "fsutil.h"
#include "names.h"
#include "outcome.h"

#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vopplet {

// Turns the table of steps into output names and into a plan for each input file. The flags choose
// the steps, and a name is built from the input's stem, a size's suffix and the step's extension.
// claim_outputs walks the files in order with one map of names already made, so the order of the
// files decides which of two inputs keeps a shared name. Each file's claim then holds the steps to
// run, their labels and the refusals for outputs it lost.
std::size_t FormatFlags::index(std::string_view key)
{
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return i;
    throw std::invalid_argument("unknown format key: " + std::string(key));
}

const StepSpec& step_spec(Step step)
{
    for (const StepSpec& spec : output_steps)
        if (spec.step == step)
            return spec;
    throw std::invalid_argument("unknown step");
}

std::vector<Step> planned_steps(const FormatFlags& flags)
{
    std::vector<Step> steps;
    // The empty key is tested first: it is not one of the format keys, so looking it up in flags
    // would throw.
    for (const StepSpec& spec : output_steps)
        if (spec.flag_key.empty() || flags[spec.flag_key])
            steps.push_back(spec.step);
    return steps;
}

std::string output_stem(const fs::path& svg_path)
{
    const std::string name = path_utf8(svg_path.filename());
    // Only the last dot counts: "logo.min.svg" gives "logo.min".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

fs::path output_name(Step step, const fs::path& svg_path, std::string_view suffix)
{
    const StepSpec& spec = step_spec(step);
    // The suffix plays no part here, so the copy has one name however many sizes are made.
    if (spec.extension.empty())
        return svg_path.filename();
    return path_from_utf8(output_stem(svg_path) + std::string(suffix) + std::string(spec.extension));
}

std::string relative_output(Step step, const fs::path& svg_path, Platform platform)
{
    return relative_output(step, svg_path, {}, platform);
}

std::string relative_output(Step step, const fs::path& svg_path, std::string_view suffix, Platform platform)
{
    return std::string(step_spec(step).folder) + path_separator(platform) +
           path_utf8(output_name(step, svg_path, suffix));
}

std::vector<Step> sized_steps(const std::vector<Step>& steps, std::size_t sizes)
{
    std::vector<Step> out;
    // At two sizes, Svg, Png, Pdf become Svg, Png, Png, Pdf, Pdf. At zero sizes only the copy is
    // left.
    for (Step step : steps)
        out.insert(out.end(), step == Step::Svg ? 1 : sizes, step);
    return out;
}

std::string sized_reason(std::string_view label, std::string reason)
{
    return label.empty() ? reason : std::string(label) + ": " + reason;
}

std::vector<OutputClaim> claim_outputs(const std::vector<fs::path>& files, const std::vector<Step>& steps,
                                       Platform platform)
{
    return claim_outputs(files, steps, SizeList(), platform);
}

std::vector<OutputClaim> claim_outputs(const std::vector<fs::path>& files, const std::vector<Step>& steps,
                                       const SizeList& sizes, Platform platform)
{
    std::vector<OutputClaim> claims(files.size());
    // Each name (stem and suffix) made in this run, and the first file to make it.
    std::map<std::string, std::size_t> first_with_name;
    const bool several = sizes.size() > 1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        OutputClaim& claim = claims[i];
        const std::string stem = output_stem(files[i]);
        std::vector<std::pair<std::size_t, std::size_t>> taken;  // size, the earlier file that has its name
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            // emplace leaves an entry that is already there alone, so the map goes on naming the
            // first file even after several later ones collide with it.
            const auto [it, fresh] = first_with_name.emplace(name_key(stem + sizes[k].suffix, platform), i);
            // A file that meets its own entry, because two of its sizes give equal names, is not
            // refused.
            if (fresh || it->second == i || steps.size() == 1)
                claim.sizes.push_back(k);
            else
                taken.emplace_back(k, it->second);
        }
        claim.worker_steps = sized_steps(steps, claim.sizes.size());
        // This must add labels in the order sized_steps adds steps, or a label would stand beside
        // the wrong output.
        for (Step step : steps) {
            if (step == Step::Svg) {
                claim.step_labels.emplace_back();
                continue;
            }
            for (std::size_t k : claim.sizes)
                claim.step_labels.push_back(several ? sizes[k].size.text() : std::string());
        }
        for (Step step : steps) {
            if (step == Step::Svg)
                continue;
            for (const auto& [k, first] : taken)
                claim.refused.push_back(failed(
                    step, sized_reason(several ? sizes[k].size.text() : std::string(),
                                       "not written: '" + relative_output(step, files[i], sizes[k].suffix, platform) +
                                           "' is already the output of '" + path_utf8(files[first].filename()) +
                                           "' in this run")));
        }
    }
    return claims;
}

}  // namespace vopplet
