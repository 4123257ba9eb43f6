// SPDX-License-Identifier: MIT
#include "listing.h"

#include "files.h"
#include "fsutil.h"
#include "names.h"
#include "outputtree.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

// Whether the entry is the folder left out: looked at only when it is a real folder itself.
bool left_out(const fs::path& entry, const fs::path& leave_out)
{
    std::error_code error;
    return !leave_out.empty() && is_real_folder(entry) && fs::equivalent(entry, leave_out, error);
}

// Whether the output root is the folder or one of the folders above it, as the system knows
// them, links resolved: the outputs would land among the drawings.
bool holds(const fs::path& output_root, const fs::path& folder)
{
    std::error_code error;
    fs::path here = fs::canonical(folder, error);
    if (error)
        return false;
    for (;;) {
        if (fs::equivalent(here, output_root, error))
            return true;
        if (!here.has_relative_path())
            return false;
        here = here.parent_path();
    }
}

}  // namespace

std::vector<fs::path> list_svg_files(const fs::path& folder, Platform platform, const fs::path& leave_out)
{
    struct Entry {
        std::string name;
        fs::path path;
    };
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::string name = path_utf8(it->path().filename());
        if (matches_svg_name(name, platform) && !left_out(it->path(), leave_out))
            entries.push_back({std::move(name), it->path()});
    }
    if (error)
        return {};
    std::sort(entries.begin(), entries.end(),
              [platform](const Entry& a, const Entry& b) { return file_list_less(a.name, b.name, platform); });
    std::vector<fs::path> files;
    files.reserve(entries.size());
    for (Entry& entry : entries)
        files.push_back(std::move(entry.path));
    return files;
}

std::vector<fs::path> list_svg_tree(const fs::path& folder, Platform platform, std::vector<std::string>* unread,
                                    const fs::path& leave_out)
{
    struct Entry {
        std::string relative;  // '/' between the parts, whatever the platform
        fs::path path;
    };
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::string>> unreadable;  // relative path, reason
    // Folders still to be read, by their relative path; a stack, not recursion, however deep the tree.
    std::vector<std::string> pending{std::string()};
    const std::string outputs_key = name_key(output_root_name, platform);
    while (!pending.empty()) {
        const std::string relative = std::move(pending.back());
        pending.pop_back();
        const fs::path here = relative.empty() ? folder : folder / path_from_utf8(relative);
        std::error_code error;
        fs::directory_iterator it(here, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            std::string name = path_utf8(it->path().filename());
            std::string below = relative.empty() ? name : relative + "/" + name;
            // The entry itself, never what a link leads to.
            if (is_real_folder(it->path())) {
                if (!(relative.empty() && name_key(name, platform) == outputs_key) && !left_out(it->path(), leave_out))
                    pending.push_back(std::move(below));
            } else if (matches_svg_name(name, platform)) {
                entries.push_back({std::move(below), it->path()});
            }
        }
        // Cut short as much as unopened: the folder's drawings are not all known.
        if (error && relative.empty())
            return {};
        if (error)
            unreadable.emplace_back(relative, fs_error_text(error, here));
    }
    std::sort(entries.begin(), entries.end(), [platform](const Entry& a, const Entry& b) {
        return relative_path_less(a.relative, b.relative, platform);
    });
    if (unread) {
        std::sort(unreadable.begin(), unreadable.end(), [platform](const auto& a, const auto& b) {
            return relative_path_less(a.first, b.first, platform);
        });
        for (auto& folder_and_reason : unreadable)
            unread->push_back(std::move(folder_and_reason.second));
    }
    std::vector<fs::path> files;
    files.reserve(entries.size());
    for (Entry& entry : entries)
        files.push_back(path_from_utf8(entry.relative));
    return files;
}

RunPlan plan_run(const fs::path& folder, bool subfolders, const fs::path& output_folder)
{
    RunPlan plan;
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) {
        plan.refusal = RunPlan::Refusal::NotAFolder;
        return plan;
    }
    // A folder typed or chosen as "C:/art" would give paths of both separators on Windows, and
    // every path shown is made from this one.
    const fs::path native = fs::path(folder).make_preferred();
    const fs::path output = fs::path(output_folder).make_preferred();
    plan.input_folder = native;
    plan.output_folder_chosen = !output.empty();
    if (subfolders) {
        for (const fs::path& relative : list_svg_tree(native, host_platform(), &plan.unread, output))
            plan.files.push_back((native / relative).make_preferred());
    } else {
        plan.files = list_svg_files(native, host_platform(), output);
    }
    if (plan.files.empty()) {
        plan.refusal = RunPlan::Refusal::NoSvgFiles;
        return plan;
    }
    try {
        // The folder chosen for the outputs is the user's own path: made whole when missing.
        if (!output.empty() && !fs::is_directory(output, error) && !fs::create_directories(output, error) && error)
            throw FsError(error, output);
        plan.out_base = ensure_subdir(output.empty() ? native : output, std::string(output_root_name));
    } catch (const std::exception& e) {
        plan.refusal = RunPlan::Refusal::NoOutputRoot;
        plan.reason = e.what();
        plan.files.clear();
        return plan;
    }
    if (!output.empty() && holds(plan.out_base, native)) {
        plan.refusal = RunPlan::Refusal::OutputHoldsInput;
        plan.files.clear();
        plan.unread.clear();
    }
    return plan;
}

}  // namespace vopplet
