// SPDX-License-Identifier: MIT
#include "svgroot.h"

#include "drawingbytes.h"

#include <array>
#include <charconv>
#include <cctype>
#include <clocale>
#include <cmath>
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
            at = past_declaration(s, at + 2);
        } else {
            return at;
        }
        if (at == std::string_view::npos)
            return at;
    }
    return std::string_view::npos;
}

struct Attribute {
    std::string_view name, value;
    std::size_t begin, end;  // the whole attribute in s, from its name to its closing quote
};

// The attributes of the start tag that begins at `tag`, as views into s; it stops at the first
// that is not well-formed, which librsvg refuses anyway.
std::vector<Attribute> attributes(std::string_view s, std::size_t tag)
{
    std::vector<Attribute> found;
    std::size_t i = tag + 1;
    while (i < s.size() && !is_space(s[i]) && s[i] != '>' && s[i] != '/')
        ++i;  // the element's name
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i]))
            ++i;
        if (i >= s.size() || s[i] == '>' || s[i] == '/')
            break;
        const std::size_t name_start = i;
        while (i < s.size() && !is_space(s[i]) && s[i] != '=' && s[i] != '>')
            ++i;
        const std::string_view name = s.substr(name_start, i - name_start);
        while (i < s.size() && is_space(s[i]))
            ++i;
        if (i >= s.size() || s[i] != '=')
            break;
        ++i;
        while (i < s.size() && is_space(s[i]))
            ++i;
        if (i >= s.size() || (s[i] != '"' && s[i] != '\''))
            break;
        const char quote = s[i++];
        const std::size_t value_end = s.find(quote, i);
        if (value_end == std::string_view::npos)
            break;
        found.push_back({name, s.substr(i, value_end - i), name_start, value_end + 1});
        i = value_end + 1;
    }
    return found;
}

