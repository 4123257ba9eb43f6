// SPDX-License-Identifier: MIT
// The time a run has left, as the window and the command line tell it while the run goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vopplet {

// How far a run had come at one moment.
struct PacePoint {
    std::int64_t elapsed_ms = 0;  // since the run began
    std::int64_t files = 0;       // done by then
    std::uint64_t bytes = 0;      // those files' input sizes together
};

// The time the rest of the run takes, from points of its progress, oldest first, beginning with
// the run's start ({0, 0, 0}) or wherever older ones were let go.
//
// The time up to the first file done is start-up (the workers, and Inkscape, which takes seconds
// before its first export) and prices nothing. Each later step's time is fitted to a cost per file
// (copying, Inkscape's export) and a cost per byte (the drawing itself), the recent files weighing
// most, and the files and bytes left are priced at those: a run of icons followed by large
// drawings gives the large ones' time once the first are done, not the icons'. The result is never
// above what the files left would take at the slowest pace seen since the start-up, counted in
// files or in bytes, whichever gives more.
//
// None until it means something (two files done, a fiftieth of them after the start-up, and two
// seconds gone), and once every file is done.
std::optional<std::int64_t> estimate_ms_left(const std::vector<PacePoint>& points, std::int64_t total_files,
                                             std::uint64_t total_bytes);

// The time left as it is told: under a minute in whole seconds up to the next 5 (a count of single
// seconds jumps about with every file), else in minutes, and from an hour in hours and minutes.
struct RoundedTime {
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;  // only under a minute
};
RoundedTime rounded_time_left(std::int64_t ms_left);

// "about 45 s left", "about 3 min left", "about 2 h 5 min left"
std::string time_left_text(std::int64_t ms_left);

// The progress points a run keeps: a point minutes older than the last weighs next to nothing, so
// past a few thousand the oldest quarter is let go.
void note_pace(std::vector<PacePoint>& points, PacePoint point);

}  // namespace vopplet
