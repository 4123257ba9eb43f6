// SPDX-License-Identifier: MIT
#include "export.h"

#include "files.h"
#include "fsutil.h"
#include "inkscape.h"
#include "references.h"
#include "render.h"

#include <cerrno>
#include <cstring>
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
    int scale;
    LazyDrawing drawing;
    std::optional<fs::path> fresh_pdf;  // this call's PDF, for the AI step
    InkscapeExporter* inkscape;
    std::optional<std::optional<std::string>> inkscape_refusal{};  // looked for once, by the first Inkscape step

    // Inkscape reads what librsvg refuses: a drawing that names a file outside its folder never reaches it.
    bool inkscape_to(const OutputTarget& target, std::string_view type)
    {
        if (!inkscape_refusal)
            inkscape_refusal = vopplet::inkscape_refusal(svg);
        if (*inkscape_refusal)
            throw std::runtime_error(**inkscape_refusal);
        return inkscape ? inkscape->export_file(svg, target, type, scale * base_dpi)
                        : inkscape_export(svg, target, type, scale * base_dpi);
    }

    // A crash of Inkscape counts as one for memory: under the worker's limit it is how Inkscape
    // runs out. The line stays the fixed one for a failed export.
    StepOutcome inkscape_failure(Step step, std::string reason) const
    {
        if (!inkscape || inkscape->last_crash().empty())
            return failed(step, std::move(reason));
        return failed_for_memory(step, std::move(reason));
    }

    OutputTarget target(Step step) const
    {
        return OutputTarget(output_folder(out_base, std::string(step_spec(step).folder)), output_name(step, svg));
    }
    StepOutcome done(Step step) const { return succeeded(step, relative_output(step, svg)); }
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

StepOutcome png(FileJob& job)
{
    const OutputTarget target = job.target(Step::Png);
    refuse_if_input(target, job.svg);
    job.drawing.get().write_png(target, job.scale);
    return job.done(Step::Png);
}

StepOutcome pdf(FileJob& job)
{
    const OutputTarget target = job.target(Step::Pdf);
    refuse_if_input(target, job.svg);
    const std::string note = job.drawing.get().write_pdf(target, job.scale);
    job.fresh_pdf = target.path();
    // Said on the line itself: a PDF whose effects are coarser than print is never a silent one.
    if (!note.empty())
        return succeeded(Step::Pdf, relative_output(Step::Pdf, job.svg) + " (" + note + ")");
    return job.done(Step::Pdf);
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
    const OutputTarget base_pdf = target.sibling(path_from_utf8(output_stem(job.svg) + ".pdf"));
    refuse_if_input(base_pdf, job.svg);

    std::error_code error;
    if (fs::exists(fs::symlink_status(base_pdf.path(), error))) {
        check_base_pdf(base_pdf.path(), job.svg.parent_path());
        copy_file_with_mode(base_pdf.path(), target);
        remove_existing_file(base_pdf.path());
    } else if (job.fresh_pdf && fs::exists(*job.fresh_pdf, error)) {
        copy_file_with_mode(*job.fresh_pdf, target);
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

}  // namespace

void export_file(const fs::path& svg_path, const fs::path& out_base, const FormatFlags& fmt_flags, int scale,
                 const OutcomeSink& sink, InkscapeExporter* inkscape)
{
    const std::vector<Step> steps = planned_steps(fmt_flags);
    // FIFOs, sockets and devices are never opened: a FIFO blocks its reader for good, and a link
    // to /dev/zero would be copied until the disk is full.
    std::optional<std::string> refusal = not_a_regular_file(svg_path);
    if (!refusal)
        refusal = link_leading_outside(svg_path, svg_path.parent_path());
    if (refusal) {
        for (Step step : steps)
            sink(failed(step, *refusal));
        return;
    }
    FileJob job{svg_path, out_base, scale, LazyDrawing(svg_path), std::nullopt, inkscape};
    for (Step step : steps)
        sink(run_step(step, job));
}

void export_svg(const fs::path& svg_path, const fs::path& out_base, const FormatFlags& fmt_flags, const LineSink& log,
                int scale)
{
    export_file(svg_path, out_base, fmt_flags, scale, [&](const StepOutcome& outcome) { log(status_line(outcome)); });
}

}  // namespace vopplet
