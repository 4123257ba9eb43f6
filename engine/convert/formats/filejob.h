// SPDX-License-Identifier: MIT
// What the steps of one file share while a worker makes its outputs: the drawing, parsed once for
// every renderer step and size, the step's size and target, the PDF each size got, and Inkscape.
#pragma once

#include "choices.h"
#include "formats.h"
#include "outcome.h"
#include "render.h"
#include "undrawn.h"
#include "zipwriter.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

class HeldInput;

class InkscapeExporter;
struct PageExport;

// Parses the input once for both PNG and PDF; a parse failure is every renderer step's failure.
class LazyDrawing {
public:
    explicit LazyDrawing(const std::filesystem::path& svg) : svg_(svg) {}
    const Drawing& get();

private:
    std::filesystem::path svg_;
    std::optional<Drawing> drawing_;
    std::optional<std::string> failure_;
};

struct FileJob {
    const std::filesystem::path& svg;
    const std::filesystem::path& out_base;
    const std::filesystem::path& subfolder;
    const std::filesystem::path& chosen;  // the folder the run is over: the drawing's own, or above it by subfolder
    const OutputChoices& choices;  // the run's, as the request gave them: the file's sizes and every option
    std::size_t size_index = 0;  // the size of the step under way
    LazyDrawing drawing;
    std::vector<std::optional<std::filesystem::path>> fresh_pdf;  // this call's PDF at each size, for the AI step
    InkscapeExporter* inkscape;
    std::optional<std::optional<std::string>> inkscape_refusal{};  // looked for once, by the first Inkscape step

    ~FileJob();  // where InkscapeExporter is whole

    const NamedSize& size() const { return choices.sizes[size_index]; }

    // Inkscape's resolution for the step's size. A scale needs nothing of the drawing, so Inkscape
    // still gets drawings librsvg cannot read; any other size follows the drawing's own size.
    double inkscape_dpi();

    // Inkscape reads what librsvg refuses: a drawing that names a file outside its folder never reaches it.
    bool inkscape_to(const OutputTarget& target, Step type);

    // Whether only Inkscape can make this file's PNG or PDF: the renderer would leave something out,
    // the drawing sets its own page, and nothing it refers to keeps it from Inkscape.
    bool renderer_steps_need_inkscape();

    // What the renderer would leave out of the drawing, looked for once, when it is first loaded for
    // PNG or PDF. A file that cannot be read is left to the renderer, which says why.
    const UndrawnScan& undrawn();

    // Makes a PNG or PDF of a drawing the renderer cannot fully draw with Inkscape instead. Empty
    // when it did; otherwise the note for the renderer's output made in its place, which says what
    // is missing and why Inkscape did not make it. Inkscape is not tried again for the file once it
    // failed: one that hung has already cost its wait limit.
    std::string instead_of_renderer(const OutputTarget& target, Step type, const PageExport& page);

    // A crash of Inkscape counts as one for memory: under the worker's limit it is how Inkscape
    // runs out. The line stays the fixed one for a failed export.
    StepOutcome inkscape_failure(Step step, std::string reason) const;

    // The note of a PNG or PDF Inkscape made in the renderer's place: its look is Inkscape's.
    std::string drawn_by_inkscape() const { return " (drawn by Inkscape: " + undrawn_list(undrawn_scan->parts) + ")"; }

    // The step's output: an unsized one has the input's name, the others the size's suffix.
    std::string_view suffix(Step step) const;
    OutputTarget target(Step step) const;
    StepOutcome done(Step step, const std::string& note = {}) const;

    // A DXF through the worker's Inkscape, or one of this job's own (InkscapeExporter::export_dxf),
    // once the drawing's references are checked as for every Inkscape step.
    bool inkscape_dxf(const OutputTarget& target, double millimetres_per_unit);

    // For outputs only the renderer makes: " (... not drawn)" when it cannot fully draw the drawing.
    std::string undrawn_note();

    // The outputs made so far, for the zip, under their names inside it ("PNG Format/logo@2x.png"),
    // and those that failed, named the same way.
    void note_for_zip(Step step, const StepOutcome& outcome);
    std::vector<ZipMember> zip_members{};
    std::vector<std::string> zip_missing{};

    std::optional<UndrawnScan> undrawn_scan{};
    std::shared_ptr<HeldInput> held{};  // the drawing as scanned for Inkscape
    const std::optional<std::string>& scanned_for_inkscape();
    std::filesystem::path handed() const;
    std::function<void()> still_scanned() const;
    bool inkscape_failed = false;
    std::unique_ptr<InkscapeExporter> own_inkscape{};  // when no worker's Inkscape is given
};

// Replacing the input with its own output would lose it: a hard link left by cp -al, or a format
// folder that links back to the input folder, puts the input under the output's name.
void refuse_if_input(const OutputTarget& target, const std::filesystem::path& input);

}  // namespace vopplet
