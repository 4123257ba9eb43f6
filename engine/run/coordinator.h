// SPDX-License-Identifier: MIT
// The coordinator of one run (BatchRunner::run): it settles what the run needs before its workers
// start, keeps each worker supplied with files and the alone one with the files to redo, passes on
// what a worker tells about its file, ends the workers a stop or a deadline ends and those left
// idle, and leaves the record. The workers are the pool's (workerpool.h), the files' order and what
// their steps get the files' (runfiles.h), the order of the lines the log's (orderedlog.h).
#pragma once

#include "handles.h"
#include "orderedlog.h"
#include "runfiles.h"
#include "runner.h"
#include "runrecord.h"
#include "runsetup.h"
#include "workerpool.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vopplet {

class HeldFolders;

class RunCoordinator final : PoolEvents {
public:
    RunCoordinator(const RunnerOptions& options, std::atomic<bool>& stop_requested,
                   const std::vector<std::filesystem::path>& files, const std::filesystem::path& out_base,
                   const OutputChoices& choices, const LineSink& log, const ProgressSink& progress,
                   const LinesOutSink& lines_out);
    ~RunCoordinator();
    RunCoordinator(const RunCoordinator&) = delete;
    RunCoordinator& operator=(const RunCoordinator&) = delete;

    // Runs to the end (see BatchRunner::run); once only.
    RunSummary go();

private:
    void on_outcome(PoolWorker& worker, StepOutcome outcome) override;
    void on_file_done(PoolWorker& worker) override;
    void on_file_handed_off(PoolWorker& worker) override;
    void on_inkscape_ready(PoolWorker& worker) override;
    void on_lines_read(PoolWorker& worker) override;
    void on_exited(PoolWorker& worker) override;

    void start_pool();
    bool start(PoolWorker& worker);
    void lost(const PoolWorker& worker, std::string failure);
    void fail_unstarted();
    void feed(PoolWorker& worker);
    void feed_alone(PoolWorker& worker);
    bool holds_hand_off(const PoolWorker& worker) const;
    void spread_hand_offs(std::chrono::steady_clock::time_point now);
    void begin_first(PoolWorker& worker);
    bool all_settled() const;
    bool no_files_held() const { return !pool_ || pool_->no_files_held(); }
    // After a stop, what never began is dealt with once no worker holds a file.
    void flush() { log_.release(files_.stopping() && no_files_held()); }
    void on_tick();
    void end_idle_workers();

    const RunnerOptions& options_;
    std::atomic<bool>& stop_requested_;
    const std::filesystem::path out_base_sent_;
    const std::filesystem::path output_root_ = without_trailing_separator(out_base_sent_);
    const OutputChoices choices_;
    GMainContextPtr context_;
    const std::vector<std::filesystem::path> sent_;  // the files' paths as the workers are given them
    const std::vector<std::filesystem::path> subfolders_;
    std::vector<std::vector<std::size_t>> claimed_sizes_;  // each file's, until files_ takes them
    OrderedLog log_;
    RunRecord record_{sent_, subfolders_};
    RunFiles files_;
    std::unique_ptr<HeldFolders> held_;  // for the workers' sandbox
    std::optional<WorkerPool> pool_;
    std::string start_failure_;
    // When a keeper's Inkscape came up last: a drawing handed off waits from then on at the
    // earliest (spread_hand_offs).
    std::chrono::steady_clock::time_point keeper_ready_since_{};
    // The longest a keeper's Inkscape took from its start to its first export: a drawing waits at
    // least that long (and hand_off_patience) before another worker starts one for it.
    std::chrono::steady_clock::duration inkscape_start_{};
    const LineSink& line_sink_;
};

}  // namespace vopplet
