// SPDX-License-Identifier: MIT
// A run is its coordinator's (coordinator.h), with a pool of workers (workerpool.h) and its files'
// order and outcomes (runfiles.h).
#include "runner.h"

#include "coordinator.h"
#include "running.h"

#include <vector>

namespace fs = std::filesystem;

namespace vopplet {

std::string shortened_name(std::string_view name, std::size_t max_code_points)
{
    // Where each code point starts: cut anywhere else, a character would be left in pieces.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    if (starts.size() <= max_code_points)
        return std::string(name);
    if (max_code_points == 0)
        return {};
    const std::size_t kept = max_code_points - 1;
    const std::size_t head = (kept + 1) / 2;
    const std::size_t tail = kept - head;
    return std::string(name.substr(0, starts[head])) + "\u2026" +
           std::string(name.substr(tail == 0 ? name.size() : starts[starts.size() - tail]));
}

BatchRunner::BatchRunner(RunnerOptions options) : options_(std::move(options))
{
    ignore_broken_pipes();
    ignore_file_size_signal();
}

BatchRunner::~BatchRunner() = default;

RunSummary BatchRunner::run(const std::vector<fs::path>& files, const fs::path& out_base, const OutputChoices& choices,
                            const LineSink& log, const ProgressSink& progress, const LinesOutSink& lines_out)
{
    RunCoordinator run(options_, stop_requested_, files, out_base, choices, log, progress, lines_out);
    return run.go();
}

void BatchRunner::stop()
{
    stop_requested_ = true;
}

}  // namespace vopplet
