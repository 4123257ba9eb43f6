// SPDX-License-Identifier: MIT
// The SVG copy: the drawing's own bytes and mode, under its own name.
#include "filejob.h"

#include "fsutil.h"

namespace vopplet {

StepOutcome make_svg_copy(FileJob& job)
{
    const OutputTarget target = job.target(Step::Svg);
    refuse_if_input(target, job.svg);
    copy_file_with_mode(job.svg, target);
    return job.done(Step::Svg);
}

}  // namespace vopplet
