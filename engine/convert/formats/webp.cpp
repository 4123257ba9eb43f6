// SPDX-License-Identifier: MIT
// The WebP: the renderer's pixels at the step's size, transparency kept, through libwebp.
#include "filejob.h"

#include "webpwriter.h"

namespace vopplet {

// Lossy at the JPEG's quality, so that one quality serves both; a drawing the renderer cannot
// fully draw gets the renderer's WebP, with a note saying what it lacks.
StepOutcome make_webp(FileJob& job)
{
    const OutputTarget target = job.target(Step::Webp);
    refuse_if_input(target, job.svg);
    const Drawing& drawing = job.drawing.get();
    drawing.write_webp(target, job.size().size, job.choices.quality, job.choices.background);
    return job.done(Step::Webp, job.undrawn_note());
}

}  // namespace vopplet
