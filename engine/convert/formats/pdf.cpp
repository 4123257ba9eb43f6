// SPDX-License-Identifier: MIT
// The PDF: the renderer's vectors on a page of the drawing's size, its effects at print resolution.
#include "filejob.h"

#include "inkscape.h"

#include <cmath>
#include <cstdio>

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
            const double page_width = size.width * factor, page_height = size.height * factor;
            // Its effects as fine as the renderer's: print resolution on the size's page, or as
            // near it as a page-sized image in memory allows.
            const double effects = effects_factor(page_width, page_height, 1, pdf_effects_memory);
            const double effects_dpi = points_per_inch * effects * resolved.factor;
            note = job.instead_of_renderer(target, Step::Pdf,
                                           PageExport{0, 0, page_width, page_height, effects_dpi});
            if (note.empty()) {
                job.fresh_pdf[job.size_index] = target.path();
                std::string coarser;
                if (points_per_inch * effects < print_pixels_per_inch - 0.5) {
                    char text[100];
                    std::snprintf(text, sizeof text, " (effects at %.0f ppi: not enough memory for %.0f)",
                                  std::floor(points_per_inch * effects), print_pixels_per_inch);
                    coarser = text;
                }
                return job.done(Step::Pdf, job.drawn_by_inkscape() + coarser);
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
