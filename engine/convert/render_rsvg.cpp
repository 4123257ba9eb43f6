// SPDX-License-Identifier: MIT
// The renderer of the Linux (and MSYS2) builds: librsvg drawing on cairo's images and PDF surfaces.
#include "render.h"

#include "fsutil.h"
#include "handles.h"
#ifdef VOPPLET_COMPOSED_PDF
#include "pdfcompose.h"
#endif
#include "processes.h"
#include "programs.h"
#include "renderbackend.h"
#include "rendererrors.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

constexpr double css_pixels_per_inch = 96;  // librsvg would otherwise assume 90


// Effects hardly finer than the page's own 72 per inch are not worth drawing the page again for:
// on Inkscape's examples such a second drawing took seconds for a few per cent more pixels.
constexpr double least_factor = 1.5;

// The scratch images librsvg drew of a page width x height points: image XObjects of that size
// (cairo writes each one's /Width and /Height right after its /Subtype). A drawing's own bitmap
// of exactly the page's size counts too, which only costs a second drawing.
std::size_t scratch_images(std::string_view pdf, double width, double height)
{
    const long want_width = std::lround(std::ceil(width - 1e-6)), want_height = std::lround(std::ceil(height - 1e-6));
    constexpr std::string_view image = "/Subtype /Image";
    std::size_t count = 0;
    for (std::size_t at = pdf.find(image); at != std::string_view::npos; at = pdf.find(image, at + image.size())) {
        const std::string dictionary(pdf.substr(at + image.size(), 64));
        long w = 0, h = 0;
        if (std::sscanf(dictionary.c_str(), " /Width %ld /Height %ld", &w, &h) == 2 &&
            std::labs(w - want_width) <= 1 && std::labs(h - want_height) <= 1)
            ++count;
    }
    return count;
}

std::uint64_t effects_budget(std::uint64_t given)
{
    if (given)
        return given;
    // Half of what is left: the rest is for the drawing itself, the PDF in memory and the libraries.
    const std::uint64_t headroom = memory_headroom();
    return headroom ? std::min(pdf_effects_memory, headroom / 2) : pdf_effects_memory;
}

// librsvg gives the root's sides in pixels only when both are lengths.
RootSide root_side(gboolean given, const RsvgLength& length)
{
    if (!given)
        return {};
    // librsvg's default font size, which a root's own style does not change for its size.
    constexpr double em = 12;
    double unit = 1;
    switch (length.unit) {
    case RSVG_UNIT_PERCENT: return {RootSide::Kind::Percentage, 0};
    case RSVG_UNIT_PX: unit = 1; break;
    case RSVG_UNIT_EM: unit = em; break;
    case RSVG_UNIT_EX: unit = em / 2; break;
    case RSVG_UNIT_IN: unit = css_pixels_per_inch; break;
    case RSVG_UNIT_CM: unit = css_pixels_per_inch / 2.54; break;
    case RSVG_UNIT_MM: unit = css_pixels_per_inch / 25.4; break;
    case RSVG_UNIT_PT: unit = css_pixels_per_inch / 72; break;
    case RSVG_UNIT_PC: unit = css_pixels_per_inch / 6; break;
    default: return {RootSide::Kind::Percentage, 0};
    }
    return {RootSide::Kind::Length, length.length * unit};
}

class RsvgDocument final : public RenderedDocument {
public:
    explicit RsvgDocument(const fs::path& svg);
    DrawingSize size() const override { return size_; }
    double width_unit_millimetres() const override { return width_unit_mm_; }
    void draw(std::uint8_t* pixels, int width, int height, int stride, double factor,
              std::optional<Rgb> background) const override;
    Pdf pdf(double scale, std::uint64_t memory_budget, bool whole_page) const override;

private:
    GObjectPtr<RsvgHandle> rsvg_;
    fs::path path_;
    DrawingSize size_;
    double width_unit_mm_ = 25.4 / 96;
};

