// SPDX-License-Identifier: MIT
#include "render.h"

#include "fsutil.h"
#include "pngwriter.h"
#include "renderbackend.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

ResolvedSize output_size(DrawingSize drawing, const Size& size, bool for_png)
{
    ResolvedSize resolved = resolve_size(size, drawing, for_png);
    if (!resolved.refusal.empty())
        throw RenderError(resolved.refusal);
    return resolved;
}

// Each thread keeps the pixels of its last PNG for the next one. Allocating and freeing an
// image-sized block per drawing lets the allocator hand the memory back to the system and fault it
// in afresh every time, which on a batch of icons cost more than drawing them. Large images get
// an allocation of their own, released as soon as they are written.
constexpr std::size_t kept_pixel_bytes = std::size_t{16} << 20;

class Pixels {
public:
    Pixels(int width, int height)
        : stride_(4 * static_cast<std::size_t>(width)), bytes_(stride_ * static_cast<std::size_t>(height))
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

private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::size_t stride_, bytes_;
    std::uint8_t* data_ = nullptr;
    std::unique_ptr<std::uint8_t, Free> own_;
};

}  // namespace

Drawing::Drawing(const fs::path& svg) : document_(open_document(svg)), size_(document_->size())
{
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
    const Pixels pixels(out.width, out.height);
    document_->draw(pixels.data(), out.width, out.height, pixels.stride(), out.factor);

    TempFile temp(target);
    const std::string failure = vopplet::write_png(temp.file(), pixels.data(), out.width, out.height, pixels.stride());
    if (!failure.empty()) {
        if (std::ferror(temp.file()))
            throw_errno(errno ? errno : EIO, temp.target());
        throw RenderError(failure);
    }
    temp.commit();
}

std::string Drawing::write_pdf(const OutputTarget& target, const Size& size, std::uint64_t memory_budget) const
{
    if (!renderer_makes_pdf())
        throw RenderError("this build's renderer makes no PDF");
    // The page itself is not pixel-rounded, but the renderer's scratch surfaces (groups, filters)
    // are as large as the page, so the raster limit holds here too.
    const double scale = output_size(size_, size, false).factor;
    const RenderedDocument::Pdf pdf = document_->pdf(scale, memory_budget);
    TempFile temp(target);
    if (std::fwrite(pdf.bytes.data(), 1, pdf.bytes.size(), temp.file()) != pdf.bytes.size())
        throw_errno(errno ? errno : EIO, temp.target());
    temp.commit();
    return pdf.note;
}

}  // namespace vopplet
