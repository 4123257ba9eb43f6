// SPDX-License-Identifier: MIT
#include "render.h"

#include "fsutil.h"
#include "handles.h"
#include "pngwriter.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cerrno>
#include <new>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

constexpr double css_pixels_per_inch = 96;  // librsvg would otherwise assume 90


[[noreturn]] void throw_gerror(GError* raw)
{
    GErrorPtr error(raw);
    std::string message = error ? error->message : "unknown renderer error";
    // libxml2's messages end in a newline, which would leave an empty line in the log.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    // librsvg reports a scratch image it could not allocate as a rendering error of its own; under
    // a worker's share of the memory that is a failure for memory, which is tried again alone.
    if (message.ends_with("NoMemory"))
        throw std::bad_alloc();
    throw RenderError(message);
}

void check_cairo(cairo_status_t status)
{
    // Told apart, so that a drawing cairo could not find the memory for is tried again with more.
    if (status == CAIRO_STATUS_NO_MEMORY)
        throw std::bad_alloc();
    if (status != CAIRO_STATUS_SUCCESS)
        throw RenderError(cairo_status_to_string(status));
}

ResolvedSize output_size(DrawingSize drawing, const Size& size, bool for_png)
{
    ResolvedSize resolved = resolve_size(size, drawing, for_png);
    if (!resolved.refusal.empty())
        throw RenderError(resolved.refusal);
    return resolved;
}


// Each thread keeps the pixels of its last PNG for the next one. Allocating and freeing an
// image-sized block per drawing lets the allocator hand the memory back to the system and fault it
// in afresh every time, which on a batch of icons cost more than drawing them. Large images still
// get cairo's own allocation, released as soon as they are written.
constexpr std::size_t kept_pixel_bytes = std::size_t{16} << 20;

// The surface borrows the thread's buffer: destroy it before the next call on the same thread.
CairoSurfacePtr image_surface(int width, int height)
{
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    if (stride <= 0 || bytes > kept_pixel_bytes)
        return CairoSurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    thread_local std::vector<unsigned char> kept;
    if (kept.size() < bytes)
        kept.resize(bytes);
    std::memset(kept.data(), 0, bytes);
    return CairoSurfacePtr(cairo_image_surface_create_for_data(kept.data(), CAIRO_FORMAT_ARGB32, width, height, stride));
}

// cairo only learns that a write failed, not why; the sink keeps the system's reason.
struct FileSink {
    std::FILE* file;
    int write_errno = 0;
};

cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length)
{
    auto* sink = static_cast<FileSink*>(closure);
    if (std::fwrite(data, 1, length, sink->file) == length)
        return CAIRO_STATUS_SUCCESS;
    sink->write_errno = errno ? errno : EIO;
    return CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

struct Drawing::Handle {
    GObjectPtr<RsvgHandle> rsvg;
};

Drawing::Drawing(const fs::path& svg) : handle_(std::make_unique<Handle>())
{
    GObjectPtr<GFile> file(g_file_new_for_path(path_utf8(svg).c_str()));
    GError* error = nullptr;
    // The file itself is the base for relative references; librsvg refuses any outside its folder.
    handle_->rsvg.reset(rsvg_handle_new_from_gfile_sync(file.get(), RSVG_HANDLE_FLAGS_NONE, nullptr, &error));
    if (!handle_->rsvg)
        throw_gerror(error);
    RsvgHandle* rsvg = handle_->rsvg.get();
    rsvg_handle_set_dpi(rsvg, css_pixels_per_inch);

    gdouble width = 0, height = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(rsvg, &width, &height)) {
        size_ = {width, height};
    } else {
        gboolean has_width, has_height, has_viewbox;
        RsvgLength w, h;
        RsvgRectangle viewbox;
        rsvg_handle_get_intrinsic_dimensions(rsvg, &has_width, &w, &has_height, &h, &has_viewbox, &viewbox);
        if (has_viewbox) {
            size_ = {viewbox.width, viewbox.height};
        } else {
            const RsvgRectangle big{0, 0, 1e6, 1e6};
            RsvgRectangle ink, logical;
            if (!rsvg_handle_get_geometry_for_layer(rsvg, nullptr, &big, &ink, &logical, &error))
                throw_gerror(error);
            size_ = {ink.x + ink.width, ink.y + ink.height};
        }
    }
    if (!(size_.width > 0 && size_.height > 0) || !std::isfinite(size_.width) || !std::isfinite(size_.height))
        throw RenderError("the drawing has no size: no width and height, no viewBox and nothing drawn");
}

Drawing::~Drawing() = default;
Drawing::Drawing(Drawing&&) noexcept = default;
Drawing& Drawing::operator=(Drawing&&) noexcept = default;

void Drawing::write_png(const OutputTarget& target, const Size& size) const
{
    // PNG has no image of no pixels: readers refuse one whose header says 0 wide or high.
    const ResolvedSize out = output_size(size_, size, true);
    CairoSurfacePtr surface = image_surface(out.width, out.height);
    check_cairo(cairo_surface_status(surface.get()));
    {
        CairoPtr cr(cairo_create(surface.get()));
        // Scaled by cairo, not by a larger viewport: a drawing without width, height and viewBox is
        // drawn 1:1 into any viewport, so librsvg alone would not enlarge it.
        cairo_scale(cr.get(), out.factor, out.factor);
        const RsvgRectangle viewport{0, 0, size_.width, size_.height};
        GError* error = nullptr;
        if (!rsvg_handle_render_document(handle_->rsvg.get(), cr.get(), &viewport, &error))
            throw_gerror(error);
        check_cairo(cairo_status(cr.get()));
    }
    cairo_surface_flush(surface.get());

    TempFile temp(target);
    const std::string failure =
        vopplet::write_png(temp.file(), cairo_image_surface_get_data(surface.get()), out.width, out.height,
                           cairo_image_surface_get_stride(surface.get()));
    if (!failure.empty()) {
        if (std::ferror(temp.file()))
            throw_errno(errno ? errno : EIO, temp.target());
        throw RenderError(failure);
    }
    temp.commit();
}

void Drawing::write_pdf(const OutputTarget& target, const Size& size) const
{
    // The page itself is not pixel-rounded, but librsvg's scratch surfaces (groups, filters) are as
    // large as the page, so the raster limit holds here too.
    const double scale = output_size(size_, size, false).factor;
    TempFile temp(target);
    FileSink sink{temp.file()};
    const auto check_written = [&](cairo_status_t status) {
        if (status != CAIRO_STATUS_SUCCESS && sink.write_errno)
            throw_errno(sink.write_errno, temp.target());
        check_cairo(status);
    };
    {
        CairoSurfacePtr surface(cairo_pdf_surface_create_for_stream(write_to_file, &sink,
                                                               size_.width * scale * points_per_pixel,
                                                               size_.height * scale * points_per_pixel));
        check_written(cairo_surface_status(surface.get()));
        CairoPtr cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), points_per_pixel * scale, points_per_pixel * scale);
        const RsvgRectangle viewport{0, 0, size_.width, size_.height};
        GError* error = nullptr;
        if (!rsvg_handle_render_document(handle_->rsvg.get(), cr.get(), &viewport, &error))
            throw_gerror(error);
        check_written(cairo_status(cr.get()));
        cr.reset();
        cairo_surface_finish(surface.get());
        check_written(cairo_surface_status(surface.get()));
    }
    temp.commit();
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