RsvgDocument::RsvgDocument(const fs::path& svg) : path_(svg)
{
    GObjectPtr<GFile> file(g_file_new_for_path(path_utf8(svg).c_str()));
    GError* error = nullptr;
    // The file itself is the base for relative references; librsvg refuses any outside its folder.
    rsvg_.reset(rsvg_handle_new_from_gfile_sync(file.get(), RSVG_HANDLE_FLAGS_NONE, nullptr, &error));
    if (!rsvg_)
        throw_gerror(error);
    RsvgHandle* rsvg = rsvg_.get();
    rsvg_handle_set_dpi(rsvg, css_pixels_per_inch);

    {
        gboolean has_width, has_height, has_viewbox;
        RsvgLength w, h;
        RsvgRectangle viewbox;
        rsvg_handle_get_intrinsic_dimensions(rsvg, &has_width, &w, &has_height, &h, &has_viewbox, &viewbox);
        const RsvgUnit unit = has_width ? w.unit : has_height ? h.unit : RSVG_UNIT_PX;
        switch (unit) {
        case RSVG_UNIT_IN: width_unit_mm_ = 25.4; break;
        case RSVG_UNIT_CM: width_unit_mm_ = 10; break;
        case RSVG_UNIT_MM: width_unit_mm_ = 1; break;
        case RSVG_UNIT_PT: width_unit_mm_ = 25.4 / 72; break;
        case RSVG_UNIT_PC: width_unit_mm_ = 25.4 / 6; break;
        default: width_unit_mm_ = 25.4 / css_pixels_per_inch; break;
        }
    }
    gdouble width = 0, height = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(rsvg, &width, &height)) {
        size_ = {width, height};
    } else {
        gboolean has_width, has_height, has_viewbox;
        RsvgLength w, h;
        RsvgRectangle viewbox;
        rsvg_handle_get_intrinsic_dimensions(rsvg, &has_width, &w, &has_height, &h, &has_viewbox, &viewbox);
        const auto drawn = [&] {
            const RsvgRectangle big{0, 0, 1e6, 1e6};
            RsvgRectangle ink, logical;
            if (!rsvg_handle_get_geometry_for_layer(rsvg, nullptr, &big, &ink, &logical, &error))
                throw_gerror(error);
            return DrawingSize{ink.x + ink.width, ink.y + ink.height};
        };
        size_ = intrinsic_size(root_side(has_width, w), root_side(has_height, h),
                               has_viewbox ? std::optional(DrawingSize{viewbox.width, viewbox.height}) : std::nullopt,
                               drawn);
    }
}

void RsvgDocument::draw(std::uint8_t* pixels, int width, int height, int stride, double factor,
                        std::optional<Rgb> background) const
{
    CairoSurfacePtr surface(cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride));
    check_cairo(cairo_surface_status(surface.get()));
    {
        CairoPtr cr(cairo_create(surface.get()));
        // Scaled by cairo, not by a larger viewport: a drawing without width, height and viewBox is
        // drawn 1:1 into any viewport, so librsvg alone would not enlarge it.
        cairo_scale(cr.get(), factor, factor);
        const RsvgRectangle viewport{0, 0, size_.width, size_.height};
        GError* error = nullptr;
        if (!rsvg_handle_render_document(rsvg_.get(), cr.get(), &viewport, &error))
            throw_gerror(error);
        check_cairo(cairo_status(cr.get()));
        if (background) {
            cairo_identity_matrix(cr.get());
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_DEST_OVER);
            cairo_set_source_rgb(cr.get(), background->red / 255.0, background->green / 255.0, background->blue / 255.0);
            cairo_paint(cr.get());
            check_cairo(cairo_status(cr.get()));
        }
    }
    cairo_surface_flush(surface.get());
}


// The PDF of the drawing with its scratch images `factor` times finer than 72 per inch. The page
// is given a device scale that takes the drawing's transform down by the factor the transform
// takes it up, so every shape and glyph lands where it would at factor 1 and stays a vector, while
// librsvg, which sizes its scratch images by the transform, draws them finer.
std::string pdf_document(RsvgHandle* rsvg, DrawingSize size, double scale, double factor)
{
    // Made in memory: a drawing with effects is made twice and only one of them is kept.
    std::string pdf;
    CairoSurfacePtr surface(cairo_pdf_surface_create_for_stream(append_to_string, &pdf,
                                                                size.width * scale * points_per_pixel,
                                                                size.height * scale * points_per_pixel));
    check_cairo(cairo_surface_status(surface.get()));
    if (factor != 1)
        cairo_surface_set_device_scale(surface.get(), 1 / factor, 1 / factor);
    CairoPtr cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), points_per_pixel * scale * factor, points_per_pixel * scale * factor);
    const RsvgRectangle viewport{0, 0, size.width, size.height};
    GError* error = nullptr;
    if (!rsvg_handle_render_document(rsvg, cr.get(), &viewport, &error))
        throw_gerror(error);
    check_cairo(cairo_status(cr.get()));
    cr.reset();
    cairo_surface_finish(surface.get());
    check_cairo(cairo_surface_status(surface.get()));
    return pdf;
}

}  // namespace

