// SPDX-License-Identifier: MIT
#include "names.h"

#include "text.h"

#include <algorithm>

namespace vopplet {

bool matches_svg_name(std::string_view name, Platform platform)
{
    constexpr std::string_view suffix = ".svg";
    if (name.size() < suffix.size())
        return false;
    std::string_view tail = name.substr(name.size() - suffix.size());
    if (platform != Platform::Windows)
        return tail == suffix;
    return ascii_iequal(tail, suffix);
}

bool file_list_less(std::string_view a, std::string_view b, Platform platform)
{
    if (platform != Platform::Windows)
        return a < b;
    const std::string la = lower_case(a), lb = lower_case(b);
    if (la != lb)
        return la < lb;
    return a < b;  // names differing only in case: keep a fixed order all the same
}

std::string name_key(std::string_view name, Platform platform)
{
    return platform == Platform::Windows ? lower_case(name) : std::string(name);
}

std::string native_separators(std::string utf8_path, Platform platform)
{
    if (platform == Platform::Windows)
        std::replace(utf8_path.begin(), utf8_path.end(), '/', '\\');
    return utf8_path;
}

std::string executable_name(std::string_view name, Platform platform)
{
    return std::string(name) + (platform == Platform::Windows ? ".exe" : "");
}

}  // namespace vopplet
