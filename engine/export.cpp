// SPDX-License-Identifier: MIT
#include "export.h"

#include "fsutil.h"
#include "inkscape.h"
#include "references.h"
#include "render.h"

#include <new>
#include <stdexcept>
#include <optional>

namespace fs = std::filesystem;

namespace vopplet {

fs::path ensure_subdir(const fs::path& base, const std::string& name)
{
    const fs::path folder = base / path_from_utf8(name);
    std::error_code error;
    // Every step of every file asks; once the folder is there, base is too.
    if (fs::is_directory(folder, error))
        return folder;
    // One level each for base and name, never more: when the folder above base has gone (an input
    // folder moved or deleted during a run) it must not come back, full of outputs.
    // Made first and looked at after: other workers make the same folders at the same moment, and
    // a folder that appears between a look and the making is theirs, not something in the way.
    for (const fs::path& level : {base, folder}) {
        if (fs::is_directory(level, error))
            continue;
        fs::create_directory(level, error);
        if (!error || fs::is_directory(level))
            continue;
        if (fs::exists(fs::symlink_status(level)))
            throw FsError(std::make_error_code(std::errc::not_a_directory), folder);
        throw FsError(error, folder);
    }
    return folder;
}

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
    bool inkscape_to(const fs::path& target, std::string_view type)
    {
        if (!inkscape_refusal)
            inkscape_refusal = vopplet::inkscape_refusal(svg);
        if (*inkscape_refusal)
            throw std::runtime_error(**inkscape_refusal);
        return inkscape ? inkscape->export_file(svg, target, type, scale * base_dpi)
                        : inkscape_export(svg, target, type, scale * base_dpi);
    }

    fs::path target(Step step) const
    {
        return ensure_subdir(out_base, std::string(step_spec(step).folder)) / output_name(step, svg);
    }
    StepOutcome done(Step step) const { return succeeded(step, relative_output(step, svg)); }
};

// Replacing the input with its own output would lose it: a hard link left by cp -al, or a format
// folder that links back to the input folder, puts the input under the output's name.
void refuse_if_input(const fs::path& target, const fs::path& input)
{
    std::error_code error;
    if (fs::equivalent(target, input, error))
        throw std::runtime_error("refused to write over the input file itself: '" + shown_path(target) + "'");
}

StepOutcome svg_copy(FileJob& job)
{
    const fs::path target = job.target(Step::Svg);
    refuse_if_input(target, job.svg);
    copy_file_with_mode(job.svg, target);
    return job.done(Step::Svg);
}

StepOutcome png(FileJob& job)
{
    const fs::path target = job.target(Step::Png);
    refuse_if_input(target, job.svg);
    job.drawing.get().write_png(target, job.scale);
    return job.done(Step::Png);
}

StepOutcome pdf(FileJob& job)
{
    const fs::path target = job.target(Step::Pdf);
    refuse_if_input(target, job.svg);
    job.drawing.get().write_pdf(target, job.scale);
    job.fresh_pdf = target;
    return job.done(Step::Pdf);
}

StepOutcome eps(FileJob& job)
{
    const fs::path target = job.target(Step::Eps);
    refuse_if_input(target, job.svg);
    if (!job.inkscape_to(target, "eps"))
        return failed(Step::Eps, "gagal (cek Inkscape?)");
    return job.done(Step::Eps);
}

// The AI file is a PDF under another name: this call's own PDF when there is one, else Inkscape's.
// A PDF already lying in the folder under the output's stem is taken as it is.
StepOutcome ai(FileJob& job)
{
    const fs::path target = job.target(Step::Ai);
    refuse_if_input(target, job.svg);
    const fs::path base_pdf = target.parent_path() / path_from_utf8(output_stem(job.svg) + ".pdf");
    refuse_if_input(base_pdf, job.svg);

    std::error_code error;
    // A format folder that is a link leads out of the output tree, to files that may be anyone's:
    // through "AI Format" -> the input folder, the base PDF is the user's own PDF of the drawing.
    // One found there is still taken, but only a base PDF made here is removed.
    const bool found_outside =
        fs::is_symlink(fs::symlink_status(target.parent_path(), error)) && fs::exists(base_pdf, error);
    if (!fs::exists(base_pdf, error)) {
        if (job.fresh_pdf && fs::exists(*job.fresh_pdf, error)) {
            // A base PDF that survives is taken unchanged by the next run, so a half-copied one
            // must never appear under its name.
            copy_file_with_mode(*job.fresh_pdf, base_pdf);
        } else if (!job.inkscape_to(base_pdf, "pdf")) {
            return failed(Step::Ai, "gagal membuat PDF dasar");
        }
    }
    copy_file_with_mode(base_pdf, target);
    if (!found_outside)
        remove_existing_file(base_pdf);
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
        return failed(step, "out of memory");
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
    if (const std::optional<std::string> refusal = not_a_regular_file(svg_path)) {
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
