// SPDX-License-Identifier: MIT
#include "elementimage.h"

#include "fsutil.h"
#include "render.h"
#include "rendererrors.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// librsvg gives an extent in the drawing's own width and height whatever viewport it measures in,
// and sizes whatever scratch image measuring still takes (a clip in the element's own units) by
// that viewport: it measures with a small one.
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

// What, painted over `behind`, gives `both` (premultiplied, so both = added + (1 - added's alpha)
// * behind for every channel): into `added`, from (x, y) of the other two. Where what lies behind
// is opaque, any opaque pixel gives the same, and `both` itself is taken. Rounded so that painting
// gives `both` back within a step of 8 bits.
void without_backdrop(cairo_surface_t* both, cairo_surface_t* behind, int x, int y, cairo_surface_t* added)
{
    const int width = cairo_image_surface_get_width(added), height = cairo_image_surface_get_height(added);
    const int in_stride = cairo_image_surface_get_stride(both), out_stride = cairo_image_surface_get_stride(added);
    const unsigned char* both_data = cairo_image_surface_get_data(both);
    const unsigned char* behind_data = cairo_image_surface_get_data(behind);
    unsigned char* added_data = cairo_image_surface_get_data(added);
    for (int row = 0; row < height; ++row) {
        const auto* b = reinterpret_cast<const std::uint32_t*>(both_data + std::ptrdiff_t(row + y) * in_stride) + x;
        const auto* k = reinterpret_cast<const std::uint32_t*>(behind_data + std::ptrdiff_t(row + y) * in_stride) + x;
        auto* out = reinterpret_cast<std::uint32_t*>(added_data + std::ptrdiff_t(row) * out_stride);
        for (int column = 0; column < width; ++column) {
            const std::uint32_t pixel = b[column], under = k[column];
            const int under_alpha = int(under >> 24);
            if (under_alpha == 0 || under_alpha == 255) {
                out[column] = pixel;
                continue;
            }
            if (pixel == under) {
                out[column] = 0;
                continue;
            }
            const int alpha = int(pixel >> 24);
            // alpha = added + (255 - added) * under / 255, for added's alpha
            const int added_alpha = std::clamp((255 * (alpha - under_alpha) + (254 - under_alpha)) / (255 - under_alpha), 0, 255);
            std::uint32_t result = std::uint32_t(added_alpha) << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                const int channel = int((pixel >> shift) & 0xff), beneath = int((under >> shift) & 0xff);
                const int value = channel - ((255 - added_alpha) * beneath + 127) / 255;
                result |= std::uint32_t(std::clamp(value, 0, added_alpha)) << shift;
            }
            out[column] = result;
        }
    }
}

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

ElementImage sized_image(const Rect& where, const std::optional<Rect>& behind, DrawingSize page,
                         const ComposeOptions& options, const std::string& described, GridRect& grid, GridRect& drawn_grid)
{
    ElementImage image;
    image.factor = options.scale * options.pixels_per_inch / css_pixels_per_inch;
    const Rect drawn = behind.value_or(where);
    drawn_grid = on_grid(drawn, image.factor, page);
    // Over a backdrop, a copy of what lies behind is kept while the element is drawn, and the
    // image is made of both.
    const auto bytes = [&](const GridRect& g) {
        return (working_images + (behind ? 2 : 0)) * 4 * double(g.width()) * double(g.height());
    };
    const char* short_of = nullptr;
    double lower = 1;
    if (std::max(drawn_grid.width(), drawn_grid.height()) > max_output_side) {
        lower = (max_output_side - 2.0) / double(std::max(drawn_grid.width(), drawn_grid.height()));
        short_of = "the element is too large for";
    }
    if (options.memory_budget && bytes(drawn_grid) * lower * lower > double(options.memory_budget)) {
        lower = std::sqrt(double(options.memory_budget) / bytes(drawn_grid));
        short_of = "not enough memory for";
    }
    if (short_of) {
        // Never coarser than the page's own 72 per inch, which the page drawn whole would give.
        image.factor = std::max(image.factor * lower, options.scale * 72 / css_pixels_per_inch);
        drawn_grid = on_grid(drawn, image.factor, page);
        char text[200];
        std::snprintf(text, sizeof text, "effects at %.0f ppi for %s: %s %.0f",
                      std::floor(image.factor * css_pixels_per_inch / options.scale + 1e-6), described.c_str(), short_of,
                      options.pixels_per_inch);
        image.note = text;
    }
    grid = on_grid(where, image.factor, page);
    image.x = int(grid.x0);
    image.y = int(grid.y0);
    image.bytes = std::uint64_t(bytes(drawn_grid));
    return image;
}

void draw_element(const std::string& wrapped, const fs::path& svg, const std::string& id, const GridRect& grid,
                  const Backdrop* backdrop, ElementImage& image)
{
    const GridRect& drawn = backdrop ? backdrop->grid : grid;
    std::string bytes_here = wrapped;
    char viewbox[160];
    std::snprintf(viewbox, sizeof viewbox, "%.17g %.17g %.17g %.17g", double(drawn.x0) / image.factor,
                  double(drawn.y0) / image.factor, double(drawn.width()) / image.factor, double(drawn.height()) / image.factor);
    bytes_here.replace(bytes_here.find(viewbox_placeholder), viewbox_placeholder.size(), viewbox);
    const GObjectPtr<RsvgHandle> handle = handle_from(bytes_here, svg);
    bytes_here.clear();
    bytes_here.shrink_to_fit();
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(drawn.width()), int(drawn.height())));
    check_cairo(cairo_surface_status(surface.get()));
    CairoPtr cr(cairo_create(surface.get()));
    const RsvgRectangle viewport{0, 0, double(drawn.width()), double(drawn.height())};
    const auto draw = [&](const std::string& layer_id) {
        const std::string layer = "#" + layer_id;
        GError* error = nullptr;
        if (!rsvg_handle_render_layer(handle.get(), cr.get(), layer.c_str(), &viewport, &error))
            throw_gerror(error);
        check_cairo(cairo_status(cr.get()));
    };
    CairoSurfacePtr behind;
    if (backdrop) {
        // What the page shows before the element, which librsvg's BackgroundImage takes from the
        // surface it draws on.
        for (const std::string& before : backdrop->ids)
            draw(before);
        cairo_surface_flush(surface.get());
        behind.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(drawn.width()), int(drawn.height())));
        check_cairo(cairo_surface_status(behind.get()));
        CairoPtr copy(cairo_create(behind.get()));
        cairo_set_source_surface(copy.get(), surface.get(), 0, 0);
        cairo_set_operator(copy.get(), CAIRO_OPERATOR_SOURCE);
        cairo_paint(copy.get());
        check_cairo(cairo_status(copy.get()));
    }
    draw(id);
    cr.reset();
    cairo_surface_flush(surface.get());
    if (!backdrop) {
        image.surface = std::move(surface);
        return;
    }
    cairo_surface_flush(behind.get());
    image.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(grid.width()), int(grid.height())));
    check_cairo(cairo_surface_status(image.surface.get()));
    without_backdrop(surface.get(), behind.get(), int(grid.x0 - drawn.x0), int(grid.y0 - drawn.y0), image.surface.get());
    cairo_surface_mark_dirty(image.surface.get());
}

}  // namespace vopplet::pdfcompose
