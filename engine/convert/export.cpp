// SPDX-License-Identifier: MIT
#include "export.h"

#include "filejob.h"
#include "files.h"
#include "fsutil.h"
#include "inkscape.h"

#include <new>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

StepOutcome attempt_step(Step step, FileJob& job)
{
    try {
        return step_spec(step).produce(job);
    } catch (const std::bad_alloc&) {
        return failed_for_memory(step, std::string(out_of_memory_reason));
    } catch (const std::exception& e) {
        return failed(step, e.what());
    }
}

StepOutcome run_step(PlannedOutput output, FileJob& job)
{
    job.size_index = output.size;
    StepOutcome outcome = with_left_behind(attempt_step(output.step, job), take_left_behind());
    outcome.size = output.size;
    return outcome;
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

bool export_file(const fs::path& svg_path, const fs::path& out_base, const OutputChoices& choices,
                 const OutcomeSink& sink, InkscapeExporter* inkscape, const fs::path& subfolder,
                 const std::function<bool()>& hand_off)
{
    const std::vector<PlannedOutput> outputs = choices.planned();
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
        for (const PlannedOutput& output : outputs) {
            StepOutcome outcome = failed(output.step, *refusal);
            outcome.size = output.size;
            sink(outcome);
        }
        return true;
    }
    // One parse of the drawing serves every size.
    FileJob job{svg_path, out_base, subfolder, chosen, choices, 0, LazyDrawing(svg_path),
                std::vector<std::optional<fs::path>>(choices.sizes.size()), inkscape};
    if (hand_off) {
        // A file that cannot be read for the question is left to its steps, which say why.
        bool needs_inkscape = false;
        try {
            needs_inkscape = job.renderer_steps_need_inkscape();
        } catch (const std::exception&) {
        }
        if (needs_inkscape && hand_off())
            return false;
    }
    for (const PlannedOutput& output : outputs) {
        const StepOutcome outcome = run_step(output, job);
        if (choices.formats[Step::Zip])
            job.note_for_zip(output.step, outcome);
        sink(outcome);
    }
    return true;
}

void export_svg(const fs::path& svg_path, const fs::path& out_base, const OutputChoices& choices, const LineSink& log)
{
    export_file(svg_path, out_base, choices, [&](const StepOutcome& outcome) { log(status_line(outcome)); });
}

}  // namespace vopplet
