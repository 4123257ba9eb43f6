// SPDX-License-Identifier: MIT
#include "pdfcompose.h"

#include "drawingbytes.h"
#include "fsutil.h"
#include "handles.h"
#include "render.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

constexpr std::string_view svg_namespace = "http://www.w3.org/2000/svg";
constexpr std::string_view xlink_namespace = "http://www.w3.org/1999/xlink";
constexpr std::string_view xinclude_namespace = "http://www.w3.org/2001/XInclude";
constexpr double css_pixels_per_inch = 96;
// An element's image and what librsvg works with while drawing it: a filter holds its source, a
// copy of it and a primitive's inputs and result at once, each the size of the image.
constexpr double working_images = 7;

[[noreturn]] void throw_gerror(GError* raw)
{
    GErrorPtr error(raw);
    std::string message = error ? error->message : "unknown renderer error";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (message.ends_with("NoMemory"))
        throw std::bad_alloc();
    throw RenderError(message);
}

void check_cairo(cairo_status_t status)
{
    if (status == CAIRO_STATUS_NO_MEMORY)
        throw std::bad_alloc();
    if (status != CAIRO_STATUS_SUCCESS)
        throw RenderError(cairo_status_to_string(status));
}

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length)
{
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_NO_MEMORY;
    }
}

// The drawing's bytes as librsvg reads them: a gzip-compressed drawing (.svgz) opened.
std::optional<std::string> drawing_bytes(const fs::path& svg)
{
    std::ifstream in(svg, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (!in.eof() && in.fail())
        return std::nullopt;
    return is_gzip(bytes) ? gunzipped(bytes) : std::optional(std::move(bytes));
}

std::string_view text_of(const xmlChar* text)
{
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
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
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
        return std::string(text_of(value.get()));
    }
    return std::nullopt;
}

// A property as the element sets it: its style attribute over its presentation attribute.
std::optional<std::string> property(const xmlNode* node, std::string_view name)
{
    std::optional<std::string> found;
    if (const std::optional<std::string> style = attribute(node, "style")) {
        std::string_view rest = *style;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find(';'), rest.size());
            const std::string_view declaration = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            const std::size_t colon = declaration.find(':');
            if (colon == std::string_view::npos || lowered(trimmed(declaration.substr(0, colon))) != name)
                continue;
            std::string_view value = trimmed(declaration.substr(colon + 1));
            if (const std::size_t important = value.find('!'); important != std::string_view::npos)
                value = trimmed(value.substr(0, important));
            found = std::string(value);
        }
    }
    if (!found && name != "mix-blend-mode")
        found = attribute(node, name);
    return found;
}

bool set_to_something(const std::optional<std::string>& value)
{
    return value && !trimmed(*value).empty() && lowered(trimmed(*value)) != "none";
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
    if (inside.size() >= 2 && (inside.front() == '\'' || inside.front() == '"') && inside.back() == inside.front())
        inside = inside.substr(1, inside.size() - 2);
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
    if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(value))
        return std::nullopt;
    return percent ? value / 100 : value;
}

const std::map<std::string, cairo_operator_t, std::less<>>& blend_operators()
{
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
    return is_svg(node, "g") || is_svg(node, "a") || is_svg(node, "svg");
}

bool is_drawn(const xmlNode* node)
{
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
    bool unknown_blend = false;
};

// A part of the page in paint order: an element drawn as vectors or alone into an image.
struct Unit {
    xmlNode* element = nullptr;
    bool image = false;
    cairo_operator_t blend = CAIRO_OPERATOR_OVER;
    // For an image: the filtered elements inside, with their filter region's margin as a fraction
    // of their extent; none where the margin is not known, and then the page is the image's extent.
    std::vector<std::pair<xmlNode*, std::optional<double>>> filtered;
    std::string id;
};

class Planner {
public:
    explicit Planner(xmlDoc* doc) : doc_(doc) {}

