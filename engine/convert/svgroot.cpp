// SPDX-License-Identifier: MIT
#include "svgroot.h"

#include <array>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>
#include <string>

namespace vopplet {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the root element's start tag begins ('<' of its name), or npos.
std::size_t root_start(std::string_view s)
{
    std::size_t at = 0;
    if (s.starts_with("\xEF\xBB\xBF"))
        at = 3;
    while (at < s.size()) {
        while (at < s.size() && is_space(s[at]))
            ++at;
        if (at >= s.size() || s[at] != '<')
            return std::string_view::npos;
        const std::string_view rest = s.substr(at);
        std::size_t end;
        if (rest.starts_with("<?")) {
            end = s.find("?>", at + 2);
            at = end == std::string_view::npos ? end : end + 2;
        } else if (rest.starts_with("<!--")) {
            end = s.find("-->", at + 4);
            at = end == std::string_view::npos ? end : end + 3;
        } else if (rest.starts_with("<!")) {
            // A DOCTYPE: its internal subset, in brackets, may hold '>' of its own declarations.
            std::size_t i = at + 2;
            int depth = 0;
            char quote = 0;
            for (; i < s.size(); ++i) {
                const char c = s[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++depth;
                } else if (c == ']') {
                    --depth;
                } else if (c == '>' && depth <= 0) {
                    break;
                }
            }
            at = i < s.size() ? i + 1 : std::string_view::npos;
        } else {
            return at;
        }
        if (at == std::string_view::npos)
            return at;
    }
    return std::string_view::npos;
}

// The value of an unprefixed attribute of the start tag that begins at `tag`, a view into s.
std::optional<std::string_view> attribute(std::string_view s, std::size_t tag, std::string_view name)
{
    std::size_t i = tag + 1;
    while (i < s.size() && !is_space(s[i]) && s[i] != '>' && s[i] != '/')
        ++i;  // the element's name
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i]))
            ++i;
        if (i >= s.size() || s[i] == '>' || s[i] == '/')
            return std::nullopt;
        const std::size_t name_start = i;
        while (i < s.size() && !is_space(s[i]) && s[i] != '=' && s[i] != '>')
            ++i;
        const std::string_view found = s.substr(name_start, i - name_start);
        while (i < s.size() && is_space(s[i]))
            ++i;
        if (i >= s.size() || s[i] != '=')
            return std::nullopt;  // not well-formed: librsvg refuses it anyway
        ++i;
        while (i < s.size() && is_space(s[i]))
            ++i;
        if (i >= s.size() || (s[i] != '"' && s[i] != '\''))
            return std::nullopt;
        const char quote = s[i++];
        const std::size_t value_end = s.find(quote, i);
        if (value_end == std::string_view::npos)
            return std::nullopt;
        if (found == name)
            return s.substr(i, value_end - i);
        i = value_end + 1;
    }
    return std::nullopt;
}

// The pixels at 96 dpi of one unit whose size follows the dpi; 0 for any other.
double pixels_per_unit(std::string_view unit)
{
    static constexpr std::array<std::pair<std::string_view, double>, 5> units{
        {{"mm", 96 / 25.4}, {"cm", 96 / 2.54}, {"in", 96}, {"pt", 96.0 / 72}, {"pc", 16}}};
    for (const auto& [name, pixels] : units)
        if (unit == name)
            return pixels;
    return 0;
}

// A CSS length in a unit whose size in pixels follows the dpi, as librsvg reads it: its number
// and the pixels of its unit; nullopt for any other length.
std::optional<std::pair<double, double>> absolute_length_value(std::string_view value)
{
    std::size_t i = 0;
    while (i < value.size() && is_space(value[i]))
        ++i;
    const std::size_t number_start = i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        ++i;
    bool digits = false;
    while (i < value.size() && (std::isdigit(static_cast<unsigned char>(value[i])) || value[i] == '.')) {
        digits = digits || value[i] != '.';
        ++i;
    }
    if (!digits)
        return std::nullopt;
    // An exponent, which "em" and "ex" must not be taken for.
    if (i + 1 < value.size() && (value[i] == 'e' || value[i] == 'E') &&
        (std::isdigit(static_cast<unsigned char>(value[i + 1])) || value[i + 1] == '+' || value[i + 1] == '-')) {
        i += 2;
        while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])))
            ++i;
    }
    std::size_t end = value.size();
    while (end > i && is_space(value[end - 1]))
        --end;
    std::string unit;
    for (char c : value.substr(i, end - i))
        unit += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Not em and ex: librsvg takes the root's font size as 12 pixels, whatever the dpi.
    const double pixels = pixels_per_unit(unit);
    if (pixels == 0)
        return std::nullopt;
    const std::string number(value.substr(number_start, i - number_start));
    char* parsed_end = nullptr;
    const double parsed = std::strtod(number.c_str(), &parsed_end);
    if (parsed_end != number.c_str() + number.size())
        return std::nullopt;
    return std::pair{parsed, pixels};
}

bool absolute_length(std::string_view value)
{
    return absolute_length_value(value).has_value();
}

}  // namespace

RootLengths root_lengths(std::string_view svg)
{
    RootLengths lengths;
    const std::size_t tag = root_start(svg);
    if (tag == std::string_view::npos)
        return lengths;
    if (const auto width = attribute(svg, tag, "width"))
        lengths.width_absolute = absolute_length(*width);
    if (const auto height = attribute(svg, tag, "height"))
        lengths.height_absolute = absolute_length(*height);
    return lengths;
}

double root_width_unit_millimetres(std::string_view svg)
{
    const std::size_t tag = root_start(svg);
    if (tag != std::string_view::npos) {
        for (std::string_view name : {"width", "height"}) {
            if (const auto value = attribute(svg, tag, name)) {
                if (const auto length = absolute_length_value(*value))
                    return length->second * 25.4 / 96;
                break;
            }
        }
    }
    return 25.4 / 96;
}

std::string root_lengths_in_pixels(std::string_view svg)
{
    std::string out(svg);
    const std::size_t tag = root_start(svg);
    if (tag == std::string_view::npos)
        return out;
    // Replaced from the later one back, so that the earlier one's place stays where it was.
    std::vector<std::pair<std::size_t, std::string_view>> values;
    for (std::string_view name : {"width", "height"})
        if (const auto value = attribute(svg, tag, name); value && absolute_length_value(*value))
            values.emplace_back(static_cast<std::size_t>(value->data() - svg.data()), *value);
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [at, value] : values) {
        const auto [number, pixels] = *absolute_length_value(value);
        char text[64];
        // "%.17g" round-trips the double; the C locale's decimal point, whatever the program's.
        std::snprintf(text, sizeof text, "%.17g", number * pixels);
        std::string written(text);
        for (char& c : written)
            if (c == ',')
                c = '.';
        out.replace(at, value.size(), written + "px");
    }
    return out;
}

}  // namespace vopplet
