// Everything that differs between operating systems lives here. Each rule takes the platform (or the
// facts it depends on) as a parameter, so the Windows rules run in tests on any machine.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <string_view>

namespace vopplet {

enum class Platform { Windows, MacOS, Linux, OtherUnix };

Platform host_platform();

char path_separator(Platform platform);

// Whether a directory entry's name belongs in a run: any name ending in ".svg" (dot-names and
// the bare ".svg" included); Windows ignores case, the others do not.
bool matches_svg_name(std::string_view name, Platform platform);

// The order of a run's files: byte order of the UTF-8 names (which is code point order), taken
// after lower-casing on Windows.
bool file_list_less(std::string_view a, std::string_view b, Platform platform);

// fopen() that takes a std::filesystem::path, wide on Windows; sets errno on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// What the start-up box tells a user to run when the renderer is unusable.
std::string renderer_install_command(Platform platform);

// Where Inkscape's Windows installers put it, in the order they are tried.
inline constexpr std::array<std::string_view, 3> inkscape_windows_candidates{
    "C:\\Program Files\\Inkscape\\bin\\inkscape.exe",
    "C:\\Program Files\\Inkscape\\inkscape.exe",
    "C:\\Program Files (x86)\\Inkscape\\inkscape.exe",
};

using PathTest = std::function<bool(const std::filesystem::path&)>;
using ProgramSearch = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

// On Windows the first candidate that exists; otherwise, and when none does, "inkscape" as
// search_path finds it; none when that finds nothing either.
std::optional<std::filesystem::path> locate_inkscape(Platform platform, std::span<const std::string_view> candidates,
                                                     const PathTest& exists, const ProgramSearch& search_path);

// The absolute path of the program named on PATH (with PATHEXT's suffixes on Windows), read
// afresh on every call; none when it is not there.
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

// "SIGTERM" for 15: only the signals whose numbers agree on Linux, macOS and the BSDs; empty for
// any other number.
std::string signal_name(int number);

// How a child ended, from the crash flag and code a process library reports. A POSIX crash code is
// the signal's number; Windows has no signals, and its code is the 32-bit exit status, which a
// crash sets to an NTSTATUS value such as 0xC0000005.
struct ChildEnd {
    bool by_signal = false;
    long long number = 0;  // the exit status, or the signal's number
};
ChildEnd child_end(bool crashed, int code, Platform platform);

}  // namespace vopplet
