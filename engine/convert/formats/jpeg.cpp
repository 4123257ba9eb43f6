// SPDX-License-Identifier: MIT
// The JPEG: the renderer's pixels at the step's size, laid on the background, through libjpeg-turbo.
#include "filejob.h"

namespace vopplet {

// JPEG has no transparency and Inkscape no JPEG of its own: a drawing the renderer cannot fully
// draw gets the renderer's JPEG, with a note saying what it lacks.
StepOutcome make_jpeg(FileJob& job)
{
    const OutputTarget target = job.target(Step::Jpg);
    refuse_if_input(target, job.svg);
    const Drawing& drawing = job.drawing.get();
    drawing.write_jpeg(target, job.size().size, job.choices.quality, job.choices.background.value_or(Rgb{}));
    return job.done(Step::Jpg, job.undrawn_note());
}

}  // namespace vopplet
