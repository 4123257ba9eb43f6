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

fs::path input_subfolder(const fs::path& svg_path, const fs::path& out_base)
{
    const fs::path root = (out_base.has_filename() ? out_base : out_base.parent_path()).parent_path();
    const fs::path relative = svg_path.parent_path().lexically_relative(root);
    fs::path subfolder;
    for (const fs::path& part : relative) {
        if (part == "..")
            return {};
        if (part != "." && !part.empty())
            subfolder /= part;
    }
    return subfolder;
}

std::string generic_subfolder(const fs::path& subfolder)
{
    std::string text;
    for (const fs::path& part : subfolder)
        text += (text.empty() ? "" : "/") + path_utf8(part);
    return text;
}

std::string shown_relative(const fs::path& subfolder, const fs::path& name, Platform platform)
{
    std::string shown;
    for (const fs::path& part : subfolder)
        shown += path_utf8(part) + path_separator(platform);
    return shown + path_utf8(name);
}

std::string relative_output(Step step, const fs::path& svg_path, Platform platform, const fs::path& subfolder)
{
    return std::string(step_spec(step).folder) + path_separator(platform) +
           shown_relative(subfolder, output_name(step, svg_path), platform);
}

namespace {

// A mirrored folder's key: its parts under the platform's rule of equal names, '/' between them.
std::string folder_key(const fs::path& subfolder, Platform platform)
{
    std::string key;
    for (const fs::path& part : subfolder)
        key += name_key(path_utf8(part), platform) + "/";
    return key;
}

}  // namespace

std::vector<OutputClaim> claim_outputs(const std::vector<fs::path>& files, const std::vector<Step>& steps,
                                       Platform platform, const std::vector<fs::path>& subfolders)
{
    const auto subfolder_of = [&](std::size_t i) { return i < subfolders.size() ? subfolders[i] : fs::path(); };
    // Every folder the run mirrors, each level on the way included: "a/", "a/b/".
    std::map<std::string, fs::path> mirrored;
    for (const fs::path& subfolder : subfolders) {
        fs::path level;
        for (const fs::path& part : subfolder) {
            level /= part;
            mirrored.emplace(folder_key(level, platform), level);
        }
    }
    std::vector<OutputClaim> claims(files.size());
    std::map<std::string, std::size_t> first_with_stem;
    for (std::size_t i = 0; i < files.size(); ++i) {
        OutputClaim& claim = claims[i];
        const fs::path subfolder = subfolder_of(i);
        const std::string place = folder_key(subfolder, platform);
        const auto [it, fresh] = first_with_stem.emplace(place + name_key(output_stem(files[i]), platform), i);
        for (Step step : steps) {
            const std::string shown = relative_output(step, files[i], platform, subfolder);
            const auto folder = mirrored.find(place + name_key(path_utf8(output_name(step, files[i])), platform) + "/");
            if (folder != mirrored.end())
                claim.refused.push_back(
                    failed(step, "not written: '" + shown + "' is the folder of this run's drawings in '" +
                                     shown_relative(folder->second.parent_path(), folder->second.filename(), platform) +
                                     "'"));
            else if (fresh || steps.size() == 1 || step == Step::Svg)
                claim.worker_steps.push_back(step);
            else
                claim.refused.push_back(failed(step, "not written: '" + shown + "' is already the output of '" +
                                                         path_utf8(files[it->second].filename()) + "' in this run"));
        }
    }
    return claims;
}

}  // namespace vopplet
