// SPDX-License-Identifier: MIT
// The in-process renderer: librsvg on cairo.
#pragma once

#include "fsutil.h"
#include "jpegwriter.h"
#include "sizes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vopplet {

class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A PDF page holds 0.75 pt per CSS pixel, 72 pt per inch.
inline constexpr double points_per_pixel = 0.75;
inline constexpr double points_per_inch = 72;

// A PDF page is vectors and text, but librsvg draws filter effects, masks and the groups they
// apply to through scratch images as large as the page, whose pixels land in the PDF at the page's
// resolution: 72 per inch unless the page is drawn finer. Print wants these.
inline constexpr double print_pixels_per_inch = 300;
// What a PDF's scratch images may take together when the process's headroom does not say less.
inline constexpr std::uint64_t pdf_effects_memory = std::uint64_t{1} << 30;

// How many times finer than 72 per inch a page of page_width x page_height points is drawn when
// `images` scratch images of the page's size land in it: print resolution when those images, and
// the few a filter works with at once, fit in memory_budget bytes and cairo's images, else as fine
// as they allow, never coarser than 1.
double effects_factor(double page_width, double page_height, std::size_t images, std::uint64_t memory_budget);

// One parsed SVG document, loaded once and rendered to every raster or vector format asked of it.
class Drawing {
public:
    // Throws RenderError with the renderer's message.
    explicit Drawing(const std::filesystem::path& svg);
    ~Drawing();
    Drawing(Drawing&&) noexcept;
    Drawing& operator=(Drawing&&) noexcept;

    // Scale 1: width and height in CSS pixels; without them the viewBox; with neither, the extent
    // of what is drawn, measured from the origin.
    DrawingSize size() const { return size_; }
    // How many millimetres one unit of the drawing's width attribute is ("50mm": 1, "2in": 25.4,
    // none or a unitless one: a CSS pixel, 25.4 / 96); units relative to text or to a viewport
    // count as pixels. It is the unit Inkscape's DXF writer counts in.
    double width_unit_millimetres() const { return width_unit_mm_; }

    // Each writes to a temporary file beside target and moves it onto target only when complete, at
    // the size resolve_size gives; a size it refuses throws RenderError with its reason. The raster
    // formats say they hold the size's pixels per inch (ResolvedSize::ppi); WebP has no field for it.
    // PNG and WebP keep the drawing's transparency unless given a background to lay it on; JPEG,
    // which has none, is always laid on one.
    void write_png(const OutputTarget& target, const Size& size, std::optional<Rgb> background = {}) const;
    void write_jpeg(const OutputTarget& target, const Size& size, int quality, Rgb background) const;
    void write_webp(const OutputTarget& target, const Size& size, int quality,
                    std::optional<Rgb> background = {}) const;
    // A drawing whose PDF holds scratch images is drawn again with them at print resolution, or as
    // near it as memory_budget allows (0: the process's headroom, at most pdf_effects_memory); a
    // drawing without any gets the same PDF as at 72 per inch, byte for byte. Returns a note for
    // the log when the images are coarser than print resolution ("effects at 72 ppi: ..."), else
    // an empty string. A drawing that runs out of memory at print resolution gets its 72 per inch
    // PDF and the note.
    // Where it can, a page with effects is composed element by element, each effect's image the
    // size of the effect (`whole_page` draws it whole at once, as before, for comparison); its
    // note then names each element whose image came coarser than print resolution.
    std::string write_pdf(const OutputTarget& target, const Size& size, std::uint64_t memory_budget = 0,
                          bool whole_page = false) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::filesystem::path path_;
    DrawingSize size_;
    double width_unit_mm_ = 25.4 / 96;
};

// Renders a small built-in drawing; false when librsvg or cairo cannot be used.
bool renderer_works();

}  // namespace vopplet
