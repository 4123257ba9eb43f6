// SPDX-License-Identifier: MIT
#include "undrawn.h"

#include "drawingbytes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

namespace vopplet {

namespace {

// Past the end of the first `end` at or after at; npos when there is none.
std::size_t past(std::string_view text, std::size_t at, std::string_view end)
{
    // Callers pass a position beyond the opening characters, so the dashes of "<!--" cannot also
    // serve as those of "-->". An npos result, being no smaller than any document size, ends the
    // caller's loop.
    const std::size_t found = text.find(end, at);
    return found == std::string_view::npos ? found : found + end.size();
}

// Reads the start tag at text[at] == '<' into tag and moves at past it; false when it is malformed.
bool read_start_tag(std::string_view text, std::size_t& at, MarkupTag& tag)
{
    // Works on a copy of the position: at moves only once the closing '>' is reached. The views
    // put into tag point into text, so they live no longer than it does.
    std::size_t i = at + 1;
    const auto name_ends = [&](char c) { return is_markup_space(c) || c == '/' || c == '>' || c == '='; };
    const std::size_t name_start = i;
    while (i < text.size() && !name_ends(text[i]))
        ++i;
    if (i == name_start)
        return false;
    tag.name = text.substr(name_start, i - name_start);
    tag.attributes.clear();
    for (;;) {
        while (i < text.size() && is_markup_space(text[i]))
            ++i;
        if (i >= text.size())
            return false;
        if (text[i] == '>')
            break;
        // A slash between attributes is stepped over, so "<path/>" is handed on like "<path>" and
        // the callback cannot tell an empty element from an opened one.
        if (text[i] == '/') {
            ++i;
            continue;
        }
        const std::size_t attribute_start = i;
        while (i < text.size() && !name_ends(text[i]))
            ++i;
        const std::string_view attribute = text.substr(attribute_start, i - attribute_start);
        while (i < text.size() && is_markup_space(text[i]))
            ++i;
        // An empty name means an '=' stood where a name was due. An attribute without a value is
        // malformed too, which ends the whole walk.
        if (attribute.empty() || i >= text.size() || text[i] != '=')
            return false;
        ++i;
        while (i < text.size() && is_markup_space(text[i]))
            ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
            return false;
        // Only the quote that opened the value closes it, so a '>' or the other kind of quote
        // inside a value does not end the tag.
        const std::size_t value_end = text.find(text[i], i + 1);
        if (value_end == std::string_view::npos)
            return false;
        tag.attributes.emplace_back(attribute, text.substr(i + 1, value_end - i - 1));
        i = value_end + 1;
    }
    at = i + 1;
    return true;
}

// The value of a declaration in a style attribute ("fill:red;filter:url(#f)"); empty when none.
std::string_view style_property(std::string_view style, std::string_view property)
{
    // "fill:red;filter:url(#f)" is cut at index 8; "fill" does not match, so 9 characters are
    // dropped and "filter:url(#f)" is tried next. The first match wins.
    while (!style.empty()) {
        const std::size_t semicolon = style.find(';');
        const std::string_view declaration = style.substr(0, semicolon);
        const std::size_t colon = declaration.find(':');
        if (colon != std::string_view::npos && trimmed(declaration.substr(0, colon)) == property)
            return trimmed(declaration.substr(colon + 1));
        // The last declaration has no semicolon. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would never end.
        if (semicolon == std::string_view::npos)
            break;
        style.remove_prefix(semicolon + 1);
    }
    return {};
}

// An explicit "none" counts like a missing attribute.
bool sets(std::string_view value)
{
    value = trimmed(value);
    return !value.empty() && value != "none";
}

// ---- the parts ----

bool uses_text_on_path(std::string_view document)
{
    bool used = false;
    for_each_start_tag(document, [&](const MarkupTag& tag) { return !(used = local_name(tag.name) == "textPath"); });
    return used;
}

// librsvg draws nothing for a <use> with a filter whose element has its own transform (Inkscape's
// blurred clones: shadows, glows, blurred copies); the same clone without the filter, or of an
// element without a transform, it draws. Two walks, the first for the filtered clones (few), the
// second for a transformed element among them, keep what is held small.
bool uses_filtered_clone_of_transformed(std::string_view document)
{
    // Bounds the memory the set can take: on reaching it the first walk stops, and the second
    // looks only for the ids gathered so far.
    constexpr std::size_t most_clones = 100'000;
    std::set<std::string_view> filtered_clones_of;
    for_each_start_tag(document, [&](const MarkupTag& tag) {
        if (local_name(tag.name) == "use" &&
            (sets(tag.attribute("filter")) || sets(style_property(tag.attribute("style"), "filter")))) {
            // Matching by local name accepts both href and xlink:href. Only a reference within the
            // document counts: "#a" is kept as "a", while a bare "#" is passed over, so the set
            // never holds an empty id.
            const std::string_view href = trimmed(tag.attribute("href"));
            if (href.size() > 1 && href.front() == '#')
                filtered_clones_of.insert(href.substr(1));
        }
        return filtered_clones_of.size() < most_clones;
    });
    if (filtered_clones_of.empty())
        return false;
    bool used = false;
    for_each_start_tag(document, [&](const MarkupTag& tag) {
        // An element without an id gives an empty view, which is never in the set. Walking the
        // document again from its start finds the element whether it stands before or after its
        // clone.
        used = sets(tag.attribute("transform")) && filtered_clones_of.contains(trimmed(tag.attribute("id")));
        return !used;
    });
    return used;
}

// librsvg has no mesh gradients (SVG 2 drafts, Inkscape's mesh tool): what they fill stays empty.
bool uses_mesh_gradient(std::string_view document)
{
    bool used = false;
    for_each_start_tag(document, [&](const MarkupTag& tag) {
        const std::string_view name = local_name(tag.name);
        return !(used = name == "meshgradient" || name == "meshGradient");
    });
    return used;
}

// Each hint must occur in every spelling its function accepts: "filter" serves the attribute and
// the style property, "mesh" both meshgradient and meshGradient. The row order is the order of the
// parts in a scan.
constexpr std::array<UndrawnFeature, 3> features{{
    {"text on a path", "textPath", uses_text_on_path},
    {"filtered clones", "filter", uses_filtered_clone_of_transformed},
    {"mesh gradients", "mesh", uses_mesh_gradient},
}};

bool absolute_length(std::string_view value)
{
    value = trimmed(value);
    return !value.empty() && value.back() != '%';
}

}  // namespace

std::string_view MarkupTag::attribute(std::string_view local) const
{
    // A missing attribute and one with an empty value both give an empty view, so callers cannot
    // tell them apart.
    for (const auto& [name, value] : attributes)
        if (local_name(name) == local)
            return value;
    return {};
}

void for_each_start_tag(std::string_view document, const std::function<bool(const MarkupTag&)>& on_tag)
{
    // One tag is reused for the whole walk: a callback may keep the views, which point into
    // document, but not a reference to the tag or its attributes.
    MarkupTag tag;
    std::size_t at = 0;
    while (at < document.size() && (at = document.find('<', at)) != std::string_view::npos) {
        // Comments and CDATA sections also begin with "<!", so they are tested before
        // declarations; otherwise markup inside them could be taken for tags.
        const std::string_view rest = document.substr(at);
        if (rest.starts_with("<!--"))
            at = past(document, at + 4, "-->");
        else if (rest.starts_with("<![CDATA["))
            at = past(document, at + 9, "]]>");
        else if (rest.starts_with("<?"))
            at = past(document, at + 2, "?>");
        else if (rest.starts_with("<!"))
            at = past_declaration(document, at + 2);
        else if (rest.starts_with("</"))
            at = past(document, at + 2, ">");
        else if (!read_start_tag(document, at, tag) || !on_tag(tag))
            return;
    }
}

std::span<const UndrawnFeature> undrawn_features()
{
    return features;
}

UndrawnScan scan_for_undrawn(std::string_view bytes)
{
    // Declared outside the block because bytes points into it for the rest of the function. The
    // scan returned holds only texts from the table, so it outlives this buffer.
    std::optional<std::string> decompressed;
    if (is_gzip(bytes)) {
        decompressed = gunzipped(bytes);
        // A drawing that cannot be decompressed is reported as using no parts.
        if (!decompressed)
            return {};
        bytes = *decompressed;
    }
    UndrawnScan scan;
    for (const UndrawnFeature& feature : features)
        if (bytes.find(feature.hint) != std::string_view::npos && feature.used_by(bytes))
            scan.parts.push_back(feature.text);
    if (!scan.parts.empty()) {
        // The first start tag is the root, and returning false stops there. Width "20mm" with
        // height "10mm" gives true, as does a viewBox with neither; a lone width, or "100%" beside
        // a viewBox, gives false.
        for_each_start_tag(bytes, [&](const MarkupTag& root) {
            const std::string_view width = root.attribute("width"), height = root.attribute("height");
            scan.own_page = (absolute_length(width) && absolute_length(height)) ||
                            (sets(root.attribute("viewBox")) && trimmed(width).empty() && trimmed(height).empty());
            return false;
        });
    }
    return scan;
}

std::string undrawn_list(const std::vector<std::string_view>& parts)
{
    std::string list;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The separator goes before each part but the first, with " and " before the last: three
        // parts read "a, b and c", one stands alone, and none gives an empty string.
        if (i > 0)
            list += i + 1 == parts.size() ? " and " : ", ";
        list += parts[i];
    }
    return list;
}

}  // namespace vopplet
