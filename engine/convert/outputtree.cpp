// SPDX-License-Identifier: MIT
#include "outputtree.h"

#include "fsutil.h"
#include "names.h"
#include "outcome.h"

#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vopplet {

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
    for (const StepSpec& spec : output_steps)
        if (spec.flag_key.empty() || flags[spec.flag_key])
            steps.push_back(spec.step);
    return steps;
}

std::string output_stem(const fs::path& svg_path)
{
    const std::string name = path_utf8(svg_path.filename());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

fs::path output_name(Step step, const fs::path& svg_path)
{
    const StepSpec& spec = step_spec(step);
    if (spec.extension.empty())
        return svg_path.filename();
    return path_from_utf8(output_stem(svg_path) + std::string(spec.extension));
}

std::string relative_output(Step step, const fs::path& svg_path, Platform platform)
{
    return std::string(step_spec(step).folder) + path_separator(platform) + path_utf8(output_name(step, svg_path));
}

std::vector<OutputClaim> claim_outputs(const std::vector<fs::path>& files, const std::vector<Step>& steps,
                                       Platform platform)
{
    std::vector<OutputClaim> claims(files.size());
    std::map<std::string, std::size_t> first_with_stem;
    for (std::size_t i = 0; i < files.size(); ++i) {
        OutputClaim& claim = claims[i];
        const auto [it, fresh] = first_with_stem.emplace(name_key(output_stem(files[i]), platform), i);
        if (fresh || steps.size() == 1) {
            claim.worker_steps = steps;
            continue;
        }
        claim.worker_steps = {Step::Svg};
        const std::string first = path_utf8(files[it->second].filename());
        for (Step step : steps)
            if (step != Step::Svg)
                claim.refused.push_back(failed(step, "not written: '" + relative_output(step, files[i], platform) +
                                                         "' is already the output of '" + first + "' in this run"));
    }
    return claims;
}

}  // namespace vopplet
