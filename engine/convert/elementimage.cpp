// SPDX-License-Identifier: MIT
#include "elementimage.h"

#include "fsutil.h"
#include "render.h"
#include "rendererrors.h"

#include <libdeflate.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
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

double working_bytes(const GridRect& g)
{
    return working_images * 4 * double(g.width()) * double(g.height());
}

// What, painted over `behind`, gives `both` (premultiplied, so both = added + (1 - added's alpha)
// * behind in every channel): into `added`, from (x, y) of the other two. Where what lies behind
// is opaque, or there is none, `both` itself serves. Rounded so that painting gives `both` back
// within a step of 8 bits.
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
            // alpha = added + (255 - added) * under / 255, solved for added's alpha, rounded up.
            const int alpha = int(pixel >> 24);
            const int added_alpha =
                std::clamp((255 * (alpha - under_alpha) + (254 - under_alpha)) / (255 - under_alpha), 0, 255);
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

// Smaller tiles each cost more of their reach around them than they give: below this a tile is
// not worth it, and the element comes coarser instead.
constexpr long least_tile_side = 256;

// Images from this size on wait for the page deflated where they are asked to: the page keeps
// every image until it is written, and effects' pixels deflate to a small part of themselves.
constexpr std::uint64_t packed_from = std::uint64_t{1} << 20;
// libdeflate's fastest: the page deflates the pixels again when it writes them.
constexpr int packing_level = 1;

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

void pack(ElementImage& image)
{
    const std::size_t raw = std::size_t(cairo_image_surface_get_stride(image.surface.get())) * std::size_t(image.height);
    if (raw < packed_from)
        return;
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(packing_level));
    if (!compressor)
        throw std::bad_alloc();
    std::vector<unsigned char> packed(libdeflate_deflate_compress_bound(compressor.get(), raw));
    const std::size_t size = libdeflate_deflate_compress(compressor.get(), cairo_image_surface_get_data(image.surface.get()),
                                                         raw, packed.data(), packed.size());
    if (size == 0 || size >= raw)
        return;  // kept as it is: deflating gave nothing
    packed.resize(size);
    packed.shrink_to_fit();
    image.packed = std::move(packed);
    image.surface.reset();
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

std::uint64_t ElementImage::kept_bytes() const
{
    if (!packed.empty())
        return packed.capacity();
    return surface ? std::uint64_t(cairo_image_surface_get_stride(surface.get())) * std::uint64_t(height) : 0;
}

CairoSurfacePtr ElementImage::unpacked() const
{
    CairoSurfacePtr pixels(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(pixels.get()) != CAIRO_STATUS_SUCCESS)
        return pixels;
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
    const std::size_t raw = std::size_t(cairo_image_surface_get_stride(pixels.get())) * std::size_t(height);
    std::size_t size = 0;
    if (!decompressor ||
        libdeflate_deflate_decompress(decompressor.get(), packed.data(), packed.size(), cairo_image_surface_get_data(pixels.get()),
                                      raw, &size) != LIBDEFLATE_SUCCESS ||
        size != raw)
        return CairoSurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_INVALID, 0, 0));
    cairo_surface_mark_dirty(pixels.get());
    return pixels;
}

