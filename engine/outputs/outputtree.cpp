// SPDX-License-Identifier: MIT
#include "outputtree.h"

#include "fsutil.h"
#include "names.h"
#include "outcome.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vopplet {

std::string output_stem(const fs::path& svg_path)
{
    const std::string name = path_utf8(svg_path.filename());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

fs::path output_name(Step step, const fs::path& svg_path, std::string_view suffix)
{
    const StepSpec& spec = step_spec(step);
    if (spec.extension.empty())
        return svg_path.filename();
    return path_from_utf8(output_stem(svg_path) + std::string(suffix) + std::string(spec.extension));
}

fs::path input_subfolder(const fs::path& svg_path, const fs::path& out_base)
{
    return subfolder_below(svg_path, (out_base.has_filename() ? out_base : out_base.parent_path()).parent_path());
}

fs::path subfolder_below(const fs::path& svg_path, const fs::path& folder)
{
    const fs::path root = folder.has_filename() ? folder : folder.parent_path();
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
    return relative_output(step, svg_path, {}, platform, subfolder);
}

std::string relative_output(Step step, const fs::path& svg_path, std::string_view suffix, Platform platform,
                            const fs::path& subfolder)
{
    return std::string(step_spec(step).folder) + path_separator(platform) +
           shown_relative(subfolder, output_name(step, svg_path, suffix), platform);
}

std::string sized_reason(std::string_view label, std::string reason)
{
    return label.empty() ? reason : std::string(label) + ": " + reason;
}

namespace {

// The copy, whose name is the input's own: no other file of the run has it, nor any folder.
bool named_as_input(Step step)
{
    return step_spec(step).extension.empty();
}

StepOutcome refused(Step step, std::size_t size, std::string reason)
{
    StepOutcome outcome = failed(step, std::move(reason));
    outcome.size = size;
    return outcome;
}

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
    return claim_outputs(files, steps, SizeList(), platform, subfolders);
}

std::vector<OutputClaim> claim_outputs(const std::vector<fs::path>& files, const std::vector<Step>& steps,
                                       const SizeList& sizes, Platform platform, const std::vector<fs::path>& subfolders)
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
    // Each name (mirrored folder, stem and suffix) made in this run, and the first file to make it.
    std::map<std::string, std::size_t> first_with_name;
    const bool several = sizes.size() > 1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        OutputClaim& claim = claims[i];
        const fs::path subfolder = subfolder_of(i);
        const std::string place = folder_key(subfolder, platform);
        const std::string stem = output_stem(files[i]);
        const auto label = [&](std::size_t k) { return several ? sizes[k].size.text() : std::string(); };
        const auto shown = [&](Step step, std::size_t k) {
            return relative_output(step, files[i], sizes[k].suffix, platform, subfolder);
        };
        // The mirrored folder an output would take the name of, if any.
        const auto folder_in_the_way = [&](Step step, std::size_t k) -> const fs::path* {
            if (named_as_input(step))
                return nullptr;
            const auto found = mirrored.find(
                place + name_key(path_utf8(output_name(step, files[i], sizes[k].suffix)), platform) + "/");
            return found == mirrored.end() ? nullptr : &found->second;
        };
        const auto folder_reason = [&](Step step, std::size_t k, const fs::path& folder) {
            return sized_reason(label(k), "not written: '" + shown(step, k) + "' is the folder of this run's drawings in '" +
                                              shown_relative(folder.parent_path(), folder.filename(), platform) + "'");
        };
        std::vector<std::pair<std::size_t, std::size_t>> taken;  // size, the earlier file that has its name
        std::vector<std::size_t> blocked;                        // sizes at which an output is a folder's name
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const auto [it, fresh] = first_with_name.emplace(place + name_key(stem + sizes[k].suffix, platform), i);
            if (!fresh && it->second != i && steps.size() != 1) {
                taken.emplace_back(k, it->second);
                continue;
            }
            const bool in_the_way = several && std::any_of(steps.begin(), steps.end(), [&](Step step) {
                return folder_in_the_way(step, k) != nullptr;
            });
            (in_the_way ? blocked : claim.sizes).push_back(k);
        }
        // One size: an output in a folder's way is refused alone, the file's other formats made.
        for (Step step : steps) {
            if (named_as_input(step)) {
                claim.worker_outputs.emplace_back(step);
                claim.step_labels.emplace_back();
                continue;
            }
            for (std::size_t k : claim.sizes) {
                if (const fs::path* folder = folder_in_the_way(step, k)) {
                    claim.refused.push_back(refused(step, k, folder_reason(step, k, *folder)));
                    continue;
                }
                claim.worker_outputs.emplace_back(step, k);
                claim.step_labels.push_back(label(k));
            }
        }
        for (Step step : steps) {
            if (named_as_input(step))
                continue;
            for (std::size_t k : blocked) {
                const fs::path* folder = folder_in_the_way(step, k);
                claim.refused.push_back(refused(
                    step, k, folder ? folder_reason(step, k, *folder)
                                 : sized_reason(label(k), "not written: another output of this size takes the name of "
                                                          "a folder of this run's drawings")));
            }
            for (const auto& [k, first] : taken)
                claim.refused.push_back(refused(
                    step, k, sized_reason(label(k), "not written: '" + shown(step, k) + "' is already the output of '" +
                                                     path_utf8(files[first].filename()) + "' in this run")));
        }
    }
    return claims;
}

}  // namespace vopplet
