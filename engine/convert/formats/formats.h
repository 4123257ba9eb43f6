// SPDX-License-Identifier: MIT
// Every output a run can write, as one table: per format its key, its log tag, its folder and
// extension, whether it is made at each size, who makes it, the function that makes it and the
// check that a file of it is whole. Everything else that names a format (the flags, the steps a
// file goes through, the worker's request, the record, the CLI's --formats) is derived from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

// The rows of the table, in the order a file's outputs are made and logged.
enum class Step { Svg, Png, Pdf, Eps, Ai, Jpg, Webp, Dxf, Zip };

struct StepOutcome;  // outcome.h
struct FileJob;      // filejob.h: what the steps of one file share

// Who makes a format's file.
enum class Maker {
    Copy,      // the drawing's own bytes
    Renderer,  // librsvg on cairo; Inkscape instead for a drawing the renderer cannot fully draw
    Inkscape,  // always Inkscape
    FromPdf,   // a PDF under another name: the run's own PDF when it makes one, else Inkscape's
    Pixels,    // the renderer's pixels, always: a drawing it cannot fully draw gets a note
    Bundle,    // the drawing's other outputs of the run, zipped
};

using Producer = StepOutcome (*)(FileJob&);
// Whether a file open for reading is a whole file of the format (not one a full disk cut short).
using WholeCheck = bool (*)(std::FILE*);

// Each format's producer and check, defined in the format's own file (formats/<key>.cpp).
StepOutcome make_svg_copy(FileJob& job);
StepOutcome make_png(FileJob& job);
StepOutcome make_pdf(FileJob& job);
StepOutcome make_eps(FileJob& job);
StepOutcome make_ai(FileJob& job);
StepOutcome make_jpeg(FileJob& job);
StepOutcome make_webp(FileJob& job);
StepOutcome make_dxf(FileJob& job);
StepOutcome make_zip(FileJob& job);
bool is_whole_png(std::FILE* file);
bool is_whole_dxf_file(std::FILE* file);
// Not empty, and ending with the %%EOF trailer that PDF and EPS close with. Inkscape 1.2 exits
// with 0 after a write that a full disk cut.
bool ends_with_eof_trailer(std::FILE* file);
bool ends_with_eof_trailer(const std::filesystem::path& path);

struct StepSpec {
    Step step;
    std::string_view key;        // --formats' name of it, and the window's; empty: always made (the copy)
    std::string_view tag;        // "SVG", "PNG", ...: the log's name of the output
    std::string_view folder;     // the format folder below the output root
    std::string_view extension;  // empty: the input's own name
    bool sized;                  // made once at each of a run's sizes, else once a file
    Maker maker;
    Producer produce;
    WholeCheck is_whole;  // what Inkscape wrote as this format is kept only when whole; none: never Inkscape's
    bool by_default;      // chosen unless the user says otherwise
    bool packed;          // compressed already, so stored in a zip as it is; else deflated there
};

// The formats after the first four are asked for: a run of the first four stays as it was.
inline constexpr std::array<StepSpec, 9> output_steps{{
    {Step::Svg, "", "SVG", "SVG Format", "", false, Maker::Copy, make_svg_copy, nullptr, true, false},
    {Step::Png, "png", "PNG", "PNG Format", ".png", true, Maker::Renderer, make_png, is_whole_png, true, true},
    {Step::Pdf, "pdf", "PDF", "PDF Format", ".pdf", true, Maker::Renderer, make_pdf, ends_with_eof_trailer, true, false},
    {Step::Eps, "eps", "EPS", "EPS Format", ".eps", true, Maker::Inkscape, make_eps, ends_with_eof_trailer, true, false},
    {Step::Ai, "ai", "AI", "AI Format", ".ai", true, Maker::FromPdf, make_ai, ends_with_eof_trailer, true, false},
    {Step::Jpg, "jpg", "JPG", "JPG Format", ".jpg", true, Maker::Pixels, make_jpeg, nullptr, false, true},
    {Step::Webp, "webp", "WEBP", "WEBP Format", ".webp", true, Maker::Pixels, make_webp, nullptr, false, true},
    {Step::Dxf, "dxf", "DXF", "DXF Format", ".dxf", false, Maker::Inkscape, make_dxf, is_whole_dxf_file, false, false},
    // Last, so that every other output of the drawing is made before it.
    {Step::Zip, "zip", "ZIP", "ZIP Format", ".zip", false, Maker::Bundle, make_zip, nullptr, false, true},
}};

constexpr bool rows_in_step_order()
{
    for (std::size_t i = 0; i < output_steps.size(); ++i)
        if (static_cast<std::size_t>(output_steps[i].step) != i)
            return false;
    return true;
}
static_assert(rows_in_step_order(), "the table is indexed by Step");

constexpr const StepSpec& step_spec(Step step)
{
    return output_steps[static_cast<std::size_t>(step)];
}

// The row Inkscape's export type names ("png", "pdf", "eps": the extension without its dot); null
// for none.
const StepSpec* spec_for_type(std::string_view type);
// Inkscape's export type for the step's format: its extension without the dot.
std::string_view inkscape_type(Step step);

// On/off for each format that may be chosen (every row but the copy, which is always made).
class FormatFlags {
public:
    FormatFlags() = default;
    FormatFlags(std::initializer_list<Step> chosen)
    {
        for (Step step : chosen)
            set(step, true);
    }
    // Every format of the table.
    static FormatFlags all();
    // The formats chosen unless the user says otherwise (StepSpec::by_default).
    static FormatFlags defaults();

    bool operator[](Step step) const { return on_[static_cast<std::size_t>(step)]; }
    void set(Step step, bool on) { on_[static_cast<std::size_t>(step)] = on; }
    // These flags with the step's set to on.
    FormatFlags with(Step step, bool on) const
    {
        FormatFlags flags = *this;
        flags.set(step, on);
        return flags;
    }
    bool operator==(const FormatFlags&) const = default;

private:
    std::array<bool, output_steps.size()> on_{};
};

// The rows that may be chosen, in the table's order.
std::vector<Step> choosable_steps();

// The steps a file goes through under these flags, in order.
std::vector<Step> planned_steps(const FormatFlags& flags);

// The steps a worker goes through for a file made at `sizes` sizes: each unsized step once, then
// each sized step once a size, the sizes in their order ("PNG 16, PNG 32, PDF 16, PDF 32").
std::vector<Step> sized_steps(const std::vector<Step>& steps, std::size_t sizes);

// Whether the step's output comes from Inkscape under these flags: an Inkscape format always, one
// made from the PDF when the run makes no PDF of its own.
bool made_by_inkscape(Step step, const FormatFlags& flags);
// Whether the step may start Inkscape whatever the flags: a format made by Inkscape or from its PDF.
bool may_start_inkscape(Step step);
// Whether a run under these flags may need Inkscape at all: every format but the copy may come
// from it (the renderer's for drawings it cannot fully draw).
bool may_need_inkscape(const FormatFlags& flags);
// Whether a run's workers start Inkscape ahead: some chosen output always comes from it. With only
// the renderer's formats, most runs never need it.
bool warms_up_inkscape(const FormatFlags& flags);

// "png,pdf,eps,ai" (with ", " as separator: "png, pdf, eps, ai"): the keys that may be chosen.
std::string format_keys(std::string_view separator);
// A comma-separated list of keys (the empty list: copies only); none at a key not in the table.
std::optional<FormatFlags> parse_formats(std::string_view list);

}  // namespace vopplet
