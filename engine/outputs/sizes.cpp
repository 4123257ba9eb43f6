// SPDX-License-Identifier: MIT
#include "sizes.h"

#include "text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vopplet {

namespace {

constexpr double css_pixels_per_inch = 96;

// The shortest plain decimal that reads back as the same number: "2", "1.5", "0.0001", "1000000".
// Never the exponent form ("1e+06"), which is shorter for some values but is not a size's text.
std::string number_text(double value)
{
    char text[400];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Digits, with a decimal point and more digits where fractions are allowed; more than seven digits
// before the point would be past any limit. Every number number_text writes for a size read here
// is read back the same. None for anything else, or a value of 0.
std::optional<double> positive_number(std::string_view text, bool fraction)
{
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view decimals = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto digits = [](std::string_view s) {
        for (char c : s)
            if (c < '0' || c > '9')
                return false;
        return true;
    };
    if (whole.empty() || whole.size() > 7 || !digits(whole))
        return std::nullopt;
    if (point != std::string_view::npos && (!fraction || decimals.empty() || decimals.size() > 6 || !digits(decimals)))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !(value > 0))
        return std::nullopt;
    return value;
}

// Pieces joined by appending: GCC 12 warns, wrongly, of overlapping copies where a literal is
// added to a temporary string.
std::string joined(std::string_view a, std::string_view b, std::string_view c = {})
{
    std::string out;
    out.reserve(a.size() + b.size() + c.size());
    out.append(a).append(b).append(c);
    return out;
}

// Scale and resolution are the same size when the resolution is 96 dpi times the scale: "1x" and
// "96dpi" make the same pixels and the same page.
double factor_of(const Size& size)
{
    return size.kind() == Size::Kind::Dpi ? size.value() / css_pixels_per_inch : size.value();
}

// The size already in the list that makes the same outputs as this one, if any.
const Size* same_as(const std::vector<Size>& sizes, const Size& size)
{
    const bool by_factor = size.kind() == Size::Kind::Scale || size.kind() == Size::Kind::Dpi;
    for (const Size& other : sizes) {
        if (other == size)
            return &other;
        const bool other_by_factor = other.kind() == Size::Kind::Scale || other.kind() == Size::Kind::Dpi;
        if (by_factor && other_by_factor && std::abs(factor_of(other) - factor_of(size)) <= 1e-12 * factor_of(size))
            return &other;
    }
    return nullptr;
}

std::string given_twice(const Size& size, const Size& before)
{
    return size.text() == before.text() ? joined("the size ", size.text(), " is given twice")
                                        : joined("the size ", size.text(), " is given twice: it is " + before.text());
}

}  // namespace

std::string Size::text() const
{
    const std::string number = number_text(value_);
    switch (kind_) {
    case Kind::Scale: return joined(number, "x");
    case Kind::Width: return joined("w", number);
    case Kind::Height: return joined("h", number);
    case Kind::Longest: return joined(number, "px");
    case Kind::Dpi: return joined(number, "dpi");
    }
    return {};
}

std::string Size::suffix() const
{
    const std::string number = number_text(value_);
    switch (kind_) {
    case Kind::Scale: return value_ == 1 ? std::string() : joined("@", number, "x");
    case Kind::Width: return joined("-w", number);
    case Kind::Height: return joined("-h", number);
    case Kind::Longest: return joined("-", number);
    case Kind::Dpi: return joined("-", number, "dpi");
    }
    return {};
}

std::optional<Size> parse_size(std::string_view raw, std::string& error)
{
    std::string text(trimmed_blanks(raw));
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const std::string_view t = text;
    std::optional<Size> size;
    if (ends_with(t, "dpi")) {
        if (const auto value = positive_number(t.substr(0, t.size() - 3), true))
            size = Size::dpi(*value);
    } else if (ends_with(t, "px")) {
        if (const auto value = positive_number(t.substr(0, t.size() - 2), false))
            size = Size::longest(static_cast<int>(*value));
    } else if (ends_with(t, "x")) {
        if (const auto value = positive_number(t.substr(0, t.size() - 1), true))
            size = Size::scale(*value);
    } else if (t.starts_with("w")) {
        if (const auto value = positive_number(t.substr(1), false))
            size = Size::width(static_cast<int>(*value));
    } else if (t.starts_with("h")) {
        if (const auto value = positive_number(t.substr(1), false))
            size = Size::height(static_cast<int>(*value));
    } else if (const auto value = positive_number(t, false)) {
        size = Size::longest(static_cast<int>(*value));
    }
    if (!size)
        error = joined("'", trimmed_blanks(raw),
                       "' is not a size: give a scale (2x), the longer side (64 or 64px), a width (w64), a height "
                       "(h64) or a resolution (150dpi), each above 0");
    return size;
}

