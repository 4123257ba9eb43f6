// SPDX-License-Identifier: MIT
#include "listing.h"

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

RunPlan plan_run(const fs::path& folder)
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
    plan.files = list_svg_files(native);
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
