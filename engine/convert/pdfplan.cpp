// SPDX-License-Identifier: MIT
#include "pdfplan.h"

#include "drawingbytes.h"
#include "handles.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>

namespace vopplet::pdfcompose {

namespace {

// Decides how a drawing's page is split into units, some to be drawn as vectors and some to become
// images because a filter or mask is involved. The tree is first surveyed for ids and for anything
// that makes the plan impossible, then walked from the root's children downwards, cutting a group
// apart only where the group has no effect of its own. Answers about subtrees are kept in maps
// keyed by node, so the tree must not change its effects or ids while the plan is being made. Ids
// are written into the tree only after a plan has succeeded. A separate pass strips the effects
// from the tree, and has to come after planning, which reads the same attributes.
constexpr std::string_view xlink_namespace = "http://www.w3.org/1999/xlink";
constexpr std::string_view xinclude_namespace = "http://www.w3.org/2001/XInclude";

std::string_view text_of(const xmlChar* text)
{
    // A null pointer becomes an empty view. The view borrows the characters, so whatever owns them
    // has to outlive it.
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

bool in_namespace(const xmlNode* node, std::string_view ns)
{
    return node->ns && text_of(node->ns->href) == ns;
}

bool is_svg(const xmlNode* node, std::string_view name)
{
    return node->type == XML_ELEMENT_NODE && in_namespace(node, svg_namespace) && text_of(node->name) == name;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    // Only ASCII letters change, so the result does not depend on the locale and the bytes of
    // UTF-8 text stay as they were.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

bool set_to_something(const std::optional<std::string>& value)
{
    // Absent, blank and "none" in any case all count as not set, so " None " gives false.
    return value && !trimmed(*value).empty() && lowered(trimmed(*value)) != "none";
}

const std::map<std::string, cairo_operator_t, std::less<>>& blend_operators()
{
    // "normal" is not in the table: effects() deals with it before looking here, and treats a mode
    // missing from the table as unknown.
    static const std::map<std::string, cairo_operator_t, std::less<>> operators{
        {"multiply", CAIRO_OPERATOR_MULTIPLY},       {"screen", CAIRO_OPERATOR_SCREEN},
        {"overlay", CAIRO_OPERATOR_OVERLAY},         {"darken", CAIRO_OPERATOR_DARKEN},
        {"lighten", CAIRO_OPERATOR_LIGHTEN},         {"color-dodge", CAIRO_OPERATOR_COLOR_DODGE},
        {"color-burn", CAIRO_OPERATOR_COLOR_BURN},   {"hard-light", CAIRO_OPERATOR_HARD_LIGHT},
        {"soft-light", CAIRO_OPERATOR_SOFT_LIGHT},   {"difference", CAIRO_OPERATOR_DIFFERENCE},
        {"exclusion", CAIRO_OPERATOR_EXCLUSION},     {"hue", CAIRO_OPERATOR_HSL_HUE},
        {"saturation", CAIRO_OPERATOR_HSL_SATURATION}, {"color", CAIRO_OPERATOR_HSL_COLOR},
        {"luminosity", CAIRO_OPERATOR_HSL_LUMINOSITY}};
    return operators;
}

// Elements librsvg draws where they stand; the first three hold others drawn in their turn.
bool is_container(const xmlNode* node)
{
    // A switch or a use is drawn but is not a container here, so place() never divides one: when
    // an effect is reached through it, the whole element becomes one image.
    return is_svg(node, "g") || is_svg(node, "a") || is_svg(node, "svg");
}

bool is_drawn(const xmlNode* node)
{
    // The transparent comparator std::less<> lets the set be searched with a string_view, without
    // building a string for each node.
    static const std::set<std::string, std::less<>> drawn{"g",       "a",        "svg",     "switch", "use",
                                                          "path",    "rect",     "circle",  "ellipse", "line",
                                                          "polyline", "polygon", "text",    "image"};
    return node->type == XML_ELEMENT_NODE && in_namespace(node, svg_namespace) && drawn.count(text_of(node->name));
}

// What one element is made of, for the plan.
struct Effects {
    std::optional<std::string> filter;  // the filter's id; "" for a filter given otherwise (a CSS function)
    bool mask = false;
    bool group = false;  // its opacity or blending needs its content drawn whole
    cairo_operator_t blend = CAIRO_OPERATOR_OVER;
    // The mode is set but has no cairo operator. Where the element would have to become an image,
    // this refuses the whole plan.
    bool unknown_blend = false;
};

// plan() has to run before name(), because the survey inside it fills the id maps that name()
// relies on. The document is borrowed, and both the units and the maps point into its tree.
class Planner {
public:
    explicit Planner(xmlDoc* doc) : doc_(doc) {}

    // The units of the page, or none where the page cannot be composed.
    std::optional<std::vector<Unit>> plan()
    {
        xmlNode* root = xmlDocGetRootElement(doc_);
        if (!root || !is_svg(root, "svg"))
            return std::nullopt;
        // The survey starts at the document, not the root, so that it also sees a stylesheet
        // instruction standing before the root and records the root's own id. The cast works
        // because libxml2's xmlDoc begins with the same fields as xmlNode, the child pointer
        // included.
        if (!survey(reinterpret_cast<xmlNode*>(doc_)))
            return std::nullopt;
        // Units begin at the root's children, so an effect on the root itself would belong to no
        // unit and be lost.
        const Effects own = effects(root);
        if (own.filter || own.mask || own.group || own.unknown_blend)
            return std::nullopt;
        // Only filters and masks count here. A drawing with nothing beyond opacity or blending
        // also ends with no plan.
        if (!needs_pixels(root))
            return std::nullopt;
        std::vector<Unit> units;
        // Document order is paint order. Children that are not drawn where they stand, such as
        // defs, give no unit, though what they hold is still reached through references.
        for (xmlNode* child = root->children; child; child = child->next)
            if (is_drawn(child) && !place(child, units))
                return std::nullopt;
        return units;
    }

    // Gives every element of the plan an id, where it has none, that no element has.
    void name(std::vector<Unit>& units)
    {
        for (Unit& unit : units) {
            unit.id = id_of(unit.element);
            // Called for what it does to the tree: the filtered element gets an id if it lacks a
            // usable one.
            for (auto& [element, margin] : unit.filtered)
                id_of(element);
        }
        for (Unit& unit : units)
            if (unit.image)
                unit.described = described(unit.element, had_id(unit.element));
    }

    std::string id_of(xmlNode* element)
    {
        // An id is kept only if the map leads from it back to this very element. If two elements
        // both have the id "a", the survey has set its entry to null, so either one gets a fresh
        // id in place of "a" when it is named.
        if (const std::optional<std::string> id = attribute(element, "id")) {
            const auto found = ids_.find(*id);
            if (found != ids_.end() && found->second == element)
                return *id;
        }
        std::string fresh;
        // The counter goes on until it finds a free name: if the drawing already uses
        // vopplet-element-1, the first id made is vopplet-element-2.
        do
            fresh = "vopplet-element-" + std::to_string(++made_ids_);
        while (ids_.count(fresh));
        // Recording the new id makes a second call for the same element return it again, which
        // matters because an element can be both a unit and an entry in its filtered list.
        ids_.emplace(fresh, element);
        xmlSetProp(element, reinterpret_cast<const xmlChar*>("id"), reinterpret_cast<const xmlChar*>(fresh.c_str()));
        return fresh;
    }

    // How the log names an element: by the drawing's own id, else by its name and line.
    static std::string described(const xmlNode* element, bool own_id)
    {
        if (own_id)
            if (const std::optional<std::string> id = attribute(element, "id"))
                return "#" + *id;
        return "<" + std::string(text_of(element->name)) + "> on line " + std::to_string(xmlGetLineNo(element));
    }

    bool had_id(const xmlNode* element) const { return original_ids_.count(element) != 0; }

private:
    // Notes every id, and refuses what composing cannot follow: included files, entities, and style
    // sheets that could give an element an effect its attributes do not show.
    bool survey(xmlNode* node)
    {
        for (xmlNode* child = node->children; child; child = child->next) {
            // These checks come before the element test, since entity references, inclusion
            // markers and processing instructions are not elements and would otherwise be skipped.
            if (child->type == XML_ENTITY_REF_NODE || child->type == XML_XINCLUDE_START)
                return false;
            if (child->type == XML_PI_NODE && text_of(child->name) == "xml-stylesheet")
                return false;
            if (child->type != XML_ELEMENT_NODE)
                continue;
            if (in_namespace(child, xinclude_namespace))
                return false;
            if (is_svg(child, "style")) {
                XmlCharPtr sheet(xmlNodeGetContent(child));
                const std::string text = lowered(text_of(sheet.get()));
                // A plain search for words, which refuses more than it strictly must: a sheet with
                // only "fill-opacity:.5" is refused because it contains "opacity". Selectors are
                // not matched, so a sheet that passes is one that names none of these words.
                for (const char* word : {"filter", "mask", "opacity", "blend", "isolation"})
                    if (text.find(word) != std::string::npos)
                        return false;
            }
            if (const std::optional<std::string> id = attribute(child, "id"); id && !id->empty()) {
                // emplace leaves an existing entry alone and reports false, which is how the
                // second holder of an id is noticed.
                if (ids_.emplace(*id, child).second)
                    original_ids_.insert(child);
                else
                    ids_[*id] = nullptr;  // twice: librsvg's choice is not ours to guess
            }
            if (!survey(child))
                return false;
        }
        return true;
    }

    xmlNode* element_by_id(const std::string& id) const
    {
        // Null means either that no element has the id or that several do. Callers that must tell
        // the two apart search ids_ themselves.
        const auto found = ids_.find(id);
        return found == ids_.end() ? nullptr : found->second;
    }

    Effects effects(const xmlNode* node) const
    {
        Effects e;
        // A filter that is set but is not a url(#id), such as blur(2px), is kept as an empty
        // string, so it still counts as a filter while its region stays unknown.
        if (const std::optional<std::string> filter = property(node, "filter"); set_to_something(filter))
            e.filter = url_target(*filter).value_or("");
        e.mask = set_to_something(property(node, "mask"));
        if (const std::optional<std::string> opacity = property(node, "opacity")) {
            // An opacity that cannot be read is taken as needing a group, the cautious choice.
            // "50%" reads as 0.5 and makes a group; "1" does not.
            const std::optional<double> value = fraction(*opacity);
            e.group = !value || *value < 1;
        }
        if (const std::optional<std::string> blend = property(node, "mix-blend-mode")) {
            const std::string mode = lowered(trimmed(*blend));
            if (mode != "normal" && !mode.empty()) {
                e.group = true;
                const auto found = blend_operators().find(mode);
                if (found == blend_operators().end())
                    e.unknown_blend = true;
                else
                    e.blend = found->second;
            }
        }
        return e;
    }

    // The ids an element names: url(#…) in any attribute or style, and its href.
    std::vector<std::string> references(const xmlNode* node) const
    {
        std::vector<std::string> ids;
        for (const xmlAttr* a = node->properties; a; a = a->next) {
            // text below is a view into value, so value has to live for the whole turn of the
            // loop.
            XmlCharPtr value(xmlNodeListGetString(node->doc, a->children, 1));
            std::string_view text = text_of(value.get());
            if (text_of(a->name) == "href" && text.starts_with('#')) {
                ids.emplace_back(text.substr(1));
                continue;
            }
            // One attribute can name several ids: a style of "fill:url(#a);stroke:url(#b)" yields
            // a and then b. Searching on from at + 4 steps past the "url(" just found, without
            // which the loop would never end.
            for (std::size_t at = text.find("url("); at != std::string_view::npos; at = text.find("url(", at + 4))
                if (std::optional<std::string> id = url_target(text.substr(at)))
                    ids.push_back(std::move(*id));
        }
        return ids;
    }

    // Whether an element or anything inside it, or anything either names, has a filter or a mask.
    bool reaches_effect(const xmlNode* node)
    {
        if (const auto known = reaches_.find(node); known != reaches_.end())
            return known->second;
        // The entry is made before going down, so that a cycle, such as a use inside the group it
        // names, finds an answer and stops instead of recursing forever. It is replaced with the
        // real result at the end.
        reaches_[node] = false;  // a reference back to itself adds nothing
        const Effects own = effects(node);
        // Opacity and blending are left out on purpose: alone they do not make an element need an
        // image, they only decide in place() how far up the image has to reach.
        bool reaches = own.filter.has_value() || own.mask;
        for (const std::string& id : references(node)) {
            if (reaches)
                break;
            const auto target = ids_.find(id);
            // Nothing by that name draws nothing; a name given twice may draw anything.
            if (target != ids_.end())
                reaches = !target->second || reaches_effect(target->second);
        }
        for (const xmlNode* child = node->children; child && !reaches; child = child->next)
            if (child->type == XML_ELEMENT_NODE)
                reaches = reaches_effect(child);
        reaches_[node] = reaches;
        return reaches;
    }

    bool needs_pixels(const xmlNode* node) { return reaches_effect(node); }

    // Whether a filter reads what was drawn before it, which an element drawn alone would not have;
    // one that cannot be found is taken to.
    bool reads_backdrop(const xmlNode* filter, int depth = 0)
    {
        // The depth limit ends a chain of hrefs, including one that runs in a circle. The filter
        // itself is depth 0, so up to nine filters are looked at before the answer falls back to
        // true.
        if (!filter || depth > 8)
            return true;
        bool any_primitive = false;
        for (const xmlNode* primitive = filter->children; primitive; primitive = primitive->next) {
            if (primitive->type != XML_ELEMENT_NODE)
                continue;
            any_primitive = true;
            for (const char* input : {"in", "in2"}) {
                const std::optional<std::string> value = attribute(primitive, input);
                if (value && trimmed(*value).starts_with("Background"))
                    return true;
            }
        }
        // An href is followed only when the filter has no primitives of its own, since its own
        // primitives take the place of those it would inherit.
        if (!any_primitive)
            if (const std::optional<std::string> href = attribute(filter, "href"); href && href->starts_with('#'))
                return reads_backdrop(element_by_id(href->substr(1)), depth + 1);
        return false;
    }

    // The filter region's margin beyond the filtered element's extent, as a fraction of it; none
    // where the region is not given in the element's own proportions.
    std::optional<double> filter_margin(const std::string& filter_id)
    {
        const xmlNode* filter = element_by_id(filter_id);
        // With an href the region might be inherited from the other filter, so the attributes here
        // would not settle it and the margin counts as unknown.
        if (!filter || !is_svg(filter, "filter") || attribute(filter, "href"))
            return std::nullopt;
        if (const std::optional<std::string> units = attribute(filter, "filterUnits");
            units && trimmed(*units) != "objectBoundingBox")
            return std::nullopt;
        // A missing side takes SVG's default, while one that is present but unreadable gives none
        // and so makes the whole margin unknown.
        const auto side = [&](const char* name, double given) -> std::optional<double> {
            const std::optional<std::string> value = attribute(filter, name);
            return value ? fraction(*value) : std::optional(given);
        };
        const std::optional<double> x = side("x", -0.1), y = side("y", -0.1), w = side("width", 1.2), h = side("height", 1.2);
        if (!x || !y || !w || !h)
            return std::nullopt;
        // The largest overhang of the four sides, never below zero. The defaults give 0.1 on the
        // left and -0.1 + 1.2 - 1 = 0.1 on the right, so 0.1. With x = -0.5 and width = 1.75 the
        // left gives 0.5 and the right 0.25, so 0.5 if the height stays at its default. A region
        // smaller than the element gives 0.
        return std::max({0.0, -*x, *x + *w - 1, -*y, *y + *h - 1});
    }

    // Whether an element or anything inside it, or anything either names, has a filter that reads
    // what lies behind it.
    bool reaches_backdrop(const xmlNode* node)
    {
        if (const auto known = backdrop_.find(node); known != backdrop_.end())
            return known->second;
        backdrop_[node] = false;
        const Effects own = effects(node);
        // A filter given as a CSS function has an empty id and is not counted as reading the
        // backdrop, whereas an id that leads to no single element is.
        bool reaches = own.filter && !own.filter->empty() && reads_backdrop(element_by_id(*own.filter));
        for (const std::string& id : references(node)) {
            if (reaches)
                break;
            const auto target = ids_.find(id);
            reaches = target != ids_.end() && (!target->second || reaches_backdrop(target->second));
        }
        for (const xmlNode* child = node->children; child && !reaches; child = child->next)
            if (child->type == XML_ELEMENT_NODE)
                reaches = reaches_backdrop(child);
        backdrop_[node] = reaches;
        return reaches;
    }

    // The largest filter region's margin in an element, what it holds and what either names, as a
    // fraction of each filtered element's extent (which lies within the element's); none where one
    // is not known.
    std::optional<double> margin_within(const xmlNode* node)
    {
        if (const auto known = margins_.find(node); known != margins_.end())
            return known->second;
        margins_[node] = 0.0;  // a reference back to itself draws nothing more
        std::optional<double> margin = 0.0;
        // Unknown is lasting: once either side is none the result stays none, however many known
        // margins follow. Otherwise the larger wins, so 0.1 widened by 0.3 is 0.3.
        const auto widen = [&](std::optional<double> other) {
            margin = margin && other ? std::optional(std::max(*margin, *other)) : std::nullopt;
        };
        if (const Effects own = effects(node); own.filter)
            widen(own.filter->empty() ? std::nullopt : filter_margin(*own.filter));
        for (const std::string& id : references(node)) {
            const auto target = ids_.find(id);
            // An id no element has draws nothing and leaves the margin alone; an id given twice
            // makes it unknown.
            if (target != ids_.end())
                widen(target->second ? margin_within(target->second) : std::nullopt);
        }
        for (const xmlNode* child = node->children; child && margin; child = child->next)
            if (child->type == XML_ELEMENT_NODE)
                widen(margin_within(child));
        margins_[node] = margin;
        return margin;
    }

    // Finds the filtered elements inside an image's element.
    void collect_filtered(xmlNode* node, Unit& unit)
    {
        // Only filters are listed for the element itself, as a mask draws nothing beyond it. The
        // same element can appear more than once, for its own filter and again for what it names.
        const Effects own = effects(node);
        if (own.filter)
            unit.filtered.emplace_back(node, own.filter->empty() ? std::nullopt : filter_margin(*own.filter));
        for (const std::string& id : references(node)) {
            // What it names is drawn where it stands: its effects reach as far beyond it as their
            // regions' margins.
            const auto target = ids_.find(id);
            if (target != ids_.end() && (!target->second || reaches_effect(target->second)))
                unit.filtered.emplace_back(node, target->second ? margin_within(target->second) : std::nullopt);
        }
        for (xmlNode* child = node->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE)
                collect_filtered(child, unit);
    }

    // Adds the units for one drawn element, or returns false to refuse the page. On refusal units
    // may already hold earlier entries, which plan() discards.
    bool place(xmlNode* node, std::vector<Unit>& units)
    {
        // With no filter or mask in reach, the whole subtree stays one vector unit. Its own
        // opacity or blending is not recorded in the unit, whose blend stays OVER.
        if (!needs_pixels(node)) {
            units.push_back({node, false, CAIRO_OPERATOR_OVER, {}, false, {}, {}});
            return true;
        }
        const Effects own = effects(node);
        if (own.unknown_blend)
            return false;
        // An element with an effect of its own must be drawn whole, and one that is no container
        // cannot be divided, so both become a single image.
        if (own.filter || own.mask || own.group || !is_container(node)) {
            Unit unit{node, true, own.blend, {}, reaches_backdrop(node), {}, {}};
            collect_filtered(node, unit);
            units.push_back(std::move(unit));
            return true;
        }
        // A plain container is opened up so that only the affected parts become images: a g
        // holding a rect and a filtered circle gives a vector unit for the rect, then an image for
        // the circle.
        for (xmlNode* child = node->children; child; child = child->next)
            if (is_drawn(child) && !place(child, units))
                return false;
        return true;
    }

    xmlDoc* doc_;
    // A null value marks an id that more than one element has, which is different from having no
    // entry.
    std::map<std::string, xmlNode*, std::less<>> ids_;
    // Elements whose id came from the drawing, so that the log does not show an id made up here.
    std::set<const xmlNode*> original_ids_;
    // This map and the two below remember answers by node, which keeps shared references from
    // being walked again and ends cycles.
    std::map<const xmlNode*, bool> reaches_;
    std::map<const xmlNode*, bool> backdrop_;
    std::map<const xmlNode*, std::optional<double>> margins_;
    int made_ids_ = 0;
};

}  // namespace

// A property as the element sets it: its style attribute over its presentation attribute.
std::optional<std::string> property(const xmlNode* node, std::string_view name)
{
    std::optional<std::string> found;
    if (const std::optional<std::string> style = attribute(node, "style")) {
        std::string_view rest = *style;
        while (!rest.empty()) {
            // find gives npos when no semicolon is left, and min turns that into the end of the
            // text. In "fill:red" end is 8, and the second min below keeps remove_prefix at 8
            // rather than 9, which would run past the end.
            const std::size_t end = std::min(rest.find(';'), rest.size());
            const std::string_view declaration = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            const std::size_t colon = declaration.find(':');
            // The declared name is lowered but the one asked for is not, so callers must pass it
            // in lower case.
            if (colon == std::string_view::npos || lowered(trimmed(declaration.substr(0, colon))) != name)
                continue;
            std::string_view value = trimmed(declaration.substr(colon + 1));
            if (const std::size_t important = value.find('!'); important != std::string_view::npos)
                value = trimmed(value.substr(0, important));
            // The loop goes on after a match, so a later declaration replaces an earlier one:
            // "opacity:1;opacity:.5" gives ".5".
            found = std::string(value);
        }
    }
    // mix-blend-mode has no presentation attribute in SVG, so an attribute by that name is
    // ignored.
    if (!found && name != "mix-blend-mode")
        found = attribute(node, name);
    return found;
}

// The id in "url(#id)" or "url('#id')", or none.
std::optional<std::string> url_target(std::string_view value)
{
    value = trimmed(value);
    if (!value.starts_with("url("))
        return std::nullopt;
    const std::size_t close = value.find(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view inside = trimmed(value.substr(4, close - 4));
    // The size test keeps a lone quote from being taken as both the opening and the closing one.
    if (inside.size() >= 2 && (inside.front() == '\'' || inside.front() == '"') && inside.back() == inside.front())
        inside = inside.substr(1, inside.size() - 2);
    // A reference into another file, such as url(other.svg#a), is refused here, as its id would
    // not belong to this document.
    if (!inside.starts_with('#'))
        return std::nullopt;
    return std::string(inside.substr(1));
}

// A number, or a percentage as a fraction; none when it is neither.
std::optional<double> fraction(std::string_view text)
{
    text = trimmed(text);
    const bool percent = text.ends_with('%');
    if (percent)
        text.remove_suffix(1);
    const std::string number(text);
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // The whole text has to be used up, so "5px" is refused, as is a bare "%", which leaves
    // nothing once the sign is removed. Infinities and NaN, which strtod accepts, are refused too.
    if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(value))
        return std::nullopt;
    return percent ? value / 100 : value;
}

// An attribute without a namespace (or, for href, in XLink's too).
std::optional<std::string> attribute(const xmlNode* node, std::string_view name)
{
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (text_of(a->name) != name)
            continue;
        if (a->ns && !(name == "href" && text_of(a->ns->href) == xlink_namespace))
            continue;
        XmlCharPtr value(xmlNodeListGetString(node->doc, a->children, 1));
        // An attribute that is present but empty gives an empty string, not none, so callers can
        // tell it from one that is absent.
        return std::string(text_of(value.get()));
    }
    return std::nullopt;
}

// Changes the tree in place, so it must run after plan_page: without these properties the plan
// would find no effect and give none.
void take_off_effects(xmlDoc* doc)
{
    static constexpr std::string_view effect_properties[] = {"filter", "mask", "opacity", "mix-blend-mode", "isolation"};
    const auto is_effect = [](std::string_view name) {
        return std::find(std::begin(effect_properties), std::end(effect_properties), lowered(trimmed(name))) !=
               std::end(effect_properties);
    };
    // A lambda cannot call itself by name, so it is handed itself as self. The explicit void
    // return type is needed for that recursive call to compile.
    const auto strip = [&](xmlNode* node, const auto& self) -> void {
        for (xmlNode* child = node->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE)
                self(child, self);
        if (node->type != XML_ELEMENT_NODE)
            return;
        for (xmlAttr* a = node->properties; a;) {
            // Taken before the removal, because xmlRemoveProp frees the attribute and its next
            // pointer with it.
            xmlAttr* next = a->next;
            if (!a->ns && is_effect(text_of(a->name)))
                xmlRemoveProp(a);
            a = next;
        }
        const std::optional<std::string> style = attribute(node, "style");
        if (!style)
            return;
        // The style is rebuilt from the declarations that stay: "fill:red;opacity:.5;stroke:blue"
        // becomes "fill:red;stroke:blue;".
        std::string kept;
        std::string_view rest = *style;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find(';'), rest.size());
            const std::string_view declaration = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (is_effect(declaration.substr(0, declaration.find(':'))))
                continue;
            kept += declaration;
            kept += ';';
        }
        // xmlSetProp replaces the value already there. If every declaration was an effect, the
        // element keeps an empty style attribute.
        xmlSetProp(node, reinterpret_cast<const xmlChar*>("style"), reinterpret_cast<const xmlChar*>(kept.c_str()));
    };
    strip(reinterpret_cast<xmlNode*>(doc), strip);
}

std::optional<std::vector<Unit>> plan_page(xmlDoc* doc)
{
    Planner planner(doc);
    std::optional<std::vector<Unit>> units = planner.plan();
    // Naming waits until the plan is known to hold, so a refused document is left unchanged. The
    // units point into doc, which therefore has to outlive them.
    if (units)
        planner.name(*units);
    return units;
}

}  // namespace vopplet::pdfcompose