    // The units of the page, or none where the page cannot be composed.
    std::optional<std::vector<Unit>> plan()
    {
        xmlNode* root = xmlDocGetRootElement(doc_);
        if (!root || !is_svg(root, "svg"))
            return std::nullopt;
        if (!survey(reinterpret_cast<xmlNode*>(doc_)))
            return std::nullopt;
        const Effects own = effects(root);
        if (own.filter || own.mask || own.group || own.unknown_blend)
            return std::nullopt;
        if (!needs_pixels(root))
            return std::nullopt;
        std::vector<Unit> units;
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
            for (auto& [element, margin] : unit.filtered)
                id_of(element);
        }
    }

    std::string id_of(xmlNode* element)
    {
        if (const std::optional<std::string> id = attribute(element, "id")) {
            const auto found = ids_.find(*id);
            if (found != ids_.end() && found->second == element)
                return *id;
        }
        std::string fresh;
        do
            fresh = "vopplet-element-" + std::to_string(++made_ids_);
        while (ids_.count(fresh));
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
                for (const char* word : {"filter", "mask", "opacity", "blend", "isolation"})
                    if (text.find(word) != std::string::npos)
                        return false;
            }
            if (const std::optional<std::string> id = attribute(child, "id"); id && !id->empty()) {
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
        const auto found = ids_.find(id);
        return found == ids_.end() ? nullptr : found->second;
    }

    Effects effects(const xmlNode* node) const
    {
        Effects e;
        if (const std::optional<std::string> filter = property(node, "filter"); set_to_something(filter))
            e.filter = url_target(*filter).value_or("");
        e.mask = set_to_something(property(node, "mask"));
        if (const std::optional<std::string> opacity = property(node, "opacity")) {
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
            XmlCharPtr value(xmlNodeListGetString(node->doc, a->children, 1));
            std::string_view text = text_of(value.get());
            if (text_of(a->name) == "href" && text.starts_with('#')) {
                ids.emplace_back(text.substr(1));
                continue;
            }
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
        reaches_[node] = false;  // a reference back to itself adds nothing
        const Effects own = effects(node);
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

    // Whether a filter reads what was drawn before it, which an element drawn alone would not have.
    bool reads_backdrop(const xmlNode* filter, int depth = 0)
    {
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
        if (!filter || !is_svg(filter, "filter") || attribute(filter, "href"))
            return std::nullopt;
        if (const std::optional<std::string> units = attribute(filter, "filterUnits");
            units && trimmed(*units) != "objectBoundingBox")
            return std::nullopt;
        const auto side = [&](const char* name, double given) -> std::optional<double> {
            const std::optional<std::string> value = attribute(filter, name);
            return value ? fraction(*value) : std::optional(given);
        };
        const std::optional<double> x = side("x", -0.1), y = side("y", -0.1), w = side("width", 1.2), h = side("height", 1.2);
        if (!x || !y || !w || !h)
            return std::nullopt;
        return std::max({0.0, -*x, *x + *w - 1, -*y, *y + *h - 1});
    }

    // Finds the filtered elements inside an image's element; false where composing cannot keep the look.
    bool collect_filtered(xmlNode* node, Unit& unit)
    {
        const Effects own = effects(node);
        if (own.filter) {
            if (!own.filter->empty() && reads_backdrop(element_by_id(*own.filter)))
                return false;
            unit.filtered.emplace_back(node, own.filter->empty() ? std::nullopt : filter_margin(*own.filter));
        }
        for (const std::string& id : references(node)) {
            const xmlNode* target = element_by_id(id);
            if (target && reaches_effect(target))
                unit.filtered.emplace_back(node, std::nullopt);  // drawn elsewhere, so the page's extent
        }
        for (xmlNode* child = node->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE && !collect_filtered(child, unit))
                return false;
        return true;
    }

    bool place(xmlNode* node, std::vector<Unit>& units)
    {
        if (!needs_pixels(node)) {
            units.push_back({node, false, CAIRO_OPERATOR_OVER, {}, {}});
            return true;
        }
        const Effects own = effects(node);
        if (own.unknown_blend)
            return false;
        if (own.filter || own.mask || own.group || !is_container(node)) {
            Unit unit{node, true, own.blend, {}, {}};
            if (!collect_filtered(node, unit))
                return false;
            units.push_back(std::move(unit));
            return true;
        }
        for (xmlNode* child = node->children; child; child = child->next)
            if (is_drawn(child) && !place(child, units))
                return false;
        return true;
    }

    xmlDoc* doc_;
    std::map<std::string, xmlNode*, std::less<>> ids_;
    std::set<const xmlNode*> original_ids_;
    std::map<const xmlNode*, bool> reaches_;
    int made_ids_ = 0;
};

GObjectPtr<RsvgHandle> handle_from(const std::string& bytes, const fs::path& svg)
{
    GObjectPtr<GFile> base(g_file_new_for_path(path_utf8(svg).c_str()));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(bytes.data(), gssize(bytes.size()), nullptr));
    GError* error = nullptr;
    // The drawing's own file stays the base for relative references, as for the drawing itself.
    GObjectPtr<RsvgHandle> handle(
        rsvg_handle_new_from_stream_sync(stream.get(), base.get(), RSVG_HANDLE_FLAGS_NONE, nullptr, &error));
    if (!handle)
        throw_gerror(error);
    rsvg_handle_set_dpi(handle.get(), css_pixels_per_inch);
    return handle;
}

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return !(x1 > x0 && y1 > y0); }
    void add(const Rect& other)
    {
        if (other.empty())
            return;
        if (empty()) {
            *this = other;
            return;
        }
        x0 = std::min(x0, other.x0);
        y0 = std::min(y0, other.y0);
        x1 = std::max(x1, other.x1);
        y1 = std::max(y1, other.y1);
    }
};

