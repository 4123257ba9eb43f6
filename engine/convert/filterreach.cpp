// SPDX-License-Identifier: MIT
#include "filterreach.h"

#include "drawingbytes.h"
#include "handles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet::pdfcompose {

namespace {

std::string_view text_of(const xmlChar* text)
{
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

bool is_svg(const xmlNode* node, std::string_view name)
{
    return node->type == XML_ELEMENT_NODE && node->ns && text_of(node->ns->href) == svg_namespace &&
           text_of(node->name) == name;
}

// The numbers of a list such as "2 3", "2,3" or "1-2", or none where anything else is in it.
std::optional<std::vector<double>> numbers(std::string_view text)
{
    std::vector<double> out;
    const std::string copy(text);
    const char* at = copy.c_str();
    for (;;) {
        while (*at == ' ' || *at == ',' || *at == '\t' || *at == '\n' || *at == '\r')
            ++at;
        if (!*at)
            return out;
        char* end = nullptr;
        const double value = std::strtod(at, &end);
        if (end == at || !std::isfinite(value))
            return std::nullopt;
        out.push_back(value);
        at = end;
    }
}

// The linear part of a transform, [a c; b d].
struct Linear {
    double a = 1, b = 0, c = 0, d = 1;
    Linear then(const Linear& inner) const
    {
        return {a * inner.a + c * inner.b, b * inner.a + d * inner.b, a * inner.c + c * inner.d, b * inner.c + d * inner.d};
    }
    // The most it stretches a length: the larger singular value.
    double stretch() const
    {
        const double s = a * a + b * b + c * c + d * d, det = a * d - b * c;
        return std::sqrt((s + std::sqrt(std::max(0.0, s * s - 4 * det * det))) / 2);
    }
};

// A transform attribute's linear part; none where it is not one.
std::optional<Linear> parse_transform(std::string_view text)
{
    constexpr double degrees = 3.14159265358979323846 / 180;
    Linear total;
    text = trimmed(text);
    while (!text.empty()) {
        const std::size_t open = text.find('('), close = text.find(')');
        if (open == std::string_view::npos || close == std::string_view::npos || close < open)
            return std::nullopt;
        const std::string_view name = trimmed(text.substr(0, open));
        const std::optional<std::vector<double>> args = numbers(text.substr(open + 1, close - open - 1));
        if (!args)
            return std::nullopt;
        const std::vector<double>& v = *args;
        Linear step;
        if (name == "matrix" && v.size() == 6)
            step = {v[0], v[1], v[2], v[3]};
        else if (name == "translate" && (v.size() == 1 || v.size() == 2))
            step = {};
        else if (name == "scale" && (v.size() == 1 || v.size() == 2))
            step = {v[0], 0, 0, v.size() == 2 ? v[1] : v[0]};
        else if (name == "rotate" && (v.size() == 1 || v.size() == 3))
            step = {std::cos(v[0] * degrees), std::sin(v[0] * degrees), -std::sin(v[0] * degrees), std::cos(v[0] * degrees)};
        else if (name == "skewX" && v.size() == 1)
            step = {1, 0, std::tan(v[0] * degrees), 1};
        else if (name == "skewY" && v.size() == 1)
            step = {1, std::tan(v[0] * degrees), 0, 1};
        else
            return std::nullopt;
        total = total.then(step);
        text = trimmed(text.substr(close + 1));
        if (text.starts_with(','))
            text = trimmed(text.substr(1));
    }
    return total;
}

// How much a viewport's viewBox enlarges what is inside it, at most; none where its size is not
// plain numbers.
std::optional<double> viewbox_stretch(const xmlNode* svg)
{
    const std::optional<std::string> box = attribute(svg, "viewBox");
    if (!box)
        return 1.0;
    const std::optional<std::vector<double>> v = numbers(*box);
    const std::optional<std::string> width = attribute(svg, "width"), height = attribute(svg, "height");
    if (!v || v->size() != 4 || (*v)[2] <= 0 || (*v)[3] <= 0 || !width || !height)
        return std::nullopt;
    const std::optional<std::vector<double>> w = numbers(*width), h = numbers(*height);
    if (!w || !h || w->size() != 1 || h->size() != 1)
        return std::nullopt;
    return std::max(w->front() / (*v)[2], h->front() / (*v)[3]);
}

// The linear part of what a node does to its content's user units: its transform, and a nested
// viewport's viewBox; none where its attributes do not show it.
std::optional<Linear> node_linear(const xmlNode* node)
{
    Linear own;
    if (const std::optional<std::string> style = attribute(node, "style");
        style && style->find("transform") != std::string::npos)
        return std::nullopt;
    if (const std::optional<std::string> transform = attribute(node, "transform")) {
        const std::optional<Linear> parsed = parse_transform(*transform);
        if (!parsed)
            return std::nullopt;
        own = *parsed;
    }
    if (is_svg(node, "svg")) {
        const std::optional<double> box = viewbox_stretch(node);
        if (!box)
            return std::nullopt;
        own = own.then(Linear{*box, 0, 0, *box});
    }
    return own;
}

// What the page does to the user units an element is placed in: its ancestors' parts.
std::optional<Linear> placed_in(const xmlNode* element)
{
    Linear total;
    for (const xmlNode* node = element->parent; node && node->type == XML_ELEMENT_NODE; node = node->parent) {
        if (!is_svg(node, "g") && !is_svg(node, "a") && !is_svg(node, "svg") && !is_svg(node, "switch"))
            return std::nullopt;
        const std::optional<Linear> own = node_linear(node);
        if (!own)
            return std::nullopt;
        total = own->then(total);
    }
    return total;
}

double number_or(const xmlNode* node, const char* name, double otherwise)
{
    const std::optional<std::string> value = attribute(node, name);
    const std::optional<std::vector<double>> v = value ? numbers(*value) : std::nullopt;
    return v && !v->empty() ? std::abs(v->front()) : otherwise;
}

// The largest of a list attribute's numbers ("2" or "2 3"), or `otherwise`.
double largest_or(const xmlNode* node, const char* name, double otherwise)
{
    const std::optional<std::string> value = attribute(node, name);
    const std::optional<std::vector<double>> v = value ? numbers(*value) : std::nullopt;
    if (!v || v->empty())
        return otherwise;
    double most = 0;
    for (double x : *v)
        most = std::max(most, std::abs(x));
    return most;
}

// One filter's reach in its element's user units and in device pixels; each primitive's added to
// the ones before it, as its result may feed the next.
std::optional<Reach> filter_reach(const xmlNode* filter)
{
    if (!filter || !is_svg(filter, "filter") || attribute(filter, "href"))
        return std::nullopt;
    if (const std::optional<std::string> units = attribute(filter, "primitiveUnits");
        units && trimmed(*units) != "userSpaceOnUse")
        return std::nullopt;
    // librsvg's blur is three box blurs, or a kernel of three deviations for small ones.
    constexpr double blur_reach = 3;
    Reach reach;
    for (const xmlNode* p = filter->children; p; p = p->next) {
        if (p->type != XML_ELEMENT_NODE)
            continue;
        const std::string_view name = text_of(p->name);
        // librsvg rounds each primitive's subregion out to whole pixels.
        reach.device_pixels += 2;
        if (name == "feGaussianBlur") {
            reach.css_pixels += blur_reach * largest_or(p, "stdDeviation", 0);
        } else if (name == "feOffset") {
            reach.css_pixels += std::max(number_or(p, "dx", 0), number_or(p, "dy", 0));
        } else if (name == "feDropShadow") {
            reach.css_pixels += std::max(number_or(p, "dx", 2), number_or(p, "dy", 2)) +
                                blur_reach * largest_or(p, "stdDeviation", 2);
        } else if (name == "feMorphology") {
            reach.css_pixels += largest_or(p, "radius", 0);
        } else if (name == "feDisplacementMap") {
            reach.css_pixels += number_or(p, "scale", 0);
        } else if (name == "feConvolveMatrix") {
            const double order = largest_or(p, "order", 3);
            if (attribute(p, "kernelUnitLength"))
                reach.css_pixels += order * largest_or(p, "kernelUnitLength", 1);
            else
                reach.device_pixels += order;
        } else if (name == "feDiffuseLighting" || name == "feSpecularLighting") {
            if (attribute(p, "kernelUnitLength"))
                reach.css_pixels += 2 * largest_or(p, "kernelUnitLength", 1);
            else
                reach.device_pixels += 2;
        } else if (name == "feTurbulence" || name == "feFlood" || name == "feImage" || name == "feColorMatrix" ||
                   name == "feComponentTransfer" || name == "feComposite" || name == "feBlend" || name == "feMerge") {
            // Each pixel from the same pixel of its inputs, or from the user space alone.
        } else {
            return std::nullopt;
        }
    }
    return reach;
}

bool is_drawn(const xmlNode* node)
{
    for (const char* name : {"g", "a", "svg", "switch", "use", "path", "rect", "circle", "ellipse", "line", "polyline",
                             "polygon", "text", "image"})
        if (is_svg(node, name))
            return true;
    return false;
}

// Adds up the reach of every filter an element draws, its own, its content's and what it draws
// through `use`, each scaled by the transforms above it; false where one cannot be told.
class Walk {
public:
    explicit Walk(xmlDoc* doc)
    {
        std::vector<const xmlNode*> pending{xmlDocGetRootElement(doc)};
        while (!pending.empty()) {
            const xmlNode* node = pending.back();
            pending.pop_back();
            for (const xmlNode* child = node->children; child; child = child->next)
                if (child->type == XML_ELEMENT_NODE)
                    pending.push_back(child);
            if (const std::optional<std::string> id = attribute(node, "id")) {
                const auto [at, fresh] = ids_.emplace(*id, node);
                if (!fresh)
                    at->second = nullptr;  // given twice: which one librsvg takes is not ours to guess
            }
        }
    }

    bool add(const xmlNode* node, const Linear& above, int depth)
    {
        if (depth > 64)
            return false;
        if (!is_drawn(node))
            return true;  // not drawn where it stands
        const std::optional<Linear> own = node_linear(node);
        if (!own)
            return false;
        const Linear here = above.then(*own);
        if (const std::optional<std::string> filter = property(node, "filter");
            filter && !trimmed(*filter).empty() && trimmed(*filter) != "none") {
            const std::optional<std::string> id = url_target(*filter);
            const xmlNode* target = id ? by_id(*id) : nullptr;
            const std::optional<Reach> reach = target && !is_svg(node, "svg") ? filter_reach(target) : std::nullopt;
            if (!reach)
                return false;
            total.css_pixels += reach->css_pixels * here.stretch();
            total.device_pixels += reach->device_pixels;
        }
        // A mask, clip, marker or paint drawn with an effect in it would be worked out within the
        // tile too: not followed.
        for (const xmlAttr* a = node->properties; a; a = a->next) {
            const std::string_view name = text_of(a->name);
            if (name == "filter" || name == "href")
                continue;
            XmlCharPtr value(xmlNodeListGetString(node->doc, a->children, 1));
            const std::string_view text = text_of(value.get());
            for (std::size_t at = text.find("url("); at != std::string_view::npos; at = text.find("url(", at + 4)) {
                if (name == "style" && text.substr(0, at).ends_with("filter:"))
                    continue;
                const std::optional<std::string> id = url_target(text.substr(at));
                if (id && has_effect(by_id(*id), 0))
                    return false;
            }
        }
        if (is_svg(node, "use")) {
            const std::optional<std::string> href = attribute(node, "href");
            const xmlNode* target = href && href->starts_with('#') ? by_id(href->substr(1)) : nullptr;
            if (!target)
                return !href || !href->starts_with('#');  // nothing drawn; another file's content is refused anyway
            if (!is_drawn(target))
                return !has_effect(target, 0);  // a symbol: followed only when it has no effect
            return add(target, here, depth + 1);
        }
        for (const xmlNode* child = node->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE && !add(child, here, depth + 1))
                return false;
        return true;
    }

    Reach total;

private:
    const xmlNode* by_id(const std::string& id) const
    {
        const auto found = ids_.find(id);
        return found == ids_.end() ? nullptr : found->second;
    }

    // Whether anything in a subtree, or anything it uses, has a filter.
    bool has_effect(const xmlNode* node, int depth) const
    {
        if (!node || depth > 64)
            return node != nullptr;
        if (const std::optional<std::string> filter = property(node, "filter");
            filter && !trimmed(*filter).empty() && trimmed(*filter) != "none")
            return true;
        if (const std::optional<std::string> href = attribute(node, "href"); href && href->starts_with('#'))
            if (has_effect(by_id(href->substr(1)), depth + 1))
                return true;
        for (const xmlNode* child = node->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE && has_effect(child, depth + 1))
                return true;
        return false;
    }

    std::map<std::string, const xmlNode*, std::less<>> ids_;
};

}  // namespace

std::optional<Reach> effects_reach(xmlDoc* doc, const Unit& unit)
{
    const std::optional<Linear> above = placed_in(unit.element);
    if (!above)
        return std::nullopt;
    Walk walk(doc);
    if (!walk.add(unit.element, *above, 0))
        return std::nullopt;
    return walk.total;
}

}  // namespace vopplet::pdfcompose
