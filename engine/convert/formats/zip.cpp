// SPDX-License-Identifier: MIT
// The zip: every output the drawing got in this run, under the formats' folder names, for shops
// and marketplaces that take one file per design.
#include "filejob.h"

#include "zipwriter.h"

#include <stdexcept>

namespace vopplet {

// What failed is named in the line's note, so that a zip short of an output is never a plain ✓.
StepOutcome make_zip(FileJob& job)
{
    const OutputTarget target = job.target(Step::Zip);
    refuse_if_input(target, job.svg);
    write_zip(target, job.zip_members);
    std::string note;
    for (const std::string& missing : job.zip_missing)
        note += (note.empty() ? " (without " : ", ") + missing;
    if (!note.empty())
        note += ": not made)";
    return job.done(Step::Zip, note);
}

}  // namespace vopplet
