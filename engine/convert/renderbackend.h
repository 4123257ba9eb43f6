// SPDX-License-Identifier: MIT
// What the program needs of the library that draws SVG, behind one small interface. Each build
// links one backend: librsvg on cairo (render_rsvg.cpp), or on Windows libvips's DLL, loaded from
// the program's own folder when first needed (render_vips.cpp).
#pragma once

#include "render.h"
#include "sizes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vopplet {

// One parsed drawing.
class RenderedDocument {
public:
    virtual ~RenderedDocument() = default;

    // Scale 1: width and height in CSS pixels (96 per inch); without them the viewBox; with
    // neither, the extent of what is drawn, measured from the origin.
    virtual DrawingSize size() const = 0;

    // How many millimetres one unit of the drawing's width attribute is (Drawing's).
    virtual double width_unit_millimetres() const = 0;

    // Draws the whole drawing, scaled by factor from its origin, into width x height pixels of
    // cairo's ARGB32 layout (premultiplied, one native-endian 0xAARRGGBB word a pixel, `stride`
    // bytes a row), which are all zero when it is called; with a background, laid on it.
    virtual void draw(std::uint8_t* pixels, int width, int height, int stride, double factor,
                      std::optional<Rgb> background) const = 0;

    struct Pdf {
        std::string bytes;
        std::string note;  // for the log, when the drawing's effects are coarser than print
    };
    // The drawing's PDF at `scale` times its size (0.75 pt a CSS pixel), where the backend makes
    // PDFs (renderer_makes_pdf()); memory_budget and whole_page as Drawing::write_pdf takes them.
    virtual Pdf pdf(double scale, std::uint64_t memory_budget, bool whole_page) const = 0;
};

// The factor effects_factor gives, and why it is below print resolution (empty when it is not):
// "the page is too large for" or "not enough memory for", for the log's note.
struct EffectsScale {
    double factor = 1;
    std::string_view short_of;
};
EffectsScale effects_scale(double page_width, double page_height, std::size_t images, std::uint64_t memory_budget);

// Throws RenderError with the renderer's message, std::bad_alloc when it ran out of memory.
std::unique_ptr<RenderedDocument> open_document(const std::filesystem::path& svg);

// The renderer's libraries and their versions as loaded, for the record of what made an output.
std::string renderer_library_versions();

}  // namespace vopplet