// Where an image's element draws on the page, in CSS pixels.
// librsvg measures a filtered element by drawing it, with scratch images the size of the viewport
// it is given, and gives its extent in the drawing's own width and height whatever that viewport:
// it measures with a small one.
constexpr double measuring_side = 1024;

Rect extent(RsvgHandle* handle, const Unit& unit, DrawingSize size)
{
    const Rect page{0, 0, size.width, size.height};
    const double k = std::min(1.0, measuring_side / std::max(size.width, size.height));
    const RsvgRectangle viewport{0, 0, size.width * k, size.height * k};
    // cairo measures in 1/256 of a device unit.
    const double slack = 1 / (64 * k);
    const auto ink = [&](const std::string& id, std::optional<double> margin) {
        RsvgRectangle rect, logical;
        GError* error = nullptr;
        const std::string layer = "#" + id;
        if (!margin || !rsvg_handle_get_geometry_for_layer(handle, layer.c_str(), &viewport, &rect, &logical, &error)) {
            GErrorPtr owned(error);
            return std::optional<Rect>();
        }
        // An image has no ink in librsvg's measure, only its logical rectangle: both count.
        Rect both{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
        both.add(Rect{logical.x, logical.y, logical.x + logical.width, logical.y + logical.height});
        if (both.empty())
            return std::optional(both);
        const double dx = *margin * (both.x1 - both.x0) + slack, dy = *margin * (both.y1 - both.y0) + slack;
        return std::optional(Rect{both.x0 - dx, both.y0 - dy, both.x1 + dx, both.y1 + dy});
    };
    std::optional<Rect> whole = ink(unit.id, 0.0);
    for (const auto& [element, margin] : unit.filtered) {
        if (!whole)
            break;
        const std::optional<std::string> id = attribute(element, "id");
        const std::optional<Rect> part = id ? ink(*id, margin) : std::nullopt;
        if (part)
            whole->add(*part);
        else
            whole.reset();
    }
    Rect drawn = whole.value_or(page);
    drawn.x0 = std::max(drawn.x0, page.x0);
    drawn.y0 = std::max(drawn.y0, page.y0);
    drawn.x1 = std::min(drawn.x1, page.x1);
    drawn.y1 = std::min(drawn.y1, page.y1);
    return drawn;
}

struct GridRect {
    long x0, y0, x1, y1;
    long width() const { return x1 - x0; }
    long height() const { return y1 - y0; }
};

// One element's image: its pixels' position on the grid of `factor` pixels per CSS pixel.
struct ElementImage {
    CairoSurfacePtr surface;
    int x = 0, y = 0;       // in pixels of the grid, from the page's top left
    double factor = 1;      // grid pixels per CSS pixel
    std::string note;       // set when the image is coarser than asked
    std::uint64_t bytes = 0;  // what drawing it takes, librsvg's scratch images with it
};


// librsvg rounds a filter's region out to whole pixels of its own: two more each side hold that,
// within the page.
GridRect on_grid(const Rect& rect, double factor, DrawingSize page)
{
    constexpr long rounding = 2;
    return {std::max(0L, long(std::floor(rect.x0 * factor + 1e-6)) - rounding),
            std::max(0L, long(std::floor(rect.y0 * factor + 1e-6)) - rounding),
            std::min(long(std::ceil(page.width * factor - 1e-6)), long(std::ceil(rect.x1 * factor - 1e-6)) + rounding),
            std::min(long(std::ceil(page.height * factor - 1e-6)), long(std::ceil(rect.y1 * factor - 1e-6)) + rounding)};
}

// The drawing's copy for element images: its root nested, as it is, in an outer root whose viewBox
// is one element's part of the page. librsvg sizes its scratch images by the outermost viewport,
// so they come the size of the element's image rather than of the page, while the drawing keeps
// its own viewport (and the base of its percentages) inside.
constexpr std::string_view viewbox_placeholder = "vopplet-part-of-the-page";

std::string wrapped_copy(xmlDoc* doc, DrawingSize size)
{
    xmlNode* root = xmlDocGetRootElement(doc);
    xmlNode* outer = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("svg"));
    if (!outer)
        throw std::bad_alloc();
    xmlNs* ns = xmlNewNs(outer, reinterpret_cast<const xmlChar*>(svg_namespace.data()), nullptr);
    xmlSetNs(outer, ns);
    const auto set = [](xmlNode* node, const char* name, const std::string& value) {
        xmlSetProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value.c_str()));
    };
    set(outer, "viewBox", std::string(viewbox_placeholder));
    set(outer, "preserveAspectRatio", "none");
    char number[40];
    std::snprintf(number, sizeof number, "%.17g", size.width);
    set(root, "width", number);
    std::snprintf(number, sizeof number, "%.17g", size.height);
    set(root, "height", number);
    set(root, "x", "0");
    set(root, "y", "0");
    xmlUnlinkNode(root);
    xmlDocSetRootElement(doc, outer);
    xmlAddChild(outer, root);
    xmlChar* dumped = nullptr;
    int dumped_size = 0;
    xmlDocDumpMemory(doc, &dumped, &dumped_size);
    XmlCharPtr owned(dumped);
    // Back as it was, for whatever else reads the tree.
    xmlUnlinkNode(root);
    xmlDocSetRootElement(doc, root);
    xmlFreeNode(outer);
    if (!dumped)
        throw std::bad_alloc();
    return std::string(reinterpret_cast<const char*>(dumped), std::size_t(dumped_size));
}

