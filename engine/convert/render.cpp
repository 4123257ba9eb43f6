// SPDX-License-Identifier: MIT
#include "render.h"

#include "fsutil.h"
#include "pngwriter.h"
#include "renderbackend.h"
#include "webpwriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

// What the writers say when they could not get the memory they needed.
constexpr std::string_view out_of_memory_text = "out of memory";

ResolvedSize output_size(DrawingSize drawing, const Size& size, bool for_png)
{
    ResolvedSize resolved = resolve_size(size, drawing, for_png);
    if (!resolved.refusal.empty())
        throw RenderError(resolved.refusal);
    return resolved;
}

// Each thread keeps the pixels of its last image for the next one. Allocating and freeing an
// image-sized block per drawing lets the allocator hand the memory back to the system and fault it
// in afresh every time, which on a batch of icons cost more than drawing them. Large images get
// an allocation of their own, released as soon as they are written.
constexpr std::size_t kept_pixel_bytes = std::size_t{16} << 20;

// The drawing's pixels at one size (cairo's ARGB32 layout), with what that size comes to.
class Pixels {
public:
    explicit Pixels(const ResolvedSize& resolved)
        : out(resolved), stride_(4 * static_cast<std::size_t>(resolved.width)),
          bytes_(stride_ * static_cast<std::size_t>(resolved.height))
    {
        if (bytes_ <= kept_pixel_bytes) {
            thread_local std::vector<std::uint8_t> kept;
            if (kept.size() < bytes_)
                kept.resize(bytes_);
            std::memset(kept.data(), 0, bytes_);
            data_ = kept.data();
        } else {
            // calloc: the system hands out zeroed pages without touching them.
            own_.reset(static_cast<std::uint8_t*>(std::calloc(bytes_, 1)));
            if (!own_)
                throw std::bad_alloc();
            data_ = own_.get();
        }
    }
    std::uint8_t* data() const { return data_; }
    int stride() const { return static_cast<int>(stride_); }

    ResolvedSize out;

private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::size_t stride_, bytes_;
    std::uint8_t* data_ = nullptr;
    std::unique_ptr<std::uint8_t, Free> own_;
};

Pixels render_pixels(const RenderedDocument& document, DrawingSize drawing, const Size& size,
                     std::optional<Rgb> background)
{
    // No raster format has an image of no pixels: readers refuse one whose header says 0 wide or high.
    Pixels pixels(output_size(drawing, size, true));
    document.draw(pixels.data(), pixels.out.width, pixels.out.height, pixels.stride(), pixels.out.factor, background);
    return pixels;
}

// Encodes the pixels into a temporary file beside target with `encode` (one of the writers, which
// return an empty string or their reason) and moves it onto target.
template <typename Encode>
void write_encoded(const OutputTarget& target, const Pixels& pixels, Encode encode)
{
    TempFile temp(target);
    const std::string failure = encode(temp.file(), pixels.data(), pixels.out.width, pixels.out.height, pixels.stride());
    if (!failure.empty()) {
        if (std::ferror(temp.file()))
            throw_errno(errno ? errno : EIO, temp.target());
        if (failure == out_of_memory_text)
            throw std::bad_alloc();
        throw RenderError(failure);
    }
    temp.commit();
}

constexpr double print_factor = print_pixels_per_inch / points_per_inch;
// Besides the images the page keeps until it is written, a filter holds its source, a copy of it
// and a primitive's inputs and result at once, each as large as the page.
constexpr double working_images = 6;

}  // namespace

EffectsScale effects_scale(double page_width, double page_height, std::size_t images, std::uint64_t memory_budget)
{
    EffectsScale scale{print_factor, {}};
    // librsvg's scratch images are cairo images of the page's size, rounded up.
    const double longest = std::max(page_width, page_height);
    if (longest > 0 && std::ceil(longest * scale.factor) > max_output_side) {
        scale.factor = (max_output_side - 1) / longest;
        scale.short_of = "the page is too large for";
    }
    const double bytes_at_72 = 4 * std::ceil(page_width) * std::ceil(page_height) * (double(images) + working_images);
    if (bytes_at_72 > 0 && bytes_at_72 * scale.factor * scale.factor > double(memory_budget)) {
        scale.factor = std::sqrt(double(memory_budget) / bytes_at_72);
        scale.short_of = "not enough memory for";
    }
    scale.factor = std::max(scale.factor, 1.0);
    return scale;
}

double effects_factor(double page_width, double page_height, std::size_t images, std::uint64_t memory_budget)
{
    return effects_scale(page_width, page_height, images, memory_budget).factor;
}

Drawing::Drawing(const fs::path& svg)
    : document_(open_document(svg)), size_(document_->size()), width_unit_mm_(document_->width_unit_millimetres())
{
    if (!(size_.width > 0 && size_.height > 0) || !std::isfinite(size_.width) || !std::isfinite(size_.height))
        throw RenderError("the drawing has no size: no width and height, no viewBox and nothing drawn");
}

Drawing::~Drawing() = default;
Drawing::Drawing(Drawing&&) noexcept = default;
Drawing& Drawing::operator=(Drawing&&) noexcept = default;

void Drawing::write_png(const OutputTarget& target, const Size& size, std::optional<Rgb> background) const
{
    const Pixels pixels = render_pixels(*document_, size_, size, background);
    write_encoded(target, pixels, [&](std::FILE* out, const std::uint8_t* argb, int width, int height, int stride) {
        return vopplet::write_png(out, argb, width, height, stride, pixels.out.ppi);
    });
}

void Drawing::write_jpeg(const OutputTarget& target, const Size& size, int quality, Rgb background) const
{
    const Pixels pixels = render_pixels(*document_, size_, size, std::nullopt);
    const JpegOptions options{quality, background, pixels.out.ppi};
    write_encoded(target, pixels, [&](std::FILE* out, const std::uint8_t* argb, int width, int height, int stride) {
        return vopplet::write_jpeg(out, argb, width, height, stride, options);
    });
}

void Drawing::write_webp(const OutputTarget& target, const Size& size, int quality, std::optional<Rgb> background) const
{
    const Pixels pixels = render_pixels(*document_, size_, size, background);
    write_encoded(target, pixels, [&](std::FILE* out, const std::uint8_t* argb, int width, int height, int stride) {
        return vopplet::write_webp(out, argb, width, height, stride, quality);
    });
}

std::string Drawing::write_pdf(const OutputTarget& target, const Size& size, std::uint64_t memory_budget,
                               bool whole_page) const
{
    if (!renderer_makes_pdf())
        throw RenderError("this build's renderer makes no PDF");
    // The page itself is not pixel-rounded, but the renderer's scratch surfaces (groups, filters)
    // are as large as the page, so the raster limit holds here too.
    const double scale = output_size(size_, size, false).factor;
    const RenderedDocument::Pdf pdf = document_->pdf(scale, memory_budget, whole_page);
    TempFile temp(target);
    if (std::fwrite(pdf.bytes.data(), 1, pdf.bytes.size(), temp.file()) != pdf.bytes.size())
        throw_errno(errno ? errno : EIO, temp.target());
    temp.commit();
    return pdf.note;
}

}  // namespace vopplet
