// SPDX-License-Identifier: MIT
// A drawing's bytes as the program's own scans read them: the reference scan (references) and the
// scan for what the renderer leaves out (undrawn) see the same document, unpacked from gzip the same
// way and within the same bound, and split text at the same spaces.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vopplet {

// No real drawing is larger once decompressed; a larger one is not read by the scans.
inline constexpr std::size_t max_drawing_bytes = std::size_t{256} << 20;

// XML's white space (space, tab, CR, LF) and the form feed that CSS adds to it.
constexpr bool is_markup_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trimmed(std::string_view text);

// The name after any prefix: "href" of "xlink:href".
std::string_view local_name(std::string_view name);

// Whether the bytes start as gzip does (an .svgz, or a drawing compressed under an .svg name).
// Past the '>' closing a declaration that starts at `at`: quoted text and an internal subset in
// brackets (a DOCTYPE's) do not close it. npos when nothing closes it.
std::size_t past_declaration(std::string_view text, std::size_t at);

bool is_gzip(std::string_view bytes);

// The document inside gzip's wrapping; none when the data is damaged, or larger than limit once
// decompressed.
std::optional<std::string> gunzipped(std::string_view bytes, std::size_t limit = max_drawing_bytes);

}  // namespace vopplet