// Where an element's image goes and how fine it is, before it is drawn.
ElementImage sized_image(const Rect& where, DrawingSize page, const ComposeOptions& options, const std::string& described,
                         GridRect& grid)
{
    ElementImage image;
    image.factor = options.scale * options.pixels_per_inch / css_pixels_per_inch;
    grid = on_grid(where, image.factor, page);
    const auto bytes = [](const GridRect& g) { return working_images * 4 * double(g.width()) * double(g.height()); };
    const char* short_of = nullptr;
    double lower = 1;
    if (std::max(grid.width(), grid.height()) > max_output_side) {
        lower = (max_output_side - 2.0) / double(std::max(grid.width(), grid.height()));
        short_of = "the element is too large for";
    }
    if (options.memory_budget && bytes(grid) * lower * lower > double(options.memory_budget)) {
        lower = std::sqrt(double(options.memory_budget) / bytes(grid));
        short_of = "not enough memory for";
    }
    if (short_of) {
        // Never coarser than the page's own 72 per inch, which the page drawn whole would give.
        image.factor = std::max(image.factor * lower, options.scale * 72 / css_pixels_per_inch);
        grid = on_grid(where, image.factor, page);
        char text[200];
        std::snprintf(text, sizeof text, "effects at %.0f ppi for %s: %s %.0f",
                      std::floor(image.factor * css_pixels_per_inch / options.scale + 1e-6), described.c_str(), short_of,
                      options.pixels_per_inch);
        image.note = text;
    }
    image.x = int(grid.x0);
    image.y = int(grid.y0);
    image.bytes = std::uint64_t(bytes(grid));
    return image;
}

