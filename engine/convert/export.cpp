// SPDX-License-Identifier: MIT
#include "export.h"

#include "drawingbytes.h"
#include "files.h"
#include "heldinput.h"
#include "fsutil.h"
#include "inkscape.h"
#include "references.h"
#include "render.h"
#include "undrawn.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>
#include <new>
#include <stdexcept>
#include <optional>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

// Parses the input once for both PNG and PDF; a parse failure is every renderer step's failure.
class LazyDrawing {
public:
    explicit LazyDrawing(const fs::path& svg) : svg_(svg) {}
    const Drawing& get()
    {
        if (failure_)
            throw RenderError(*failure_);
        if (!drawing_) {
            try {
                if (std::optional<std::string> refusal = renderer_refusal(svg_)) {
                    failure_ = std::move(refusal);
                    throw RenderError(*failure_);
                }
                drawing_.emplace(svg_);
            } catch (const std::bad_alloc&) {
                // Not kept: each step reports its own lack of memory, as an out-of-memory failure.
                throw;
            } catch (const std::exception& e) {
                failure_ = e.what();
                throw;
            }
        }
        return *drawing_;
    }

private:
    fs::path svg_;
    std::optional<Drawing> drawing_;
    std::optional<std::string> failure_;
};

// What the steps of one file share.
struct FileJob {
    const fs::path& svg;
    const fs::path& out_base;
    const fs::path& subfolder;
    const fs::path& chosen;  // the folder the run is over: the drawing's own, or above it by subfolder
    const SizeList& sizes;
    std::size_t size_index = 0;  // the size of the step under way
    LazyDrawing drawing;
    std::vector<std::optional<fs::path>> fresh_pdf;  // this call's PDF at each size, for the AI step
    InkscapeExporter* inkscape;
    std::optional<std::optional<std::string>> inkscape_refusal{};  // looked for once, by the first Inkscape step

    const NamedSize& size() const { return sizes[size_index]; }

    // Inkscape's resolution for the step's size. A scale needs nothing of the drawing, so Inkscape
    // still gets drawings librsvg cannot read; any other size follows the drawing's own size.
    double inkscape_dpi()
    {
        const Size& wanted = size().size;
        if (wanted.kind() == Size::Kind::Scale)
            return wanted.value() * base_dpi;
        const ResolvedSize resolved = resolve_size(wanted, drawing.get().size(), false);
        if (!resolved.refusal.empty())
            throw RenderError(resolved.refusal);
        return resolved.factor * base_dpi;
    }

    // Inkscape reads what librsvg refuses: a drawing that names a file outside its folder never reaches it.
    bool inkscape_to(const OutputTarget& target, std::string_view type)
    {
        if (const std::optional<std::string>& refusal = scanned_for_inkscape())
            throw std::runtime_error(*refusal);
        const double dpi = inkscape_dpi();
        const std::function<void()> check = still_scanned();
        return inkscape ? inkscape->export_file(handed(), target, type, dpi, nullptr, check)
                        : inkscape_export(handed(), target, type, dpi, inkscape_wait_limit, check);
    }

    // The drawing read once, held open, for every Inkscape step of the file, and scanned from those
    // very bytes: Inkscape is handed the file they came from (HeldInput), never its name again.
    // A drawing this process cannot open itself (a path past the system's length limit) is scanned
    // and handed over by its path, as before: Inkscape, in the same sandbox, fares no better with it.
    const std::optional<std::string>& scanned_for_inkscape()
    {
        if (!inkscape_refusal) {
            try {
                held = std::make_unique<HeldInput>(svg, max_drawing_bytes);
            } catch (const std::system_error&) {
                held.reset();
            }
            inkscape_refusal = held ? vopplet::inkscape_refusal(svg, held->bytes()) : vopplet::inkscape_refusal(svg);
        }
        return *inkscape_refusal;
    }

    fs::path handed() const { return held ? held->handed_path() : svg; }

    // Asked before Inkscape starts and before its output is used: a drawing renamed over the one
    // scanned, or written to since, fails the step instead of passing unscanned.
    std::function<void()> still_scanned() const
    {
        return [this] {
            if (held && !held->unchanged())
                throw std::runtime_error("the drawing was replaced or changed after it was checked, so Inkscape's "
                                         "export of it is not used: '" + shown_path(svg) + "'");
        };
    }

