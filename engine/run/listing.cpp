// SPDX-License-Identifier: MIT
#include "listing.h"

#include "names.h"

#include "fsutil.h"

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

}  // namespace vopplet
