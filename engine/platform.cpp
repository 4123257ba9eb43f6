#include "platform.h"

#include "fsutil.h"

#include <glib.h>

#include <cstdint>
#include <memory>
#include <utility>

#ifdef _WIN32
#include <cstring>
#include <cwchar>
#endif

namespace vopplet {

Platform host_platform()
{
#if defined(_WIN32)
    return Platform::Windows;
#elif defined(__APPLE__)
    return Platform::MacOS;
#elif defined(__linux__)
    return Platform::Linux;
#else
    return Platform::OtherUnix;
#endif
}

char path_separator(Platform platform)
{
    return platform == Platform::Windows ? '\\' : '/';
}

static std::string lower_case(std::string_view text)
{
    std::unique_ptr<gchar, decltype(&g_free)> lowered(
        g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
    return lowered ? std::string(lowered.get()) : std::string(text);
}

bool matches_svg_name(std::string_view name, Platform platform)
{
    constexpr std::string_view suffix = ".svg";
    if (name.size() < suffix.size())
        return false;
    std::string_view tail = name.substr(name.size() - suffix.size());
    if (platform != Platform::Windows)
        return tail == suffix;
    return g_ascii_strncasecmp(tail.data(), suffix.data(), suffix.size()) == 0;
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

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::string renderer_install_command(Platform platform)
{
    switch (platform) {
    case Platform::Windows:
        return "pacman -S mingw-w64-ucrt-x86_64-librsvg mingw-w64-ucrt-x86_64-cairo";
    case Platform::MacOS:
        return "brew install librsvg cairo";
    case Platform::Linux:
    case Platform::OtherUnix:
        break;
    }
    return "sudo apt-get install librsvg2-2 librsvg2-common libcairo2";
}

std::optional<std::filesystem::path> locate_inkscape(Platform platform, std::span<const std::string_view> candidates,
                                                     const PathTest& exists, const ProgramSearch& search_path)
{
    if (platform == Platform::Windows) {
        for (std::string_view candidate : candidates) {
            const std::filesystem::path path(candidate);
            if (exists(path))
                return path;
        }
    }
    return search_path("inkscape");
}

std::optional<std::filesystem::path> find_program_in_path(std::string_view name)
{
    const std::string program(name);
    std::unique_ptr<gchar, decltype(&g_free)> found(g_find_program_in_path(program.c_str()), &g_free);
    if (!found)
        return std::nullopt;
    // GLib's file names are UTF-8 on Windows and the file system's own bytes elsewhere, the same
    // convention as path_from_utf8.
    const std::filesystem::path path = path_from_utf8(found.get());
    // An empty or relative PATH entry gives a relative answer; it must not depend on a later cwd.
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return absolute.empty() ? path : absolute;
}

FolderOpener folder_opener(Platform platform)
{
    switch (platform) {
    case Platform::Windows:
        return {"vopplet-open", true};
    case Platform::MacOS:
        return {"open", false};
    case Platform::Linux:
    case Platform::OtherUnix:
        break;
    }
    return {"xdg-open", false};
}

std::string signal_name(int number)
{
    static constexpr std::pair<int, std::string_view> names[] = {
        {1, "SIGHUP"},  {2, "SIGINT"},   {3, "SIGQUIT"}, {4, "SIGILL"},   {5, "SIGTRAP"},  {6, "SIGABRT"},
        {8, "SIGFPE"},  {9, "SIGKILL"},  {11, "SIGSEGV"}, {13, "SIGPIPE"}, {14, "SIGALRM"}, {15, "SIGTERM"},
    };
    for (const auto& [value, name] : names)
        if (value == number)
            return std::string(name);
    return {};
}

ChildEnd child_end(bool crashed, int code, Platform platform)
{
    if (platform == Platform::Windows)
        return {false, static_cast<long long>(static_cast<std::uint32_t>(code))};
    return {crashed, code};
}

}  // namespace vopplet
