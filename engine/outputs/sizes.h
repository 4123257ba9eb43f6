// SPDX-License-Identifier: MIT
// How large the outputs of a run are: a scale of the drawing's own size, a width, a height or the
// longer side in pixels (the other side following the drawing's proportions), or a resolution in
// dots per inch (96 is scale 1). A run has one size or several; with several, each output's name
// carries its size ("logo-16.png", "logo@2x.png"), and one size keeps the plain names.
//
// Text forms, case aside and spaces around each ignored:
//   2x, 1.5x     a scale            64, 64px   the longer side
//   w64          the width          h64        the height
//   150dpi       a resolution
// A list separates its sizes with commas ("16,32,64", "1x,2x,3x").
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vopplet {

// cairo's image surfaces stop at this many pixels a side.
inline constexpr int max_output_side = 32767;

struct DrawingSize {
    double width = 0;   // CSS pixels at 96 per inch
    double height = 0;
};

// A side of a drawing as its root element gives it: not at all, as a percentage (of a viewport a
// drawing on its own does not have) or as a length, in CSS pixels.
struct RootSide {
    enum class Kind { Absent, Percentage, Length };
    Kind kind = Kind::Absent;
    double pixels = 0;  // for a length
};

// The drawing's size at scale 1, as a browser sizes an SVG image on its own: two lengths are the
// size; one length with a viewBox takes that length and the viewBox's proportions; otherwise the
// viewBox's size; with no viewBox, drawn() (the extent of what is drawn, from the origin) gives the
// sides no length gives.
DrawingSize intrinsic_size(RootSide width, RootSide height, std::optional<DrawingSize> viewbox,
                           const std::function<DrawingSize()>& drawn);

class Size {
public:
    enum class Kind { Scale, Width, Height, Longest, Dpi };

    // A whole number is the scale it always was: --scale N and the window's scale box.
    constexpr Size(int factor = 1) : kind_(Kind::Scale), value_(factor) {}
    static constexpr Size scale(double factor) { return Size(Kind::Scale, factor); }
    static constexpr Size width(int pixels) { return Size(Kind::Width, pixels); }
    static constexpr Size height(int pixels) { return Size(Kind::Height, pixels); }
    static constexpr Size longest(int pixels) { return Size(Kind::Longest, pixels); }
    static constexpr Size dpi(double dots_per_inch) { return Size(Kind::Dpi, dots_per_inch); }

    Kind kind() const { return kind_; }
    // The factor, the pixels or the dots per inch.
    double value() const { return value_; }

    // The text form that parses back to this size: "2x", "64px", "w64", "h64", "150dpi", its number
    // always in plain decimals ("1000000px", "0.0001x"), as parse_size reads them.
    std::string text() const;
    // What it adds to an output's stem in a run of several sizes: "@2x" ("" for 1x, as the web's
    // convention has the plain name for it), "-64", "-w64", "-h64", "-150dpi".
    std::string suffix() const;

    friend bool operator==(const Size&, const Size&) = default;

private:
    constexpr Size(Kind kind, double value) : kind_(kind), value_(value) {}
    Kind kind_;
    double value_;
};

// One size from its text form; on failure none, with error saying why.
std::optional<Size> parse_size(std::string_view text, std::string& error);

// What a size comes to for one drawing. factor multiplies the drawing's own size: the PDF page is
// the drawing's size times factor, Inkscape's resolution 96 times factor. width and height are the
// PNG's pixels: the side a size names is exactly that many, any other is the drawing's side times
// factor rounded up. refusal is empty when the output can be made, else the reason it cannot.
// ppi is what the raster outputs tell print programs they hold a inch: the dots per inch a
// resolution asks for, else 96 times factor.
struct ResolvedSize {
    double factor = 1;
    int width = 0;
    int height = 0;
    std::string refusal;
    double ppi = 96;
};
// for_png: a side below one pixel is refused as well (PNG has no image of no pixels); the vector
// formats' pages are not pixel-rounded, so for them only a side past the renderer's limit is,
// and, for sizes other than a scale, a side that rounds to nothing.
ResolvedSize resolve_size(const Size& size, DrawingSize drawing, bool for_png);

// A size as a run names its outputs: the suffix before the extension ("" for the plain name).
struct NamedSize {
    Size size;
    std::string suffix;
    friend bool operator==(const NamedSize&, const NamedSize&) = default;
};

// The sizes of a run, in the order given, each with its name's suffix.
class SizeList {
public:
    // One size, with today's plain names.
    SizeList(int scale = 1) : SizeList(Size(scale)) {}
    SizeList(Size one) : sizes_{{one, ""}} {}
    // One size keeps the plain names; several each get their suffix. Sizes must differ in what they
    // make, not only in their text: 96dpi is 1x, 144dpi is 1.5x.
    explicit SizeList(const std::vector<Size>& sizes);
    // As given: some of a run's list, or a list sent to a worker.
    static SizeList named(std::vector<NamedSize> sizes);

    // A comma-separated list of text forms; on failure none, with error saying why. A size given
    // twice, in the same or another form ("1x,96dpi"), is refused, as the two would make the same
    // outputs.
    static std::optional<SizeList> parse(std::string_view text, std::string& error);

    std::size_t size() const { return sizes_.size(); }
    bool empty() const { return sizes_.empty(); }
    const NamedSize& operator[](std::size_t index) const { return sizes_[index]; }
    auto begin() const { return sizes_.begin(); }
    auto end() const { return sizes_.end(); }

    // Every size's text form, comma-separated: what parse takes back.
    std::string text() const;
    // Sizes with their suffixes ("16px=-16,32px=-32"), for a worker's request.
    std::string encode() const;
    static std::optional<SizeList> decode(std::string_view text);

    friend bool operator==(const SizeList&, const SizeList&) = default;

private:
    struct AsGiven {};
    SizeList(AsGiven, std::vector<NamedSize> sizes) : sizes_(std::move(sizes)) {}
    std::vector<NamedSize> sizes_;
};

}  // namespace vopplet
