// SPDX-License-Identifier: MIT
#include "listing.h"

#include "files.h"
#include "fsutil.h"
#include "names.h"
#include "outputtree.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace vopplet {

std::vector<fs::path> list_svg_files(const fs::path& folder, Platform platform)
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
        if (matches_svg_name(name, platform))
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

std::vector<fs::path> list_svg_tree(const fs::path& folder, Platform platform, std::vector<std::string>* unread)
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
                if (!(relative.empty() && name_key(name, platform) == outputs_key))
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

RunPlan plan_run(const fs::path& folder, bool subfolders)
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
    if (subfolders) {
        for (const fs::path& relative : list_svg_tree(native, host_platform(), &plan.unread))
            plan.files.push_back((native / relative).make_preferred());
    } else {
        plan.files = list_svg_files(native);
    }
    if (plan.files.empty()) {
        plan.refusal = RunPlan::Refusal::NoSvgFiles;
        return plan;
    }
    try {
        plan.out_base = ensure_subdir(native, std::string(output_root_name));
    } catch (const std::exception& e) {
        plan.refusal = RunPlan::Refusal::NoOutputRoot;
        plan.reason = e.what();
        plan.files.clear();
    }
    return plan;
}

}  // namespace vopplet
