// SPDX-License-Identifier: MIT
// The DXF: Inkscape's outlines of the drawing for cutting machines, in millimetres at its own size.
#include "filejob.h"

#include "dxfunits.h"
#include "inkscape.h"

#include <string>

namespace vopplet {

// Made once a file: a cutter cuts the drawing at its own size, whatever sizes the pictures get.
// Inkscape counts in the unit of the drawing's width, which the renderer reads.
StepOutcome make_dxf(FileJob& job)
{
    const OutputTarget target = job.target(Step::Dxf);
    refuse_if_input(target, job.svg);
    const double unit = job.drawing.get().width_unit_millimetres();
    if (!job.inkscape_dxf(target, unit))
        return job.inkscape_failure(Step::Dxf, "gagal (cek Inkscape?)");
    return job.done(Step::Dxf);
}

bool is_whole_dxf_file(std::FILE* file)
{
    std::string bytes;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, got);
    return !std::ferror(file) && is_whole_dxf(bytes);
}

}  // namespace vopplet