std::vector<PlannedImage> planned_images(const Rect& where, const std::optional<Rect>& behind, DrawingSize page,
                                         const ComposeOptions& options, const std::string& described,
                                         const std::function<std::optional<Reach>()>& reach)
{
    const double print = options.scale * options.pixels_per_inch / css_pixels_per_inch;
    const GridRect whole = on_grid(where, print, page);
    // Over what lies behind it, an image's drawing keeps a copy of that, and its image besides.
    const double backdrop_images = behind ? 2 : 0;
    const auto bytes = [&](const GridRect& g) {
        return working_bytes(g) + backdrop_images * 4 * double(g.width()) * double(g.height());
    };
    const auto planned = [&](const GridRect& grid, const GridRect& drawn, double factor) {
        PlannedImage p{grid, drawn, {}};
        p.image.factor = factor;
        p.image.x = int(grid.x0);
        p.image.y = int(grid.y0);
        p.image.width = int(grid.width());
        p.image.height = int(grid.height());
        p.image.bytes = std::uint64_t(bytes(drawn));
        return p;
    };
    const GridRect whole_drawn = behind ? on_grid(*behind, print, page) : whole;
    const bool too_long = std::max(whole_drawn.width(), whole_drawn.height()) > max_output_side;
    const bool too_large = options.memory_budget && bytes(whole_drawn) > double(options.memory_budget);
    std::vector<PlannedImage> images;
    if (!too_long && !too_large) {
        images.push_back(planned(whole, whole_drawn, print));
        return images;
    }

    // Tiles at print resolution, each drawn with the effects' reach around it so that its pixels
    // are the whole image's; a few to a budget where they are still large enough, so that they are
    // drawn side by side.
    if (const std::optional<Reach> r = reach()) {
        // A reach beyond any tile leaves tiling out.
        const double around = std::ceil(r->css_pixels * print + r->device_pixels);
        const long margin = around < double(max_output_side) ? long(around) : long(max_output_side);
        const auto core_for = [&](double share) {
            double side = double(max_output_side - 2);
            if (share > 0)
                side = std::min(side, std::floor(std::sqrt(share / ((working_images + backdrop_images) * 4))));
            return long(side) - 2 * margin;
        };
        const double budget = double(options.memory_budget);
        long core = core_for(budget / 4);
        if (core < std::max(least_tile_side, 2 * margin))
            core = core_for(budget);
        if (core >= least_tile_side) {
            const long across = (whole.width() + core - 1) / core, down = (whole.height() + core - 1) / core;
            for (long j = 0; j < down; ++j)
                for (long i = 0; i < across; ++i) {
                    const GridRect tile{whole.x0 + whole.width() * i / across, whole.y0 + whole.height() * j / down,
                                        whole.x0 + whole.width() * (i + 1) / across,
                                        whole.y0 + whole.height() * (j + 1) / down};
                    const GridRect drawn{std::max(whole.x0, tile.x0 - margin), std::max(whole.y0, tile.y0 - margin),
                                         std::min(whole.x1, tile.x1 + margin), std::min(whole.y1, tile.y1 + margin)};
                    images.push_back(planned(tile, drawn, print));
                    images.back().tile = true;
                }
            return images;
        }
    }

    // One image as fine as the budget and cairo's side allow.
    double lower = 1;
    const char* short_of = nullptr;
    if (too_long) {
        lower = (max_output_side - 2.0) / double(std::max(whole_drawn.width(), whole_drawn.height()));
        short_of = "the element is too large for";
    }
    if (options.memory_budget && bytes(whole_drawn) * lower * lower > double(options.memory_budget)) {
        lower = std::sqrt(double(options.memory_budget) / bytes(whole_drawn));
        short_of = "not enough memory for";
    }
    // Never coarser than the page's own 72 per inch, which the page drawn whole would give.
    const double factor = std::max(print * lower, options.scale * 72 / css_pixels_per_inch);
    const GridRect grid = on_grid(where, factor, page);
    PlannedImage coarser = planned(grid, behind ? on_grid(*behind, factor, page) : grid, factor);
    char text[200];
    std::snprintf(text, sizeof text, "effects at %.0f ppi for %s: %s %.0f",
                  std::floor(factor * css_pixels_per_inch / options.scale + 1e-6), described.c_str(), short_of,
                  options.pixels_per_inch);
    coarser.image.note = text;
    images.push_back(std::move(coarser));
    return images;
}

void draw_element(const std::string& wrapped, const fs::path& svg, const std::string& id,
                  const std::vector<std::string>* behind, PlannedImage& planned, bool pack_it)
{
    ElementImage& image = planned.image;
    const GridRect& drawn = planned.drawn;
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
    const GridRect& grid = planned.grid;
    const bool over_backdrop = behind && !behind->empty();
    if (over_backdrop) {
        // What the page shows before the element, which librsvg's BackgroundImage takes from the
        // surface it draws on.
        for (const std::string& before : *behind)
            draw(before);
        cairo_surface_flush(surface.get());
        CairoSurfacePtr backdrop(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(drawn.width()), int(drawn.height())));
        check_cairo(cairo_surface_status(backdrop.get()));
        std::memcpy(cairo_image_surface_get_data(backdrop.get()), cairo_image_surface_get_data(surface.get()),
                    std::size_t(cairo_image_surface_get_stride(surface.get())) * std::size_t(drawn.height()));
        draw(id);
        cr.reset();
        cairo_surface_flush(surface.get());
        CairoSurfacePtr added(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(grid.width()), int(grid.height())));
        check_cairo(cairo_surface_status(added.get()));
        without_backdrop(surface.get(), backdrop.get(), int(grid.x0 - drawn.x0), int(grid.y0 - drawn.y0), added.get());
        cairo_surface_mark_dirty(added.get());
        surface = std::move(added);
    } else {
        draw(id);
        cr.reset();
    }
    if (!over_backdrop && (drawn.x0 != grid.x0 || drawn.y0 != grid.y0 || drawn.x1 != grid.x1 || drawn.y1 != grid.y1)) {
        // A tile: its own pixels, without the reach drawn around them.
        CairoSurfacePtr tile(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(grid.width()), int(grid.height())));
        check_cairo(cairo_surface_status(tile.get()));
        CairoPtr copy(cairo_create(tile.get()));
        cairo_set_operator(copy.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(copy.get(), surface.get(), double(drawn.x0 - grid.x0), double(drawn.y0 - grid.y0));
        cairo_paint(copy.get());
        check_cairo(cairo_status(copy.get()));
        copy.reset();
        surface = std::move(tile);
    }
    cairo_surface_flush(surface.get());
    // A tile beside what its element draws has nothing in it.
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    bool anything = false;
    for (int y = 0; y < image.height && !anything; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        for (int x = 0; x < image.width && !anything; ++x)
            anything = (row[x] >> 24) != 0;
    }
    if (!anything) {
        image.blank = true;
        return;
    }
    image.surface = std::move(surface);
    if (pack_it)
        pack(image);
}

}  // namespace vopplet::pdfcompose
