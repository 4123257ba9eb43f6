// SPDX-License-Identifier: MIT
// Text as the file systems spell names: Unicode's simple lower-case mapping (as Windows compares
// names), UTF-8 and the WTF-8 that keeps a Windows name's lone surrogate, and paths as UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vopplet {

// Without the spaces and tabs at either end, as a list typed by the user and a DXF's lines are read.
std::string_view trimmed_blanks(std::string_view text);

// Letters A to Z only, as file suffixes and environment names are compared.
char ascii_lower(char c);
bool ascii_iequal(std::string_view a, std::string_view b);

// UTF-8 text with every letter replaced by its lower-case form, one code point for one (Unicode's
// simple mapping, as Windows compares names code point by code point); what is not UTF-8 stays.
std::string lower_case(std::string_view utf8);

// UTF-16 as UTF-8, with a surrogate that is not half of a pair written as the three bytes its code
// point would take (WTF-8): a Windows name may hold one, and must come back whole from UTF-8.
std::string wtf8_from_utf16(std::u16string_view text);
// The reverse of wtf8_from_utf16. Bytes that are not UTF-8 (nor such a surrogate) become U+FFFD.
std::u16string utf16_from_wtf8(std::string_view text);

// A path as UTF-8 and back, losslessly: on Windows a lone surrogate in a name is kept (as WTF-8,
// see wtf8_from_utf16), where the C++ library's conversion would throw.
std::string path_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view utf8);

}  // namespace vopplet
