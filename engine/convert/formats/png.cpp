// SPDX-License-Identifier: MIT
// The PNG: the renderer's pixels at the step's size, through the program's own PNG writer.
#include "filejob.h"

#include "inkscape.h"

#include <cstring>

namespace vopplet {

// A drawing the renderer cannot fully draw gets its PNG from Inkscape, at the renderer's size;
// when Inkscape cannot make it, the renderer's, with a note saying what it lacks.
StepOutcome make_png(FileJob& job)
{
    const OutputTarget target = job.target(Step::Png);
    refuse_if_input(target, job.svg);
    const Drawing& drawing = job.drawing.get();
    std::string note;
    if (!job.undrawn().parts.empty()) {
        const ResolvedSize pixels = resolve_size(job.size().size, drawing.size(), true);
        // A size the renderer refuses fails below, with its reason.
        if (pixels.refusal.empty()) {
            note = job.instead_of_renderer(target, Step::Png, PageExport{pixels.width, pixels.height});
            if (note.empty())
                return job.done(Step::Png, job.drawn_by_inkscape());
        }
    }
    drawing.write_png(target, job.size().size, job.choices.background);
    return job.done(Step::Png, note);
}

// From the signature to the IEND chunk.
bool is_whole_png(std::FILE* file)
{
    static constexpr char signature[] = "\x89PNG\r\n\x1a\n";
    static constexpr char end[] = "\0\0\0\0IEND\xae\x42\x60\x82";
    char head[8], tail[12];
    return std::fread(head, 1, sizeof head, file) == sizeof head && std::memcmp(head, signature, 8) == 0 &&
           std::fseek(file, -12, SEEK_END) == 0 && std::fread(tail, 1, sizeof tail, file) == sizeof tail &&
           std::memcmp(tail, end, 12) == 0;
}

}  // namespace vopplet
