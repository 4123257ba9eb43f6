// SPDX-License-Identifier: MIT
// How the reference scan (references.h) reads text: CSS, and what its url() and @import name; and
// references as written, with their percent escapes, schemes and data: URLs. What it cannot make
// sense of it refuses by throwing Refused, which the scan turns into the drawing's refusal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet::refscan {

enum class Why { Outside, External, Unreadable, NotAFile };

struct Refused {
    Why why;
    std::string reason;
};

// The drawing could not be checked: why, as the rest of its refusal.
[[noreturn]] void refuse_unreadable(std::string_view why);

// Whether text has prefix at at, in any ASCII case, as markup's and CSS's keywords are matched.
bool istarts_with(std::string_view text, std::size_t at, std::string_view prefix);

// What a piece of CSS loads: style sheets by @import "..." or @import url(...), and drawings or
// images by any other url(...) (Inkscape allows space before the parenthesis).
struct CssReference {
    std::string ref;
    bool style_sheet;
};

std::vector<CssReference> css_references(std::string_view text);
// A style sheet's bytes as text: UTF-16 by its byte order mark, otherwise UTF-8, whose invalid
// bytes become U+FFFD as a CSS reader's do.
std::string css_text(std::string_view bytes);

std::string percent_decoded(std::string_view text);
// Whether ref starts with a URL's scheme ("file:", "http:", "data:").
bool has_scheme(std::string_view ref);
// A data: URL's media type (lower case, without parameters) and its bytes, decoded.
struct DataUrl {
    std::string media_type;
    std::string bytes;
};
DataUrl decoded_data_url(std::string_view ref);

}  // namespace vopplet::refscan
