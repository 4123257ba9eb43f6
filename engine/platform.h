// Everything that differs between operating systems lives here. Each rule takes the platform (or the
// facts it depends on) as a parameter, so the Windows rules run in tests on any machine.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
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

}  // namespace vopplet
