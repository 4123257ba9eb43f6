// SPDX-License-Identifier: MIT
// The EPS: always Inkscape's.
#include "filejob.h"

namespace vopplet {

StepOutcome make_eps(FileJob& job)
{
    const OutputTarget target = job.target(Step::Eps);
    refuse_if_input(target, job.svg);
    if (!job.inkscape_to(target, Step::Eps))
        return job.inkscape_failure(Step::Eps, "gagal (cek Inkscape?)");
    return job.done(Step::Eps);
}

}  // namespace vopplet
