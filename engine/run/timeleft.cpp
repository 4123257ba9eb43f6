// SPDX-License-Identifier: MIT
#include "timeleft.h"

#include <algorithm>
#include <cmath>

namespace vopplet {

std::optional<std::int64_t> estimate_ms_left(const std::vector<PacePoint>& points, std::int64_t total_files,
                                             std::uint64_t total_bytes)
{
    // Under two seconds, or before a fiftieth of the files is done after the start-up, the pace is
    // the workers' own start-up still: each worker's first file is slower, and their lines come out
    // in bursts behind the slowest.
    constexpr std::int64_t too_early_ms = 2000;
    constexpr std::int64_t few_files = 2;
    const std::int64_t settled_files = std::max<std::int64_t>(1, total_files / 50);
    // Files done this long before the last weigh a third as much as the last: recent enough to
    // follow a change of kind of drawing within a few dozen seconds, long enough to smooth over the
    // bursts of files whose lines come out together.
    constexpr double recent_ms = 30000;
    const auto start_up = std::find_if(points.begin(), points.end(), [](const PacePoint& p) { return p.files > 0; });
    if (start_up == points.end())
        return std::nullopt;
    const PacePoint& first = *start_up;
    const PacePoint& last = points.back();
    if (last.files < few_files || last.files - first.files < settled_files || last.files >= total_files ||
        last.elapsed_ms < too_early_ms)
        return std::nullopt;

    // Weighted least squares of each step's time over its files and bytes: time = a files + b bytes;
    // beside it the slowest pace from the start-up's end to each point.
    double nn = 0, nb = 0, bb = 0, nt = 0, bt = 0;
    double slowest_per_file = 0, slowest_per_byte = 0;
    for (auto point = start_up + 1; point != points.end(); ++point) {
        const PacePoint& before = *(point - 1);
        const double files = static_cast<double>(point->files - before.files);
        const double bytes = static_cast<double>(point->bytes) - static_cast<double>(before.bytes);
        const double ms = static_cast<double>(point->elapsed_ms - before.elapsed_ms);
        const double weight = std::exp(-static_cast<double>(last.elapsed_ms - point->elapsed_ms) / recent_ms);
        nn += weight * files * files;
        nb += weight * files * bytes;
        bb += weight * bytes * bytes;
        nt += weight * files * ms;
        bt += weight * bytes * ms;
        const double since_ms = static_cast<double>(point->elapsed_ms - first.elapsed_ms);
        if (point->files > first.files)
            slowest_per_file = std::max(slowest_per_file, since_ms / static_cast<double>(point->files - first.files));
        if (point->bytes > first.bytes)
            slowest_per_byte =
                std::max(slowest_per_byte, since_ms / (static_cast<double>(point->bytes) - static_cast<double>(first.bytes)));
    }
    double per_file = 0;
    double per_byte = 0;
    const double determinant = nn * bb - nb * nb;
    // Files all of one size cannot tell a file's cost from its bytes': then the bytes carry it all,
    // so that larger drawings to come count as larger rather than as more of the same.
    if (nn > 0 && bb > 0 && determinant > 1e-3 * nn * bb) {
        per_file = (nt * bb - bt * nb) / determinant;
        per_byte = (bt * nn - nt * nb) / determinant;
        // Neither cost is below nothing; a negative one is noise, and the other is fitted alone.
        if (per_file < 0) {
            per_file = 0;
            per_byte = bt / bb;
        } else if (per_byte < 0) {
            per_byte = 0;
            per_file = nt / nn;
        }
    } else if (bb > 0) {
        per_byte = bt / bb;
    } else if (nn > 0) {
        per_file = nt / nn;
    }
    const double files_left = static_cast<double>(total_files - last.files);
    const double bytes_left = total_bytes > last.bytes ? static_cast<double>(total_bytes - last.bytes) : 0.0;
    const double bound = std::max(slowest_per_file * files_left, slowest_per_byte * bytes_left);
    const double left = std::clamp(per_file * files_left + per_byte * bytes_left, 0.0, bound);
    return static_cast<std::int64_t>(std::llround(left));
}

RoundedTime rounded_time_left(std::int64_t ms_left)
{
    const std::int64_t seconds = (std::max<std::int64_t>(ms_left, 0) + 999) / 1000;
    if (seconds < 60)
        return {0, 0, std::max<std::int64_t>(5, (seconds + 4) / 5 * 5)};
    const std::int64_t minutes = (seconds + 30) / 60;
    return {minutes / 60, minutes % 60, 0};
}

std::string time_left_text(std::int64_t ms_left)
{
    const RoundedTime left = rounded_time_left(ms_left);
    if (left.hours == 0 && left.minutes == 0)
        return "about " + std::to_string(left.seconds) + " s left";
    if (left.hours == 0)
        return "about " + std::to_string(left.minutes) + " min left";
    return "about " + std::to_string(left.hours) + " h " + std::to_string(left.minutes) + " min left";
}

void note_pace(std::vector<PacePoint>& points, PacePoint point)
{
    constexpr std::size_t kept = 4096;
    if (!points.empty() && points.back().files == point.files)
        return;
    if (points.size() == kept)
        points.erase(points.begin(), points.begin() + kept / 4);
    points.push_back(point);
}

}  // namespace vopplet
