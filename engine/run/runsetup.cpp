// SPDX-License-Identifier: MIT
#include "runsetup.h"

#include "files.h"
#include "fsutil.h"
#include "inkscape.h"
#include "listing.h"
#include "names.h"
#include "outputtree.h"
#include "protocol.h"
#include "runner.h"
#include "sandbox.h"
#include "text.h"

#include <algorithm>
#include <map>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

// A drawing's size, for the time left: a link's is that of the file the worker converts through
// it. Anything but a regular file is refused before any work and costs nothing; it is looked at,
// never opened, so that a FIFO is not waited on.
std::uint64_t input_bytes(const fs::path& svg)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::status(svg, error)))
        return 0;
    const std::uintmax_t size = fs::file_size(svg, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

fs::path absolute_path(const fs::path& path)
{
    std::error_code error;
    fs::path result = fs::absolute(path, error);
    return error ? path : result;
}

fs::path without_trailing_separator(const fs::path& folder)
{
    return folder.has_filename() ? folder : folder.parent_path();
}

// fs::absolute asks the system for the current folder every time, for every file of a batch,
// while a batch's files share one folder or a few.
std::vector<fs::path> absolute_paths(const std::vector<fs::path>& files)
{
    std::vector<fs::path> result;
    result.reserve(files.size());
    std::map<fs::path, fs::path> folders;
    for (const fs::path& file : files) {
        if (file.is_absolute()) {
            result.push_back(file);
        } else if (!file.has_parent_path() || !file.has_filename()) {
            result.push_back(absolute_path(file));
        } else {
            const auto [folder, fresh] = folders.try_emplace(file.parent_path());
            if (fresh)
                folder->second = absolute_path(folder->first);
            result.push_back(folder->second / file.filename());
        }
    }
    return result;
}

std::vector<fs::path> subfolders_of(const std::vector<fs::path>& sent, const fs::path& out_base_sent,
                                    const fs::path& input_folder, bool subfolders)
{
    std::vector<fs::path> result(sent.size());
    if (!subfolders)
        return result;
    const fs::path root = input_folder.empty() ? fs::path() : absolute_path(input_folder);
    for (std::size_t i = 0; i < sent.size(); ++i)
        result[i] = root.empty() ? input_subfolder(sent[i], out_base_sent) : subfolder_below(sent[i], root);
    return result;
}

std::vector<OrderedLog::File> logged_files(const std::vector<fs::path>& files,
                                           const std::vector<fs::path>& subfolders, const OutputChoices& choices,
                                           std::vector<std::vector<std::size_t>>& claimed)
{
    std::vector<OutputClaim> claims =
        claim_outputs(files, planned_steps(choices.formats), choices.sizes, host_platform(), subfolders);
    std::vector<OrderedLog::File> logged;
    logged.reserve(files.size());
    claimed.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        logged.push_back({files[i], input_bytes(files[i]), std::move(claims[i].worker_outputs),
                          std::move(claims[i].refused), subfolders[i], std::move(claims[i].step_labels)});
        claimed[i] = std::move(claims[i].sizes);
    }
    return logged;
}

void remove_leftovers(const fs::path& output_root, const std::vector<fs::path>& subfolders, bool with_record,
                      std::chrono::milliseconds time_limit)
{
    // The mirrored folders of this run's files are swept too, each once.
    std::vector<std::string> folders;
    std::vector<std::string> mirrored{std::string()};
    for (const fs::path& subfolder : subfolders)
        if (!subfolder.empty())
            mirrored.push_back("/" + generic_subfolder(subfolder));
    std::sort(mirrored.begin(), mirrored.end());
    mirrored.erase(std::unique(mirrored.begin(), mirrored.end()), mirrored.end());
    for (const StepSpec& spec : output_steps)
        for (const std::string& below : mirrored)
            folders.push_back(std::string(spec.folder) + below);
    // The record is written under a temporary name in the output root itself.
    if (with_record)
        folders.emplace_back(".");
    const auto age = std::max<std::chrono::milliseconds>(time_limit, file_time_limit) + leftover_margin;
    remove_stale_files(output_root, folders, is_temp_file_name,
                       std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(age));
}

std::unique_ptr<HeldFolders> sandbox_folders(const fs::path& output_root, const std::vector<fs::path>& sent)
{
    std::vector<fs::path> read{output_root.parent_path()};
    const auto below = [](const fs::path& path, const fs::path& folder) {
        const fs::path relative = path.lexically_relative(folder);
        return !relative.empty() && *relative.begin() != "..";
    };
    for (const fs::path& svg : sent) {
        const fs::path folder = svg.parent_path();
        if (std::none_of(read.begin(), read.end(), [&](const fs::path& root) { return below(folder / "x", root); }))
            read.push_back(folder);
    }
    // Made here when the caller has not (plan_run does), as the first worker would otherwise.
    std::error_code ignored;
    fs::create_directories(output_root, ignored);
    return std::make_unique<HeldFolders>(read, output_root);
}

InkscapeChoice choose_inkscape(const FormatFlags& formats)
{
    InkscapeChoice choice;
    if (!may_need_inkscape(formats))
        return choice;
    choice.location = find_inkscape();
    if (!choice.location)
        return choice;
    choice.arguments.push_back("--inkscape=" + path_utf8(*choice.location));
    choice.arguments.push_back("--inkscape-shell");
    if (warms_up_inkscape(formats)) {
        choice.arguments.push_back("--inkscape-warm-up");
        choice.warm_up = true;
    } else if (formats[Step::Png] || formats[Step::Pdf]) {
        // Few drawings need Inkscape here: one worker keeps it for all of them.
        choice.arguments.push_back("--inkscape-hand-off");
        choice.hands_off = true;
    }
    if (formats[Step::Eps])
        choice.arguments.push_back("--sandbox-temp-files");
    return choice;
}

std::string file_request(const OutputChoices& choices, const std::vector<PlannedOutput>& worker_outputs,
                         const std::vector<std::size_t>& sizes, const fs::path& svg_sent,
                         const fs::path& out_base_sent, const fs::path& subfolder)
{
    OutputChoices asked = choices;
    asked.formats = FormatFlags();
    for (const PlannedOutput& output : worker_outputs)
        if (!step_spec(output.step).key.empty())
            asked.formats.set(output.step, true);
    std::vector<NamedSize> named;
    for (std::size_t k : sizes)
        named.push_back(choices.sizes[k]);
    asked.sizes = SizeList::named(std::move(named));
    return protocol::request_line({asked, svg_sent, out_base_sent, subfolder});
}

}  // namespace vopplet