// Draws the element into its image, with a handle of its own: images are drawn on several threads.
void draw_element(const std::string& wrapped, const fs::path& svg, const std::string& id, const GridRect& grid,
                  ElementImage& image)
{
    std::string bytes_here = wrapped;
    char viewbox[160];
    std::snprintf(viewbox, sizeof viewbox, "%.17g %.17g %.17g %.17g", double(grid.x0) / image.factor,
                  double(grid.y0) / image.factor, double(grid.width()) / image.factor, double(grid.height()) / image.factor);
    bytes_here.replace(bytes_here.find(viewbox_placeholder), viewbox_placeholder.size(), viewbox);
    const GObjectPtr<RsvgHandle> handle = handle_from(bytes_here, svg);
    bytes_here.clear();
    bytes_here.shrink_to_fit();
    image.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(grid.width()), int(grid.height())));
    check_cairo(cairo_surface_status(image.surface.get()));
    CairoPtr cr(cairo_create(image.surface.get()));
    const RsvgRectangle viewport{0, 0, double(grid.width()), double(grid.height())};
    const std::string layer = "#" + id;
    GError* error = nullptr;
    if (!rsvg_handle_render_layer(handle.get(), cr.get(), layer.c_str(), &viewport, &error))
        throw_gerror(error);
    check_cairo(cairo_status(cr.get()));
    cr.reset();
    cairo_surface_flush(image.surface.get());
}

// The element images of one page, drawn ahead on a few threads in paint order while the page takes
// them one by one. Together they keep within the budget: an image takes its share before it is
// drawn and gives it back once it is on the page, and shares are taken in paint order, so the image
// the page waits for never waits for one after it.
class ImagePool {
public:
    struct Job {
        std::string id;
        GridRect grid;
        ElementImage image;
        bool done = false;
        std::exception_ptr failure;
    };

    ImagePool(std::vector<Job>& jobs, const std::string& wrapped, const fs::path& svg, std::uint64_t budget, int threads)
        : jobs_(jobs), wrapped_(wrapped), svg_(svg), budget_(budget)
    {
        const int count = std::max(1, std::min<int>(threads, int(jobs.size())));
        for (int t = 0; t < count; ++t)
            threads_.emplace_back([this] { work(); });
    }

    ~ImagePool()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    ImagePool(const ImagePool&) = delete;
    ImagePool& operator=(const ImagePool&) = delete;

    // The image of job `index`, once drawn; rethrows what drawing it threw.
    ElementImage& take(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return jobs_[index].done; });
        if (jobs_[index].failure)
            std::rethrow_exception(jobs_[index].failure);
        return jobs_[index].image;
    }

    // Job `index`'s image is on the page: what drawing it took goes back to the budget, but for the
    // image itself, which cairo keeps until the page is written.
    void release(std::size_t index)
    {
        {
            std::lock_guard lock(mutex_);
            ElementImage& image = jobs_[index].image;
            const std::uint64_t kept = std::uint64_t(cairo_image_surface_get_stride(image.surface.get())) *
                                       std::uint64_t(cairo_image_surface_get_height(image.surface.get()));
            image.surface.reset();
            in_use_ -= image.bytes - std::min(kept, image.bytes);
            --unpainted_;
        }
        changed_.notify_all();
    }

private:
    void work()
    {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopping_ || next_ >= jobs_.size() || unpainted_ == 0 ||
                           in_use_ + jobs_[next_].image.bytes <= budget_;
                });
                if (stopping_ || next_ >= jobs_.size())
                    return;
                index = next_++;
                in_use_ += jobs_[index].image.bytes;
                ++unpainted_;
            }
            Job& job = jobs_[index];
            std::exception_ptr failure;
            try {
                draw_element(wrapped_, svg_, job.id, job.grid, job.image);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                job.failure = failure;
                job.done = true;
            }
            changed_.notify_all();
        }
    }

    std::vector<Job>& jobs_;
    const std::string& wrapped_;
    const fs::path& svg_;
    const std::uint64_t budget_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::uint64_t in_use_ = 0;
    std::size_t unpainted_ = 0;  // taken by a thread and not yet on the page
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

