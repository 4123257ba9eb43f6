// SPDX-License-Identifier: MIT
// The in-process renderer: librsvg on cairo.
#pragma once

#include "fsutil.h"
#include "sizes.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace vopplet {

class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A PDF page holds 0.75 pt per CSS pixel.
inline constexpr double points_per_pixel = 0.75;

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

    // Both write to a temporary file beside target and move it onto target only when complete, at
    // the size resolve_size gives; a size it refuses throws RenderError with its reason.
    void write_png(const OutputTarget& target, const Size& size) const;
    void write_pdf(const OutputTarget& target, const Size& size) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    DrawingSize size_;
};

// Renders a small built-in drawing; false when librsvg or cairo cannot be used.
bool renderer_works();

}  // namespace vopplet