DrawingSize intrinsic_size(RootSide width, RootSide height, std::optional<DrawingSize> viewbox,
                           const std::function<DrawingSize()>& drawn)
{
    const bool has_width = width.kind == RootSide::Kind::Length;
    const bool has_height = height.kind == RootSide::Kind::Length;
    if (has_width && has_height)
        return {width.pixels, height.pixels};
    if (viewbox && viewbox->width > 0 && viewbox->height > 0) {
        if (has_width)
            return {width.pixels, width.pixels * viewbox->height / viewbox->width};
        if (has_height)
            return {height.pixels * viewbox->width / viewbox->height, height.pixels};
        return *viewbox;
    }
    const DrawingSize extent = drawn();
    return {has_width ? width.pixels : extent.width, has_height ? height.pixels : extent.height};
}

ResolvedSize resolve_size(const Size& size, DrawingSize drawing, bool for_png)
{
    ResolvedSize resolved;
    const double value = size.value();
    // Sides in pixels before the limits are applied; a side the size names is exactly its pixels.
    const auto rounded_up = [](double side) { return std::ceil(side - 1e-6); };
    double width = 0, height = 0;
    Size::Kind kind = size.kind();
    if (kind == Size::Kind::Longest)
        kind = drawing.width >= drawing.height ? Size::Kind::Width : Size::Kind::Height;
    switch (kind) {
    case Size::Kind::Scale:
    case Size::Kind::Dpi:
        resolved.factor = kind == Size::Kind::Scale ? value : value / css_pixels_per_inch;
        width = rounded_up(drawing.width * resolved.factor);
        height = rounded_up(drawing.height * resolved.factor);
        break;
    case Size::Kind::Width:
        resolved.factor = value / drawing.width;
        width = value;
        height = rounded_up(drawing.height * resolved.factor);
        break;
    case Size::Kind::Height:
    case Size::Kind::Longest:
        resolved.factor = value / drawing.height;
        width = rounded_up(drawing.width * resolved.factor);
        height = value;
        break;
    }
    resolved.ppi = size.kind() == Size::Kind::Dpi ? value : resolved.factor * css_pixels_per_inch;
    char text[240];
    // Written so that a side that is not a number at all is refused too.
    if (!(width <= max_output_side && height <= max_output_side)) {
        std::snprintf(text, sizeof text, "output of %.0f x %.0f px is larger than the renderer's limit of %d px a side",
                      width, height, max_output_side);
        resolved.refusal = text;
    } else if ((for_png || size.kind() != Size::Kind::Scale) && !(width >= 1 && height >= 1)) {
        if (size.kind() == Size::Kind::Scale)
            std::snprintf(text, sizeof text, "the drawing is %g x %g px, which at this scale is less than a pixel",
                          drawing.width, drawing.height);
        else
            std::snprintf(text, sizeof text, "the drawing is %g x %g px, which at %s is less than a pixel a side",
                          drawing.width, drawing.height, size.text().c_str());
        resolved.refusal = text;
    } else {
        resolved.width = static_cast<int>(width);
        resolved.height = static_cast<int>(height);
    }
    return resolved;
}

SizeList::SizeList(const std::vector<Size>& sizes)
{
    if (sizes.empty())
        throw std::invalid_argument("a run has at least one size");
    std::vector<Size> before;
    for (const Size& size : sizes) {
        if (const Size* same = same_as(before, size))
            throw std::invalid_argument(given_twice(size, *same));
        before.push_back(size);
        sizes_.push_back({size, sizes.size() == 1 ? std::string() : size.suffix()});
    }
}

SizeList SizeList::named(std::vector<NamedSize> sizes)
{
    return SizeList(AsGiven{}, std::move(sizes));
}

std::optional<SizeList> SizeList::parse(std::string_view text, std::string& error)
{
    std::vector<Size> sizes;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (trimmed_blanks(item).empty()) {
            error = text.find_first_not_of(" \t,") == std::string_view::npos ? "no size given"
                                                                             : "an empty size between commas";
            return std::nullopt;
        }
        const std::optional<Size> size = parse_size(item, error);
        if (!size)
            return std::nullopt;
        if (const Size* same = same_as(sizes, *size)) {
            error = given_twice(*size, *same);
            return std::nullopt;
        }
        sizes.push_back(*size);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return SizeList(sizes);
}

std::string SizeList::text() const
{
    std::string text;
    for (const NamedSize& named : sizes_)
        text.append(text.empty() ? "" : ",").append(named.size.text());
    return text;
}

std::string SizeList::encode() const
{
    std::string text;
    for (std::size_t i = 0; i < sizes_.size(); ++i)
        text.append(i ? "," : "").append(sizes_[i].size.text()).append("=").append(sizes_[i].suffix);
    return text;
}

std::optional<SizeList> SizeList::decode(std::string_view text)
{
    std::vector<NamedSize> sizes;
    if (text.empty())
        return named({});
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        std::string error;
        const std::optional<Size> size = parse_size(item.substr(0, equals), error);
        const std::string_view suffix = item.substr(equals + 1);
        // A suffix only ever holds these: nothing in it can lead out of a format folder.
        if (!size || suffix.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz@.-") != std::string_view::npos ||
            suffix.find("..") != std::string_view::npos)
            return std::nullopt;
        sizes.push_back({*size, std::string(suffix)});
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return named(std::move(sizes));
}

}  // namespace vopplet
