// SPDX-License-Identifier: MIT
// The PDF: the renderer's vectors on a page of the drawing's size, its effects at print resolution.
#include "filejob.h"

#include "inkscape.h"

namespace vopplet {

// A drawing the renderer cannot fully draw gets its PDF from Inkscape, on the renderer's page;
// when Inkscape cannot make it, the renderer's, with a note saying what it lacks.
StepOutcome make_pdf(FileJob& job)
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
            note = job.instead_of_renderer(target, Step::Pdf,
                                           PageExport{0, 0, size.width * factor, size.height * factor});
            if (note.empty()) {
                job.fresh_pdf[job.size_index] = target.path();
                return job.done(Step::Pdf, job.drawn_by_inkscape());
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

}  // namespace vopplet
