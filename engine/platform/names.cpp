// SPDX-License-Identifier: MIT
#include "names.h"

#include "text.h"

#include <algorithm>

namespace vopplet {

// Applies the naming rules of the platform passed in, not of the host, using nothing but the
// arguments. relative_path_less walks two paths in step and leaves the first differing part to
// file_list_less. On Windows, names differing only in case share a name_key, yet file_list_less
// still orders them.
bool matches_svg_name(std::string_view name, Platform platform)
{
    constexpr std::string_view suffix = ".svg";
    // Without this, the subtraction below would wrap around for a short name and substr would
    // throw.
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

bool relative_path_less(std::string_view a, std::string_view b, Platform platform)
{
    for (;;) {
        // With no '/' left, find gives npos, which min turns into the full length, making the rest
        // the last part.
        const std::size_t a_end = std::min(a.find('/'), a.size());
        const std::size_t b_end = std::min(b.find('/'), b.size());
        const std::string_view a_part = a.substr(0, a_end), b_part = b.substr(0, b_end);
        // Comparing parts puts "a/b.svg" before "a-b.svg", as "a" sorts before "a-b.svg"; whole
        // strings would sort the other way, '-' being below '/'.
        if (a_part != b_part)
            return file_list_less(a_part, b_part, platform);
        // One path ends where the other goes on: the shorter comes first.
        if (a_end == a.size() || b_end == b.size())
            return a_end == a.size() && b_end != b.size();
        a.remove_prefix(a_end + 1);
        b.remove_prefix(b_end + 1);
    }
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
