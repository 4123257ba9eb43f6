// SPDX-License-Identifier: MIT
#include "elementimage.h"

#include "fsutil.h"
#include "render.h"
#include "rendererrors.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string_view>

namespace fs = std::filesystem;

namespace vopplet::pdfcompose {

namespace {

constexpr double css_pixels_per_inch = 96;
// An element's image and what librsvg works with while drawing it: a filter holds its source, a
// copy of it and a primitive's inputs and result at once, each the size of the image.
constexpr double working_images = 7;

// librsvg measures a filtered element by drawing it, with scratch images the size of the viewport
// it is given, and gives its extent in the drawing's own width and height whatever that viewport:
// it measures with a small one.
constexpr double measuring_side = 1024;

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

// Where wrapped_copy leaves the outer viewBox for each element's own.
constexpr std::string_view viewbox_placeholder = "vopplet-part-of-the-page";

}  // namespace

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

}  // namespace vopplet::pdfcompose
