// SPDX-License-Identifier: MIT
// One batch over a folder's files, converted by worker processes in parallel and reported in the
// order of the file list, as if one file had been done after the other.
#pragma once

#include "listing.h"  // plan_run: what a run over a folder takes
#include "orderedlog.h"
#include "outcome.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

// One file may take this long, all its steps together, before its worker is killed. Inkscape's own
// wait is shorter, so an EPS that hangs is reported as Inkscape's failure first.
inline constexpr std::chrono::minutes file_time_limit{15};

// A drawing only Inkscape can fully draw, handed off by its worker, waits this long while every
// worker that keeps an Inkscape is busy, before another worker starts one for it: about what
// starting Inkscape takes, so that waiting never costs much more than a start would, and drawings
// that Inkscape makes in a moment share one.
inline constexpr std::chrono::milliseconds hand_off_patience{1000};

// Address space of one worker. A drawing needing more fails instead of sending the machine into
// swap; the largest image the renderer allows (32767 px a side) needs 4 GiB by itself.
inline constexpr std::uint64_t worker_memory_limit = std::uint64_t{6} << 30;

// The address-space caps of a run's workers (and of the Inkscape each starts, which runs under its
// worker's). Together the shared caps stay within the machine's memory less a margin for the
// system and the user's other programs, never below a floor that Inkscape and an ordinary drawing
// need; a file that fails for memory under a shared cap is redone alone, under the alone cap.
struct MemoryCaps {
    std::uint64_t shared = 0;  // each worker's, while several run (0: no limit)
    std::uint64_t alone = 0;   // the one worker's that redoes files alone
};
inline constexpr std::uint64_t worker_memory_floor = std::uint64_t{1} << 30;
// What is kept back from the machine's memory: an eighth, at least 1 GiB.
std::uint64_t memory_margin(std::uint64_t physical);
// shared: min(full_limit, (physical less the margin) / workers), alone: min(full_limit, physical
// less the margin), each at least worker_memory_floor (but never above full_limit). Without a
// full limit (0) there are none; without a figure for the machine (physical 0), full_limit.
MemoryCaps memory_caps(std::uint64_t physical, std::size_t workers, std::uint64_t full_limit);

// Temporary files in the format folders older than this are no living run's: a worker writing one
// is killed after the per-file limit, and one of the default limit outlasts any test's shorter one.
inline constexpr std::chrono::minutes leftover_margin{5};

struct RunnerOptions {
    // The worker executable; empty: svgvopplet-worker where the running program is installed.
    std::filesystem::path worker_program;
    // Extra arguments for the worker (test workers take their faults from here).
    std::vector<std::string> worker_arguments;
    unsigned jobs = 0;  // 0: one per core
    std::chrono::milliseconds time_limit = file_time_limit;
    std::uint64_t memory_limit = worker_memory_limit;
    // The machine's memory as the caps take it; 0: what the system says (tests give their own).
    std::uint64_t physical_memory = 0;
    // Workers note their lines in memory shared with the runner where the platform allows, and
    // write them once per file; false: every line at once, as where it does not.
    bool shared_journal = true;
    // The log's wait for a file is reported once that file has been under way this long: a file
    // that takes a moment is no news.
    std::chrono::milliseconds waiting_after{2000};
    // A drawing whose every output is up to date is not converted again: each output gets an
    // up-to-date line instead (see uptodate.h), and the run leaves the record of what each output
    // was made with in the output root. Off, the record is neither read nor written.
    bool skip_up_to_date = false;
    // A run over a folder's subfolders too (plan_run's with subfolders): a file in a subfolder of
    // the folder that holds out_base has its outputs in the same subfolder below each format
    // folder, and the log names it and them by their paths from there (input_subfolder). Off,
    // every file's outputs go into the format folders themselves, wherever the file lies.
    bool subfolders = false;
    // The chosen folder, which subfolders are counted from; empty: the folder that holds out_base,
    // as when the outputs go into the chosen folder's own output root (plan_run's default).
    std::filesystem::path input_folder;
};

// A name for a status line, at most max_code_points long: a longer one loses its middle to "…", so
// that it neither wraps a terminal's line nor widens a window, and keeps its start and extension.
std::string shortened_name(std::string_view name, std::size_t max_code_points);

// The program given to set_default_worker_program, else svgvopplet-worker beside the running
// program, else where the installation puts it relative to the program (../libexec/svgvopplet by
// default); empty when there is none.
std::filesystem::path default_worker_program();
// For programs that do not sit where the worker is installed: tests and benchmarks in a build tree.
void set_default_worker_program(std::filesystem::path program);

class BatchRunner {
public:
    explicit BatchRunner(RunnerOptions options = {});
    ~BatchRunner();
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Blocks until every file is done or the run is stopped. Each file gets the outputs choices
    // plan: each chosen format at each of its sizes, named as SizeList says. Each file's
    // progress line and status lines reach log in list order, then the end marker (or the stopped
    // marker). progress is told after each file's lines, and about once a second while the log
    // waits for a file; lines_out after each batch of lines. First the run removes stale temporary
    // files (see leftover_margin) from the format folders of out_base and the folders below them
    // that the run mirrors (see RunnerOptions::subfolders).
    //
    // No more workers are started than the system's limits allow (max_workers); a worker that
    // cannot be started costs only itself, and files fail for it only when none can be started.
    RunSummary run(const std::vector<std::filesystem::path>& files, const std::filesystem::path& out_base,
                   const OutputChoices& choices, const LineSink& log, const ProgressSink& progress = {},
                   const LinesOutSink& lines_out = {});

    // From any thread: no file starts any more, files under way are abandoned, their workers killed
    // and their temporary files removed. A stop before run() makes it stop at once.
    void stop();

private:
    RunnerOptions options_;
    std::atomic<bool> stop_requested_{false};
};

}  // namespace vopplet
