// SPDX-License-Identifier: MIT
// The rules for names that differ between systems: which entries are drawings, the order of a run's
// files, when two output names are one, how a path is shown, what a program's file is called.
#pragma once

#include "platformkind.h"

#include <string>
#include <string_view>

namespace vopplet {

// Whether a directory entry's name belongs in a run: any name ending in ".svg" (dot-names and
// the bare ".svg" included); Windows ignores case, the others do not.
bool matches_svg_name(std::string_view name, Platform platform);

// The order of a run's files: byte order of the UTF-8 names (which is code point order), taken
// after lower-casing on Windows.
bool file_list_less(std::string_view a, std::string_view b, Platform platform);

// The order of a run over a folder and its subfolders: paths relative to the chosen folder, '/'
// between their parts, compared part by part under file_list_less, a folder's own parts before
// what lies below them. So a folder's drawings stay together in the log, and the order does not
// depend on which separator the platform shows.
bool relative_path_less(std::string_view a, std::string_view b, Platform platform);

// How two output names are compared: names that differ only in case are one on Windows.
std::string name_key(std::string_view name, Platform platform);

// A path as the user is shown it: '/' becomes '\' on Windows, where paths from a folder chooser
// or a typed "C:/art" would otherwise mix both; elsewhere it stays as it is.
std::string native_separators(std::string utf8_path, Platform platform);

// "svgvopplet-worker.exe" on Windows, the name itself elsewhere.
std::string executable_name(std::string_view name, Platform platform);

}  // namespace vopplet