RenderedDocument::Pdf RsvgDocument::pdf(double scale, std::uint64_t memory_budget, bool whole_page) const
{
    const double page_width = size_.width * scale * points_per_pixel;
    const double page_height = size_.height * scale * points_per_pixel;
    Pdf result;
    bool composed_page = false;
#ifdef VOPPLET_COMPOSED_PDF
    // A page with effects composed element by element: each effect's image at print resolution,
    // the size of the effect rather than of the page.
    std::optional<ComposedPdf> composed;
    // Threads for every core: while the batch keeps the others busy they take turns with its
    // workers, and a heavy drawing at the batch's end spreads over the cores it leaves idle.
    const int threads = int(usable_cores());
    try {
        if (!whole_page)
            composed = compose_pdf(path_, size_, {scale, print_pixels_per_inch, effects_budget(memory_budget), threads});
    } catch (const std::bad_alloc&) {
        // The whole page at once, below, knows how to come out whole with less.
    }
    // An effect the plan did not see would have come as a scratch image of the page at 72 per inch.
    if (composed && scratch_images(composed->pdf, page_width, page_height) == 0) {
        result.bytes = std::move(composed->pdf);
        for (const std::string& part : composed->notes)
            result.note += (result.note.empty() ? "" : "; ") + part;
        composed_page = true;
    }
#else
    (void)whole_page;
#endif
    // Otherwise first as it always was: most drawings have no effects, and theirs is the PDF to keep.
    if (!composed_page)
        result.bytes = pdf_document(rsvg_.get(), size_, scale, 1);
    if (const std::size_t images = composed_page ? 0 : scratch_images(result.bytes, page_width, page_height)) {
        EffectsScale effects = effects_scale(page_width, page_height, images, effects_budget(memory_budget));
        if (effects.factor >= least_factor) {
            try {
                result.bytes = pdf_document(rsvg_.get(), size_, scale, effects.factor);
            } catch (const std::bad_alloc&) {
                // The PDF made first is whole: better its effects at 72 per inch than no PDF.
                effects = {1, "not enough memory for"};
            }
        } else {
            effects.factor = 1;
        }
        if (!effects.short_of.empty()) {
            char text[120];
            std::snprintf(text, sizeof text, "effects at %.0f ppi: %.*s %.0f", std::floor(points_per_inch * effects.factor),
                          int(effects.short_of.size()), effects.short_of.data(), print_pixels_per_inch);
            result.note = text;
        }
    }
    return result;
}


std::unique_ptr<RenderedDocument> open_document(const fs::path& svg)
{
    return std::make_unique<RsvgDocument>(svg);
}

bool renderer_makes_pdf()
{
    return true;
}

std::string renderer_problem()
{
    return renderer_works() ? std::string() : renderer_install_command(host_platform());
}

std::string renderer_library_versions()
{
    return "librsvg " + std::to_string(rsvg_major_version) + "." + std::to_string(rsvg_minor_version) + "." +
           std::to_string(rsvg_micro_version) + ", cairo " + cairo_version_string();
}

bool renderer_works()
{
    static constexpr char probe[] =
        "<svg xmlns='http://www.w3.org/2000/svg' width='2' height='2'><rect width='1' height='1' fill='red'/></svg>";
    GError* error = nullptr;
    GObjectPtr<RsvgHandle> handle(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(probe), sizeof probe - 1, &error));
    if (!handle) {
        GErrorPtr owned(error);
        return false;
    }
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    CairoPtr cr(cairo_create(surface.get()));
    const RsvgRectangle viewport{0, 0, 2, 2};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) {
        GErrorPtr owned(error);
        return false;
    }
    cairo_surface_flush(surface.get());
    const auto* pixel = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface.get()));
    return pixel[0] == 0xffff0000u;
}

}  // namespace vopplet