    // What the renderer would leave out of the drawing, looked for once, when it is first loaded for
    // PNG or PDF. A file that cannot be read is left to the renderer, which says why.
    const UndrawnScan& undrawn()
    {
        if (!undrawn_scan) {
            undrawn_scan.emplace();
            bool not_regular = false;
            UniqueFile file(open_regular_file(svg, not_regular));
            std::string read;
            char buffer[65536];
            for (std::size_t got; file && (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
                read.append(buffer, got);
            if (file && !std::ferror(file.get()))
                *undrawn_scan = scan_for_undrawn(read);
        }
        return *undrawn_scan;
    }

    // Makes a PNG or PDF of a drawing the renderer cannot fully draw with Inkscape instead. Empty
    // when it did; otherwise the note for the renderer's output made in its place, which says what
    // is missing and why Inkscape did not make it. Inkscape is not tried again for the file once it
    // failed: one that hung has already cost its wait limit.
    std::string instead_of_renderer(const OutputTarget& target, std::string_view type, const PageExport& page)
    {
        const std::string missing = " (" + undrawn_list(undrawn_scan->parts) + " not drawn: ";
        if (const std::optional<std::string>& refusal = scanned_for_inkscape())
            return missing + "kept from Inkscape, as it " + *refusal + ")";
        if (!undrawn_scan->own_page)
            return missing + "it sets no page size of its own, which Inkscape would frame differently)";
        InkscapeExporter* exporter = inkscape;
        if (!exporter) {
            if (!own_inkscape)
                own_inkscape = std::make_unique<InkscapeExporter>(find_inkscape(), false);
            exporter = own_inkscape.get();
        }
        if (!exporter->found())
            return missing + "install Inkscape)";
        if (!inkscape_failed) {
            try {
                inkscape_failed =
                    !exporter->export_file(handed(), target, type, inkscape_dpi(), &page, still_scanned());
            } catch (const InkscapeStartError&) {
                inkscape_failed = true;
            }
        }
        return inkscape_failed ? missing + "Inkscape failed)" : std::string();
    }

    // A crash of Inkscape counts as one for memory: under the worker's limit it is how Inkscape
    // runs out. The line stays the fixed one for a failed export.
    StepOutcome inkscape_failure(Step step, std::string reason) const
    {
        if (!inkscape || inkscape->last_crash().empty())
            return failed(step, std::move(reason));
        return failed_for_memory(step, std::move(reason));
    }

    // The step's output: the copy has the input's name, the others the size's suffix.
    std::string_view suffix(Step step) const { return step == Step::Svg ? std::string_view() : size().suffix; }
    OutputTarget target(Step step) const
    {
        return OutputTarget(output_folder(out_base, std::string(step_spec(step).folder), subfolder),
                            output_name(step, svg, suffix(step)));
    }
    StepOutcome done(Step step, const std::string& note = {}) const
    {
        return succeeded(step, relative_output(step, svg, suffix(step), host_platform(), subfolder) + note);
    }

    std::optional<UndrawnScan> undrawn_scan{};
    std::unique_ptr<HeldInput> held{};  // the drawing as scanned for Inkscape
    bool inkscape_failed = false;
    std::unique_ptr<InkscapeExporter> own_inkscape{};  // when no worker's Inkscape is given
};

// Replacing the input with its own output would lose it: a hard link left by cp -al, or a format
// folder that links back to the input folder, puts the input under the output's name.
void refuse_if_input(const OutputTarget& target, const fs::path& input)
{
    std::error_code error;
    if (fs::equivalent(target.path(), input, error))
        throw std::runtime_error("refused to write over the input file itself: '" + shown_path(target.path()) + "'");
}

StepOutcome svg_copy(FileJob& job)
{
    const OutputTarget target = job.target(Step::Svg);
    refuse_if_input(target, job.svg);
    copy_file_with_mode(job.svg, target);
    return job.done(Step::Svg);
}

// A drawing the renderer cannot fully draw gets its PNG and PDF from Inkscape, at the renderer's
// size; when Inkscape cannot make them, the renderer's, with a note saying what they lack.
StepOutcome png(FileJob& job)
{
    const OutputTarget target = job.target(Step::Png);
    refuse_if_input(target, job.svg);
    const Drawing& drawing = job.drawing.get();
    std::string note;
    if (!job.undrawn().parts.empty()) {
        const ResolvedSize pixels = resolve_size(job.size().size, drawing.size(), true);
        // A size the renderer refuses fails below, with its reason.
        if (pixels.refusal.empty()) {
            note = job.instead_of_renderer(target, "png", PageExport{pixels.width, pixels.height});
            if (note.empty())
                return job.done(Step::Png);
        }
    }
    drawing.write_png(target, job.size().size);
    return job.done(Step::Png, note);
}

StepOutcome pdf(FileJob& job)
{
    const OutputTarget target = job.target(Step::Pdf);
    refuse_if_input(target, job.svg);
    const Drawing& drawing = job.drawing.get();
    std::string note;
    if (!job.undrawn().parts.empty()) {
        // The renderer's limit holds for Inkscape's PDF too, whose effects are rasterised as large.
        const ResolvedSize resolved = resolve_size(job.size().size, drawing.size(), false);
        if (resolved.refusal.empty()) {
            const DrawingSize size = drawing.size();
            const double factor = points_per_pixel * resolved.factor;
            note = job.instead_of_renderer(target, "pdf", PageExport{0, 0, size.width * factor, size.height * factor});
            if (note.empty()) {
                job.fresh_pdf[job.size_index] = target.path();
                return job.done(Step::Pdf);
            }
        }
    }
    // Said on the line itself: a PDF whose effects are coarser than print is never a silent one.
    const std::string effects = drawing.write_pdf(target, job.size().size);
    job.fresh_pdf[job.size_index] = target.path();
    if (!effects.empty())
        note += " (" + effects + ")";
    return job.done(Step::Pdf, note);
}

StepOutcome eps(FileJob& job)
{
    const OutputTarget target = job.target(Step::Eps);
    refuse_if_input(target, job.svg);
    if (!job.inkscape_to(target, "eps"))
        return job.inkscape_failure(Step::Eps, "gagal (cek Inkscape?)");
    return job.done(Step::Eps);
}

// Whether a file is a whole PDF: its header at the start and the %%EOF trailer at the end. A text
// file or a PDF cut short by a full disk is not one, whatever its name says.
bool is_whole_pdf(std::FILE* file)
{
    char header[5] = {};
    return std::fread(header, 1, sizeof header, file) == sizeof header && std::memcmp(header, "%PDF-", 5) == 0 &&
           ends_with_eof_trailer(file);
}

// A base PDF the user left in the AI folder under the output's stem is taken as it is, as long as it
// is a whole PDF inside the chosen folder.
void check_base_pdf(const fs::path& base_pdf, const fs::path& input_folder)
{
    if (const std::optional<std::string> refusal = not_a_regular_file(base_pdf))
        throw std::runtime_error(*refusal);
    if (const std::optional<std::string> refusal = link_leading_outside(base_pdf, input_folder))
        throw std::runtime_error(*refusal);
    bool not_regular = false;
    UniqueFile file(open_regular_file(base_pdf, not_regular));
    if (not_regular)
        throw std::runtime_error("not a regular file, so it is not read: '" + shown_path(base_pdf) + "'");
    if (!file)
        throw_errno(errno, base_pdf);
    if (!is_whole_pdf(file.get()))
        throw std::runtime_error("'" + shown_path(base_pdf) +
                                 "' is not a whole PDF (no %PDF- header or no %%EOF trailer), so it is not used");
}

// The AI file is a PDF under another name: a PDF the user put in the folder under the output's stem
// when there is one, else this call's own PDF, else Inkscape's. The program's own PDF never lies
// there under that name, even for a moment: Inkscape writes it under a temporary name that becomes
// the AI file, so a base PDF found there is always the user's.
StepOutcome ai(FileJob& job)
{
    const OutputTarget target = job.target(Step::Ai);
    refuse_if_input(target, job.svg);
    const OutputTarget base_pdf = target.sibling(path_from_utf8(output_stem(job.svg) + job.size().suffix + ".pdf"));
    refuse_if_input(base_pdf, job.svg);

    std::error_code error;
    if (fs::exists(fs::symlink_status(base_pdf.path(), error))) {
        check_base_pdf(base_pdf.path(), job.chosen);
        copy_file_with_mode(base_pdf.path(), target);
        remove_existing_file(base_pdf.path());
    } else if (const std::optional<fs::path>& fresh = job.fresh_pdf[job.size_index]; fresh && fs::exists(*fresh, error)) {
        copy_file_with_mode(*fresh, target);
    } else if (!job.inkscape_to(target, "pdf")) {
        return job.inkscape_failure(Step::Ai, "gagal membuat PDF dasar");
    }
    return job.done(Step::Ai);
}

StepOutcome attempt_step(Step step, FileJob& job)
{
    try {
        switch (step) {
        case Step::Svg: return svg_copy(job);
        case Step::Png: return png(job);
        case Step::Pdf: return pdf(job);
        case Step::Eps: return eps(job);
        case Step::Ai: return ai(job);
        }
        return failed(step, "unknown step");
    } catch (const std::bad_alloc&) {
        return failed_for_memory(step, std::string(out_of_memory_reason));
    } catch (const std::exception& e) {
        return failed(step, e.what());
    }
}

StepOutcome run_step(Step step, FileJob& job)
{
    StepOutcome outcome = attempt_step(step, job);
    return with_left_behind(std::move(outcome), take_left_behind());
}

// Why a drawing of a subfolder is not read: a level of its folder, from the chosen folder down, is
// no longer there or is no longer a real folder. The listing saw real folders; what has changed
// since is the user's doing during the run, and no link put in a folder's place is followed.
std::optional<std::string> subfolder_refusal(const fs::path& chosen, const fs::path& subfolder)
{
    fs::path level = chosen;
    for (const fs::path& part : subfolder) {
        level /= part;
        if (is_real_folder(level))
            continue;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(level, error);
        if (!fs::exists(status))
            return "its folder is no longer there (moved or removed during the run): '" + shown_path(level) + "'";
        if (fs::is_symlink(status))
            return "its folder '" + shown_path(level) + "' is now a link, and links to folders are not followed";
        return "its folder '" + shown_path(level) + "' is no longer a folder";
    }
    return std::nullopt;
}

}  // namespace

void export_file(const fs::path& svg_path, const fs::path& out_base, const FormatFlags& fmt_flags,
                 const SizeList& sizes, const OutcomeSink& sink, InkscapeExporter* inkscape, const fs::path& subfolder)
{
    const std::vector<Step> steps = sized_steps(planned_steps(fmt_flags), sizes.size());
    // The chosen folder: the drawing's own, subfolder's levels up.
    fs::path chosen = svg_path.parent_path();
    for (auto part = subfolder.begin(); part != subfolder.end(); ++part)
        chosen = chosen.parent_path();
    std::optional<std::string> refusal = subfolder_refusal(chosen, subfolder);
    // FIFOs, sockets and devices are never opened: a FIFO blocks its reader for good, and a link
    // to /dev/zero would be copied until the disk is full.
    if (!refusal)
        refusal = not_a_regular_file(svg_path);
    if (!refusal)
        refusal = link_leading_outside(svg_path, chosen);
    if (refusal) {
        for (Step step : steps)
            sink(failed(step, *refusal));
        return;
    }
    // One parse of the drawing serves every size. A format's steps come once a size, one after the
    // other, so a step like the one before is at the next size.
    FileJob job{svg_path, out_base, subfolder, chosen, sizes, 0, LazyDrawing(svg_path),
                std::vector<std::optional<fs::path>>(sizes.size()), inkscape};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        job.size_index = i > 0 && steps[i] == steps[i - 1] ? job.size_index + 1 : 0;
        sink(run_step(steps[i], job));
    }
}

void export_svg(const fs::path& svg_path, const fs::path& out_base, const FormatFlags& fmt_flags, const LineSink& log,
                const SizeList& sizes)
{
    export_file(svg_path, out_base, fmt_flags, sizes, [&](const StepOutcome& outcome) { log(status_line(outcome)); });
}

}  // namespace vopplet
