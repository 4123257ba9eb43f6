// SPDX-License-Identifier: MIT
#include "pdfcompose.h"

#include "drawingbytes.h"
#include "elementimage.h"
#include "filterreach.h"
#include "handles.h"
#include "imagepool.h"
#include "pdfplan.h"
#include "render.h"
#include "rendererrors.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

// The drawing's bytes as librsvg reads them: a gzip-compressed drawing (.svgz) opened.
std::optional<std::string> drawing_bytes(const fs::path& svg)
{
    std::ifstream in(svg, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (!in.eof() && in.fail())
        return std::nullopt;
    return is_gzip(bytes) ? gunzipped(bytes) : std::optional(std::move(bytes));
}

cairo_surface_t* acquire_packed(cairo_pattern_t*, void* data, cairo_surface_t*, const cairo_rectangle_int_t*)
{
    CairoSurfacePtr pixels = static_cast<const pdfcompose::ElementImage*>(data)->unpacked();
    if (cairo_surface_status(pixels.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    return pixels.release();
}

void release_packed(cairo_pattern_t*, void*, cairo_surface_t* pixels)
{
    cairo_surface_destroy(pixels);
}

// The drawing for measuring: a copy of the tree with its effects taken off.
std::string without_effects(xmlDoc* doc)
{
    XmlDocPtr copy(xmlCopyDoc(doc, 1));
    if (!copy)
        throw std::bad_alloc();
    pdfcompose::take_off_effects(copy.get());
    xmlChar* dumped = nullptr;
    int dumped_size = 0;
    xmlDocDumpMemory(copy.get(), &dumped, &dumped_size);
    XmlCharPtr owned(dumped);
    if (!dumped)
        throw std::bad_alloc();
    return std::string(reinterpret_cast<const char*>(dumped), std::size_t(dumped_size));
}

}  // namespace

std::optional<ComposedPdf> compose_pdf(const fs::path& svg, DrawingSize size, const ComposeOptions& options)
{
    using namespace pdfcompose;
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
    std::optional<std::vector<Unit>> units = plan_page(doc.get());
    if (!units)
        return std::nullopt;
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
    const GObjectPtr<RsvgHandle> measuring = handle_from(without_effects(doc.get()), svg);

    ComposedPdf composed;
    // Every image's place and resolution first; then they are drawn ahead while the page is made.
    std::vector<Rect> extents(units->size());
    for (std::size_t u = 0; u < units->size(); ++u)
        if ((*units)[u].image)
            extents[u] = extent(measuring.get(), (*units)[u], size);
    std::vector<ImagePool::Job> jobs;
    // Each image unit's jobs: one image, or its tiles.
    std::vector<std::pair<std::size_t, std::size_t>> jobs_of(units->size(), {0, 0});
    for (std::size_t u = 0; u < units->size(); ++u) {
        const Unit& unit = (*units)[u];
        const Rect& where = extents[u];
        if (!unit.image || where.empty())
            continue;
        std::optional<Rect> behind;
        std::shared_ptr<std::vector<std::string>> before;
        if (unit.reads_backdrop) {
            // Drawn over what lies behind it, as far as the images before it that meet it reach,
            // so that those come whole where they meet it.
            behind = where;
            before = std::make_shared<std::vector<std::string>>();
            for (std::size_t b = 0; b < u; ++b) {
                const bool image = (*units)[b].image;
                if (image && extents[b].empty())
                    continue;
                before->push_back((*units)[b].id);
                if (image && extents[b].meets(where))
                    behind->add(extents[b]);
            }
        }
        const auto reach = [&] { return effects_reach(doc.get(), unit); };
        jobs_of[u].first = jobs.size();
        for (PlannedImage& planned : planned_images(where, behind, size, options, unit.described, reach)) {
            if (!planned.image.note.empty())
                composed.notes.push_back(planned.image.note);
            jobs.push_back({unit.id, before, std::move(planned), false, {}});
        }
        jobs_of[u].second = jobs.size();
    }
    if (jobs.empty())
        return std::nullopt;
    composed.images = std::size_t(std::count_if(jobs_of.begin(), jobs_of.end(), [](const auto& j) { return j.second > j.first; }));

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
        for (std::size_t j = jobs_of[u].first; j < jobs_of[u].second; ++j) {
            ElementImage& image = pool.take(j);
            if (image.blank) {
                pool.release(j);
                continue;
            }
            // From the image's pixels to the page's points.
            const double points = points_per_pixel * options.scale / image.factor;
            cairo_save(cr.get());
            cairo_scale(cr.get(), points, points);
            // An image drawn over what lies behind it holds its blending already.
            cairo_set_operator(cr.get(), unit.reads_backdrop ? CAIRO_OPERATOR_OVER : unit.blend);
            if (image.packed.empty()) {
                cairo_set_source_surface(cr.get(), image.surface.get(), image.x, image.y);
            } else {
                // Its pixels come back when the page is written, one image at a time.
                cairo_pattern_t* source = cairo_pattern_create_raster_source(&image,
                                                                             CAIRO_CONTENT_COLOR_ALPHA, image.width,
                                                                             image.height);
                cairo_raster_source_pattern_set_acquire(source, acquire_packed, release_packed);
                cairo_matrix_t at;
                cairo_matrix_init_translate(&at, -image.x, -image.y);
                cairo_pattern_set_matrix(source, &at);
                cairo_pattern_set_extend(source, CAIRO_EXTEND_NONE);
                cairo_set_source(cr.get(), source);
                cairo_pattern_destroy(source);
            }
            cairo_paint(cr.get());
            cairo_restore(cr.get());
            check_cairo(cairo_status(cr.get()));
            pool.release(j);
        }
    }
    cr.reset();
    cairo_surface_finish(surface.get());
    check_cairo(cairo_surface_status(surface.get()));
    return composed;
}

}  // namespace vopplet
