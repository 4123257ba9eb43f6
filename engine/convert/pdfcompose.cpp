// SPDX-License-Identifier: MIT
#include "pdfcompose.h"

#include "drawingbytes.h"
#include "elementimage.h"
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

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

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
    take_off_effects(doc.get());
    dumped = nullptr;
    xmlDocDumpMemory(doc.get(), &dumped, &dumped_size);
    owned_dump.reset(dumped);
    if (!dumped)
        throw std::bad_alloc();
    const GObjectPtr<RsvgHandle> measuring =
        handle_from(std::string(reinterpret_cast<const char*>(dumped), std::size_t(dumped_size)), svg);
    owned_dump.reset();

    ComposedPdf composed;
    // Every image's place and resolution first; then they are drawn ahead while the page is made.
    std::vector<Rect> extents(units->size());
    for (std::size_t u = 0; u < units->size(); ++u)
        if ((*units)[u].image)
            extents[u] = extent(measuring.get(), (*units)[u], size);
    std::vector<ImagePool::Job> jobs;
    std::vector<std::size_t> job_of(units->size(), SIZE_MAX);
    for (std::size_t u = 0; u < units->size(); ++u) {
        const Unit& unit = (*units)[u];
        const Rect& where = extents[u];
        if (!unit.image || where.empty())
            continue;
        ImagePool::Job job;
        job.id = unit.id;
        std::optional<Rect> behind;
        Backdrop backdrop;
        if (unit.reads_backdrop) {
            // Drawn over what lies behind it, as far as the images before it that meet it reach,
            // so that those come whole where they meet it.
            behind = where;
            for (std::size_t before = 0; before < u; ++before) {
                if ((*units)[before].image && extents[before].empty())
                    continue;
                backdrop.ids.push_back((*units)[before].id);
                if ((*units)[before].image && extents[before].meets(where))
                    behind->add(extents[before]);
            }
        }
        job.image = sized_image(where, behind, size, options, unit.described, job.grid, backdrop.grid);
        if (behind)
            job.backdrop = std::move(backdrop);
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
        // An image drawn over its backdrop holds its blending already.
        cairo_set_operator(cr.get(), unit.reads_backdrop ? CAIRO_OPERATOR_OVER : unit.blend);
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
