// SPDX-License-Identifier: MIT
// Finding the programs the converter runs: Inkscape where its installers put it or on the search
// path, a program on PATH as each system searches it, the desktop's folder opener, and the command
// that installs the renderer.
#pragma once

#include "platformkind.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

// What the start-up box tells a user to run when the renderer is unusable.
std::string renderer_install_command(Platform platform);

// Where Inkscape's Windows installers put it, in the order they are tried.
inline constexpr std::array<std::string_view, 3> default_inkscape_windows_candidates{
    "C:\\Program Files\\Inkscape\\bin\\inkscape.exe",
    "C:\\Program Files\\Inkscape\\inkscape.exe",
    "C:\\Program Files (x86)\\Inkscape\\inkscape.exe",
};

// The candidates find_inkscape tries: the default ones, or those set last. Tests set their own
// (usually none), so that an Inkscape installed on the machine cannot take their stand-in's place;
// nullopt puts the default ones back. Not thread-safe: set before any run.
std::vector<std::filesystem::path> inkscape_windows_candidates();
void set_inkscape_windows_candidates(std::optional<std::vector<std::filesystem::path>> candidates);

using PathTest = std::function<bool(const std::filesystem::path&)>;
using ProgramSearch = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

// On Windows the first candidate that exists; otherwise, and when none does, "inkscape" as
// search_path finds it; none when that finds nothing either.
std::optional<std::filesystem::path> locate_inkscape(Platform platform,
                                                     const std::vector<std::filesystem::path>& candidates,
                                                     const PathTest& exists, const ProgramSearch& search_path);

// The files that may be the program `name` on the search path, in the order they are tried. POSIX:
// each PATH entry in turn (an empty entry is the working folder; PATH unset is "/bin:/usr/bin:."),
// as GLib and the shells do. Windows: each entry of the ';'-separated PATH (quotes removed, empty
// entries skipped), and in each folder ".exe" before PATHEXT's other suffixes (default
// ".COM;.EXE;.BAT;.CMD"): Inkscape's folder holds inkscape.com, a console wrapper that PATHEXT's
// order would pick, and killing the wrapper after a time-out would leave Inkscape running. A name
// that holds a separator, or on Windows already ends in one of the suffixes, is taken as it is.
std::vector<std::filesystem::path> program_candidates(std::string_view name, const std::optional<std::string>& path,
                                                      const std::optional<std::string>& pathext, Platform platform);

// The first of program_candidates that is a program (POSIX: an executable file, not a folder;
// Windows: a file), as runnable tells; none when there is none.
std::optional<std::filesystem::path> search_program(std::string_view name, const std::optional<std::string>& path,
                                                    const std::optional<std::string>& pathext, Platform platform,
                                                    const PathTest& runnable);

// search_program on this machine's PATH and PATHEXT, read afresh on every call, made absolute.
std::optional<std::filesystem::path> find_program_in_path(std::string_view name);

// The desktop command that shows a folder in the file manager, given the folder as its one
// argument and answering with its exit status. Debian's /usr/bin/open is openvt, hence xdg-open;
// explorer.exe exits with 1 even when it worked, hence our own helper on Windows, which is
// installed beside the program and looked for there.
struct FolderOpener {
    std::string command;
    bool beside_program = false;
};
FolderOpener folder_opener(Platform platform);

}  // namespace vopplet
