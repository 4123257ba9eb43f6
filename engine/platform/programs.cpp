// SPDX-License-Identifier: MIT
#include "programs.h"

#include "text.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vopplet {

// Works out which program to run for a job and where it is. A search goes from
// find_program_in_path, which reads the environment, through search_program to program_candidates,
// which lists the possible files in order without touching the disk; the first one the given test
// accepts is the answer. The platform, PATH values and file tests are passed in as arguments, so
// Windows rules can be followed on any system. The one piece of shared state is the replaceable
// list of Inkscape candidates, which is read and written without a lock.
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

// Held as a function-local static, so it is built on first use and does not depend on the start-up
// order of other globals. The reference lets the setter and the getter work on the same object.
static std::optional<std::vector<fs::path>>& inkscape_candidates_override()
{
    static std::optional<std::vector<fs::path>> candidates;
    return candidates;
}

std::vector<fs::path> inkscape_windows_candidates()
{
    // This asks whether a list was set, not whether it holds anything: an empty list is returned
    // as it is, and locate_inkscape then goes straight to the search path.
    if (inkscape_candidates_override())
        return *inkscape_candidates_override();
    return {default_inkscape_windows_candidates.begin(), default_inkscape_windows_candidates.end()};
}

void set_inkscape_windows_candidates(std::optional<std::vector<fs::path>> candidates)
{
    inkscape_candidates_override() = std::move(candidates);
}

std::optional<fs::path> locate_inkscape(Platform platform, const std::vector<fs::path>& candidates,
                                        const PathTest& exists, const ProgramSearch& search_path)
{
    if (platform == Platform::Windows) {
        for (const fs::path& candidate : candidates)
            if (exists(candidate))
                return candidate;
    }
    // Reached on Windows only after every candidate has failed; elsewhere the candidates are not
    // looked at.
    return search_path("inkscape");
}

// Keeps empty parts, which the callers treat by their own platform's rule: "a::b" gives "a", ""
// and "b", and an empty text gives one empty part, so the result has at least one element.
static std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::vector<fs::path> program_candidates(std::string_view name, const std::optional<std::string>& path,
                                         const std::optional<std::string>& pathext, Platform platform)
{
    const bool windows = platform == Platform::Windows;
    // Without this an empty name would turn each PATH folder into a candidate itself.
    if (name.empty())
        return {};
    // A backslash is an ordinary file name character on POSIX, so it counts as a separator on
    // Windows alone. Such a name gets no suffix and PATH is not consulted.
    if (std::any_of(name.begin(), name.end(), [windows](char c) { return c == '/' || (windows && c == '\\'); }))
        return {path_from_utf8(name)};

    std::vector<fs::path> candidates;
    if (!windows) {
        // With PATH "/a::/b" the name "x" gives "/a/x", "x" and "/b/x". A PATH that is set but
        // empty differs from an unset one: it yields the bare name alone.
        for (const std::string& entry : split(path.value_or("/bin:/usr/bin:."), ':'))
            candidates.push_back(entry.empty() ? path_from_utf8(name) : path_from_utf8(entry) / path_from_utf8(name));
        return candidates;
    }

    std::vector<std::string> suffixes{".exe"};
    for (std::string suffix : split(pathext.value_or(".COM;.EXE;.BAT;.CMD"), ';')) {
        // Lower case first, because the duplicate check compares exactly: the default's ".EXE" is
        // then dropped, leaving ".exe", ".com", ".bat", ".cmd".
        std::transform(suffix.begin(), suffix.end(), suffix.begin(), ascii_lower);
        if (!suffix.empty() && std::find(suffixes.begin(), suffixes.end(), suffix) == suffixes.end())
            suffixes.push_back(suffix);
    }
    // The name must be longer than the suffix, so a file called just ".exe" does not count as
    // having one. "tool.EXE" does; "tool.1" does not and becomes "tool.1.exe" and so on.
    const bool has_suffix = std::any_of(suffixes.begin(), suffixes.end(), [name](const std::string& suffix) {
        return name.size() > suffix.size() && ascii_iequal(name.substr(name.size() - suffix.size()), suffix);
    });
    for (std::string entry : split(path.value_or(""), ';')) {
        // Quotes go before the test for emptiness, so an entry of two quotes is skipped too.
        entry.erase(std::remove(entry.begin(), entry.end(), '"'), entry.end());
        if (entry.empty())
            continue;
        const fs::path folder = path_from_utf8(entry);
        if (has_suffix) {
            candidates.push_back(folder / path_from_utf8(name));
            continue;
        }
        for (const std::string& suffix : suffixes)
            candidates.push_back(folder / path_from_utf8(std::string(name) + suffix));
    }
    return candidates;
}

std::optional<fs::path> search_program(std::string_view name, const std::optional<std::string>& path,
                                       const std::optional<std::string>& pathext, Platform platform,
                                       const PathTest& runnable)
{
    for (const fs::path& candidate : program_candidates(name, path, pathext, platform))
        if (runnable(candidate))
            return candidate;
    return std::nullopt;
}

static std::optional<std::string> environment_variable(const char* name)
{
#ifdef _WIN32
    // The process's own environment, which every way of setting a variable (the C runtime's, GLib's,
    // Qt's) updates and which the programs it starts inherit.
    const std::wstring wide(name, name + std::strlen(name));
    // A return of 0 is told apart by the last error alone, so a code left by an earlier call must
    // be cleared first.
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    std::wstring value(size, L'\0');
    // The first call's size counts the terminating null and this one's result does not: for six
    // characters it is 7, then 6, and the resize drops the extra one.
    value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), size));
    return path_utf8(fs::path(value));
#else
    const char* value = std::getenv(name);
    // Unset and empty stay distinct, since program_candidates uses its defaults only for an unset
    // variable.
    return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

static bool is_program(const fs::path& path)
{
#ifdef _WIN32
    std::error_code error;
    // The overload with an error code answers false for a path that cannot be examined, where the
    // other would throw and end the search.
    return fs::is_regular_file(path, error);
#else
    // As GLib decides it: root's access() says yes to a file without any execute bit.
    struct stat status {};
    // Folders usually carry execute bits as well, hence the check for them. stat follows links, so
    // a link to a program passes.
    return access(path.c_str(), X_OK) == 0 && stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) &&
           (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
#endif
}

std::optional<fs::path> find_program_in_path(std::string_view name)
{
    const std::optional<fs::path> found = search_program(name, environment_variable("PATH"),
                                                         environment_variable("PATHEXT"), host_platform(), is_program);
    if (!found)
        return std::nullopt;
    // An empty or relative PATH entry gives a relative answer; it must not depend on a later cwd.
    std::error_code ignored;
    const fs::path absolute = fs::absolute(*found, ignored);
    // fs::absolute gives an empty path when it fails; the relative answer is then still better
    // than none.
    return absolute.empty() ? *found : absolute;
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

}  // namespace vopplet