std::optional<ComposedPdf> compose_pdf(const fs::path& svg, DrawingSize size, const ComposeOptions& options)
{
    std::optional<std::string> bytes = drawing_bytes(svg);
    if (!bytes)
        return std::nullopt;
    // Most drawings have no effects: they need no parse here.
    if (bytes->find("filter") == std::string::npos && bytes->find("mask") == std::string::npos)
        return std::nullopt;
    if (bytes->size() > std::size_t(INT32_MAX))
        return std::nullopt;
    XmlDocPtr doc(xmlReadMemory(bytes->data(), int(bytes->size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc)
        return std::nullopt;
    Planner planner(doc.get());
    std::optional<std::vector<Unit>> units = planner.plan();
    if (!units)
        return std::nullopt;
    planner.name(*units);
    // The drawing's size as lengths, and a viewBox of that size where it has none, draw the same
    // and keep percentages to that size whatever viewport it is drawn into; librsvg gives extents
    // in those lengths.
    xmlNode* root = xmlDocGetRootElement(doc.get());
    const auto set = [&](const char* name, const std::string& value) {
        xmlSetProp(root, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value.c_str()));
    };
    char number[100];
    if (!attribute(root, "viewBox")) {
        std::snprintf(number, sizeof number, "0 0 %.17g %.17g", size.width, size.height);
        set("viewBox", number);
    }
    std::snprintf(number, sizeof number, "%.17g", size.width);
    set("width", number);
    std::snprintf(number, sizeof number, "%.17g", size.height);
    set("height", number);
    // The drawing with the ids added: the worker's own copy, never the drawing.
    xmlChar* dumped = nullptr;
    int dumped_size = 0;
    xmlDocDumpMemory(doc.get(), &dumped, &dumped_size);
    XmlCharPtr owned_dump(dumped);
    if (!dumped)
        throw std::bad_alloc();
    const std::string named(reinterpret_cast<const char*>(dumped), std::size_t(dumped_size));
    owned_dump.reset();
    const GObjectPtr<RsvgHandle> handle = handle_from(named, svg);
    const std::string wrapped = wrapped_copy(doc.get(), size);

    ComposedPdf composed;
    // Every image's place and resolution first; then they are drawn ahead while the page is made.
    std::vector<ImagePool::Job> jobs;
    std::vector<std::size_t> job_of(units->size(), SIZE_MAX);
    for (std::size_t u = 0; u < units->size(); ++u) {
        const Unit& unit = (*units)[u];
        if (!unit.image)
            continue;
        const Rect where = extent(handle.get(), unit, size);
        if (where.empty())
            continue;
        ImagePool::Job job;
        job.id = unit.id;
        job.image = sized_image(where, size, options, Planner::described(unit.element, planner.had_id(unit.element)), job.grid);
        if (!job.image.note.empty())
            composed.notes.push_back(job.image.note);
        job_of[u] = jobs.size();
        jobs.push_back(std::move(job));
    }
    if (jobs.empty())
        return std::nullopt;
    composed.images = jobs.size();

    CairoSurfacePtr surface(cairo_pdf_surface_create_for_stream(append_to_string, &composed.pdf,
                                                                size.width * options.scale * points_per_pixel,
                                                                size.height * options.scale * points_per_pixel));
    check_cairo(cairo_surface_status(surface.get()));
    CairoPtr cr(cairo_create(surface.get()));
    const RsvgRectangle viewport{0, 0, size.width, size.height};
    ImagePool pool(jobs, wrapped, svg, options.memory_budget ? options.memory_budget : UINT64_MAX, options.threads);
    for (std::size_t u = 0; u < units->size(); ++u) {
        const Unit& unit = (*units)[u];
        if (!unit.image) {
            const std::string layer = "#" + unit.id;
            cairo_save(cr.get());
            cairo_scale(cr.get(), points_per_pixel * options.scale, points_per_pixel * options.scale);
            GError* error = nullptr;
            if (!rsvg_handle_render_layer(handle.get(), cr.get(), layer.c_str(), &viewport, &error))
                throw_gerror(error);
            cairo_restore(cr.get());
            check_cairo(cairo_status(cr.get()));
            continue;
        }
        if (job_of[u] == SIZE_MAX)
            continue;
        const ElementImage& image = pool.take(job_of[u]);
        // From the image's pixels to the page's points.
        const double points = points_per_pixel * options.scale / image.factor;
        cairo_save(cr.get());
        cairo_scale(cr.get(), points, points);
        cairo_set_operator(cr.get(), unit.blend);
        cairo_set_source_surface(cr.get(), image.surface.get(), image.x, image.y);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
        check_cairo(cairo_status(cr.get()));
        pool.release(job_of[u]);
    }
    cr.reset();
    cairo_surface_finish(surface.get());
    check_cairo(cairo_surface_status(surface.get()));
    return composed;
}

}  // namespace vopplet