// The value of an unprefixed attribute of the start tag that begins at `tag`, a view into s.
std::optional<std::string_view> attribute(std::string_view s, std::size_t tag, std::string_view name)
{
    for (const Attribute& each : attributes(s, tag))
        if (each.name == name)
            return each.value;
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

// The numbers of a viewBox ("0 0 20 10", commas allowed), read in no locale's way.
std::optional<std::array<double, 4>> view_box(std::string_view value)
{
    std::array<double, 4> numbers{};
    std::size_t i = 0;
    for (double& number : numbers) {
        while (i < value.size() && (is_space(value[i]) || value[i] == ','))
            ++i;
        if (i < value.size() && value[i] == '+')
            ++i;  // from_chars takes no plus sign
        const auto [end, error] = std::from_chars(value.data() + i, value.data() + value.size(), number);
        if (error != std::errc() || !std::isfinite(number))
            return std::nullopt;
        i = static_cast<std::size_t>(end - value.data());
    }
    while (i < value.size() && is_space(value[i]))
        ++i;
    if (i != value.size() || !(numbers[2] > 0 && numbers[3] > 0))
        return std::nullopt;
    return numbers;
}

// How a viewBox is fitted into its viewport: per axis, where along the slack it goes (0, 0.5 or
// 1; none: no uniform scale) and whether it is scaled to cover the viewport rather than fit in it.
struct AspectRatio {
    bool uniform = true;
    double x = 0.5, y = 0.5;
    bool slice = false;
};

// preserveAspectRatio as SVG reads it ("xMidYMid meet" when absent or not readable).
AspectRatio aspect_ratio(std::optional<std::string_view> value)
{
    AspectRatio ratio;
    if (!value)
        return ratio;
    std::vector<std::string_view> words;
    std::string_view rest = *value;
    while (!rest.empty()) {
        std::size_t start = 0;
        while (start < rest.size() && is_space(rest[start]))
            ++start;
        std::size_t end = start;
        while (end < rest.size() && !is_space(rest[end]))
            ++end;
        if (end > start)
            words.push_back(rest.substr(start, end - start));
        rest.remove_prefix(end);
    }
    std::size_t at = 0;
    if (at < words.size() && words[at] == "defer")
        ++at;
    if (at >= words.size())
        return ratio;
    AspectRatio read;
    const std::string_view align = words[at++];
    if (align == "none") {
        read.uniform = false;
    } else {
        static constexpr std::array<std::pair<std::string_view, double>, 3> places{{{"Min", 0}, {"Mid", 0.5}, {"Max", 1}}};
        bool x_known = false, y_known = false;
        for (const auto& [name, place] : places) {
            if (align.size() == 8 && align.substr(0, 1) == "x" && align.substr(1, 3) == name)
                read.x = place, x_known = true;
            if (align.size() == 8 && align.substr(4, 1) == "Y" && align.substr(5, 3) == name)
                read.y = place, y_known = true;
        }
        if (!x_known || !y_known)
            return ratio;
    }
    if (at < words.size()) {
        if (words[at] == "slice")
            read.slice = true;
        else if (words[at] != "meet")
            return ratio;
        ++at;
    }
    return at == words.size() ? read : ratio;
}

// A number as an attribute's value: the shortest text that reads back as the same double.
std::string number_text(double value)
{
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

// A side of the root as this program reads it, and for a length the pixels librsvg gives it when
// it sizes the drawing itself.
struct ReadSide : RootSide {
    double librsvg_pixels = 0;
};

// A length as librsvg reads a root's width or height: a number, then px, em, ex (of the default
// 12-pixel font, whatever the root's style), in, cm, mm, pt, pc or %, with spaces around. nullopt
// for anything else, and for a negative length, which librsvg refuses.
std::optional<ReadSide> root_side_of(std::string_view value)
{
    value = trimmed(value);
    std::size_t i = 0;
    if (i < value.size() && value[i] == '+')
        ++i;  // from_chars takes no plus sign
    double number = 0;
    const auto [end, error] = std::from_chars(value.data() + i, value.data() + value.size(), number);
    if (error != std::errc() || !std::isfinite(number) || number < 0)
        return std::nullopt;
    // librsvg reads the number in single precision, then works in double.
    number = static_cast<float>(number);
    if (!std::isfinite(number))
        return std::nullopt;
    // An exponent's "e" is taken by from_chars only with digits after it: "2em" stays em.
    const std::string_view unit = value.substr(static_cast<std::size_t>(end - value.data()));
    if (unit == "%")
        return ReadSide{{RootSide::Kind::Percentage, 0}, 0};
    // The pixels of one unit at 96 dpi; for a length that librsvg turns into pixels itself (both
    // sides lengths), its own sum, the number times the dpi divided by the unit's share of an inch,
    // which can differ from this one in the last bit.
    struct Unit {
        std::string_view name;
        double pixels, dpi, per_inch;
    };
    static constexpr std::array<Unit, 9> units{{{"", 1, 1, 1},
                                                {"px", 1, 1, 1},
                                                {"em", 12, 12, 1},
                                                {"ex", 6, 12, 2},
                                                {"in", 96, 96, 1},
                                                {"cm", 96 / 2.54, 96, 2.54},
                                                {"mm", 96 / 25.4, 96, 25.4},
                                                {"pt", 96.0 / 72, 96, 72},
                                                {"pc", 96.0 / 6, 96, 6}}};
    for (const Unit& each : units)
        if (unit == each.name)
            return ReadSide{{RootSide::Kind::Length, number * each.pixels}, number * each.dpi / each.per_inch};
    return std::nullopt;
}

}  // namespace

std::optional<DrawingSize> root_size(std::string_view svg, const std::function<DrawingSize()>& drawn)
{
    const std::size_t tag = root_start(svg);
    if (tag == std::string_view::npos)
        return std::nullopt;
    ReadSide sides[2];
    const std::string_view names[2] = {"width", "height"};
    for (int i = 0; i < 2; ++i) {
        if (const auto value = attribute(svg, tag, names[i])) {
            const std::optional<ReadSide> side = root_side_of(*value);
            if (!side)
                return std::nullopt;
            sides[i] = *side;
        }
    }
    if (sides[0].kind == RootSide::Kind::Length && sides[1].kind == RootSide::Kind::Length)
        return DrawingSize{sides[0].librsvg_pixels, sides[1].librsvg_pixels};
    std::optional<DrawingSize> box;
    if (const auto value = attribute(svg, tag, "viewBox")) {
        const std::optional<std::array<double, 4>> numbers = view_box(*value);
        if (!numbers)
            return std::nullopt;
        // In single precision, as librsvg reads them.
        box = DrawingSize{static_cast<float>((*numbers)[2]), static_cast<float>((*numbers)[3])};
        if (!std::isfinite(box->width) || !std::isfinite(box->height))
            return std::nullopt;
    }
    return intrinsic_size(sides[0], sides[1], box, drawn);
}

std::string root_with_corner_mark(std::string_view svg, double offset)
{
    const std::size_t tag = root_start(svg);
    if (tag == std::string_view::npos)
        return {};
    const std::vector<Attribute> found = attributes(svg, tag);
    std::size_t close = found.empty() ? tag + 1 : found.back().end;
    while (close < svg.size() && svg[close] != '>' && svg[close] != '/')
        ++close;
    if (close >= svg.size() || svg[close] != '>')
        return {};  // unterminated, or an empty root: nothing is drawn
    // The root's prefix, if it has one: "s:svg" has its content in "s:".
    std::size_t name_end = tag + 1;
    while (name_end < svg.size() && !is_space(svg[name_end]) && svg[name_end] != '>' && svg[name_end] != '/')
        ++name_end;
    const std::string_view name = svg.substr(tag + 1, name_end - tag - 1);
    const std::string prefix(name.substr(0, name.size() - local_name(name).size()));
    const std::string at = number_text(-offset);
    // Its own style attribute outweighs what the root and its style sheets would give a rect.
    const std::string mark = "<" + prefix + "rect x=\"" + at + "\" y=\"" + at +
                             "\" width=\"1\" height=\"1\" style=\"display:inline;visibility:visible;opacity:1;"
                             "fill:#000;fill-opacity:1;stroke:none;clip-path:none;mask:none;filter:none;"
                             "transform:none\"/>";
    std::string out(svg);
    out.insert(close + 1, mark);
    return out;
}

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

std::string root_fitted_to_pixels(std::string_view svg, double drawing_width, double drawing_height, double factor,
                                  int width, int height)
{
    const std::size_t tag = root_start(svg);
    if (tag == std::string_view::npos || !(drawing_width > 0 && drawing_height > 0 && factor > 0) || width <= 0 ||
        height <= 0)
        return std::string(svg);
    const std::vector<Attribute> found = attributes(svg, tag);
    const auto value_of = [&](std::string_view name) -> std::optional<std::string_view> {
        for (const Attribute& each : found)
            if (each.name == name)
                return each.value;
        return std::nullopt;
    };
    // Where each user unit lands at scale 1 in the drawing's own viewport, drawing_width x
    // drawing_height: pixel = scale * (unit - origin) + offset. Without a viewBox, a unit is a pixel.
    double scale_x = 1, scale_y = 1, origin_x = 0, origin_y = 0, offset_x = 0, offset_y = 0;
    if (const std::optional<std::string_view> box_text = value_of("viewBox")) {
        const std::optional<std::array<double, 4>> box = view_box(*box_text);
        if (!box)
            return std::string(svg);  // librsvg's reading of it, whatever it is, stays as it was
        const auto [x, y, w, h] = *box;
        const AspectRatio ratio = aspect_ratio(value_of("preserveAspectRatio"));
        origin_x = x, origin_y = y;
        scale_x = drawing_width / w, scale_y = drawing_height / h;
        if (ratio.uniform) {
            scale_x = scale_y = ratio.slice ? std::max(scale_x, scale_y) : std::min(scale_x, scale_y);
            offset_x = ratio.x * (drawing_width - scale_x * w);
            offset_y = ratio.y * (drawing_height - scale_y * h);
        }
    }
    // The viewport libvips makes is width x height pixels; at `factor`, that is this many units of
    // the drawing's size, and its viewBox is what those pixels show.
    const double view_width = width / factor, view_height = height / factor;
    const std::string written = " width=\"" + number_text(view_width) + "\" height=\"" + number_text(view_height) +
                                "\" viewBox=\"" + number_text(origin_x - offset_x / scale_x) + " " +
                                number_text(origin_y - offset_y / scale_y) + " " + number_text(view_width / scale_x) +
                                " " + number_text(view_height / scale_y) + "\" preserveAspectRatio=\"none\"";
    std::string out(svg);
    // Removed from the last back, so that the earlier ones' places stay where they were.
    for (auto each = found.rbegin(); each != found.rend(); ++each) {
        if (each->name == "width" || each->name == "height" || each->name == "viewBox" ||
            each->name == "preserveAspectRatio") {
            std::size_t begin = each->begin;
            while (begin > tag && is_space(out[begin - 1]))
                --begin;
            out.erase(begin, each->end - begin);
        }
    }
    std::size_t name_end = tag + 1;
    while (name_end < out.size() && !is_space(out[name_end]) && out[name_end] != '>' && out[name_end] != '/')
        ++name_end;
    out.insert(name_end, written);
    return out;
}

}  // namespace vopplet
