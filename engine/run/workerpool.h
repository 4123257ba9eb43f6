// SPDX-License-Identifier: MIT
// The worker processes of one run: how many there are and the memory each may use, their starts
// with the run's program and arguments, the files each holds and each one's deadline, the one that
// redoes alone what failed for memory, and the end of those left idle. Which file goes where, and
// what becomes of it, is the run's business (runner.cpp).
#pragma once

#include "runner.h"  // MemoryCaps
#include "workerprocess.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vopplet {

class HeldFolders;
struct PoolWorker;

// What a pool's workers tell the run, each from the thread that runs the run's main context.
class PoolEvents {
public:
    virtual void on_outcome(PoolWorker& worker, StepOutcome outcome) = 0;
    virtual void on_file_done(PoolWorker& worker) = 0;
    virtual void on_file_handed_off(PoolWorker& worker) = 0;
    virtual void on_inkscape_ready(PoolWorker& worker) = 0;
    virtual void on_lines_read(PoolWorker& worker) = 0;
    virtual void on_exited(PoolWorker& worker) = 0;

protected:
    ~PoolEvents() = default;
};

// A worker as the run sees it: its process, the files sent to it and its deadline.
struct PoolWorker final : WorkerEvents {
    PoolWorker(PoolEvents& run, GMainContext* context, const std::filesystem::path& output_root)
        : run(run), process(*this, context, output_root)
    {
    }

    void on_outcome(WorkerProcess&, StepOutcome outcome) override { run.on_outcome(*this, std::move(outcome)); }
    void on_file_done(WorkerProcess&) override { run.on_file_done(*this); }
    void on_file_handed_off(WorkerProcess&) override { run.on_file_handed_off(*this); }
    void on_inkscape_ready(WorkerProcess&) override { run.on_inkscape_ready(*this); }
    void on_lines_read(WorkerProcess&) override { run.on_lines_read(*this); }
    void on_exited(WorkerProcess&) override { run.on_exited(*this); }

    PoolEvents& run;
    WorkerProcess process;
    bool retired = false;
    // The worker that redoes, one by one and with no other running, the files that failed for
    // memory under the shared cap.
    bool alone = false;
    std::uint64_t memory_cap = 0;
    // It makes the PNG and PDF only Inkscape can make, which the other workers hand off, so that one
    // Inkscape serves them all, or a few when they wait for it; told so at every start of its
    // process.
    bool keeps_inkscape = false;
    // A file handed off that waits for this worker alone, sent to it before any other: the one it
    // was made a keeper of Inkscape for, or the one it handed back having started its Inkscape for
    // it. So a worker never starts an Inkscape whose first drawing another one exports.
    std::optional<std::size_t> reserved;
    // Its process's Inkscape is up and exporting, no longer starting.
    bool inkscape_ready = false;
    // When it handed back a drawing having started its Inkscape for it, until that Inkscape is up.
    std::optional<std::chrono::steady_clock::time_point> warming_since;
    // The files sent to it, in order: the first is under way, the others wait in its input. Each
    // request goes out before the worker is done with the one before, so that it never sits idle
    // waiting for this process to read its last line and answer.
    std::deque<std::size_t> files;
    std::chrono::steady_clock::time_point deadline;
};

// How a pool starts its workers.
struct WorkerLaunch {
    std::filesystem::path program;        // empty: none is installed
    std::vector<std::string> arguments;   // after the program's name
    bool shared_journal = true;           // see RunnerOptions
    std::chrono::milliseconds time_limit;  // per file
    const HeldFolders* sandbox = nullptr;
    // The PNG and PDF only Inkscape can make go to the worker that keeps it (inkscape_keeper).
    bool hands_off = false;
};

// How many workers a run starts: jobs (0: one per core), no more than it has files to convert (but
// one), nor than the system lets this process run (max_workers).
std::size_t worker_count(unsigned jobs, std::size_t to_convert, bool may_start_inkscape);

class WorkerPool {
public:
    // count workers under caps.shared, and the one that redoes files alone under caps.alone when
    // that is more.
    WorkerPool(PoolEvents& run, GMainContext* context, const std::filesystem::path& output_root, std::size_t count,
               MemoryCaps caps, WorkerLaunch launch);

    const std::vector<std::unique_ptr<PoolWorker>>& workers() const { return workers_; }
    PoolWorker* alone_worker() const { return alone_worker_; }
    // The workers that are not the alone one.
    std::size_t regular_count() const { return workers_.size() - (alone_worker_ ? 1 : 0); }

    // Empty when it started, else why not for the files it was to take. Only a program that is
    // there but cannot be started retires the worker: that costs the run this worker only (a limit
    // on open files or processes, reached after the others started).
    std::string start(PoolWorker& worker);
    // The worker's first file is under way from now on: its time starts. The time it started.
    std::chrono::steady_clock::time_point begin_first(PoolWorker& worker) const;
    // Kills each worker whose file is past its deadline.
    void enforce_deadlines(std::chrono::steady_clock::time_point now);
    void kill_all(const std::string& reason);
    // Ends the workers that hold no file nor one reserved for them, the alone one too unless
    // keep_alone.
    void end_idle(bool keep_alone);

    // A worker that makes what only Inkscape can make, the first one chosen anew when those before
    // have gone for good; none when the run hands nothing off or no regular worker is left.
    PoolWorker* inkscape_keeper();
    // The worker keeps Inkscape from now on, told so at once when it runs.
    void keep_inkscape(PoolWorker& worker);
    // The regular worker, not yet keeping Inkscape, that holds the fewest files (the first of
    // those); none when every one left keeps it or the run hands nothing off.
    PoolWorker* next_keeper() const;
    // Whether every regular worker that keeps Inkscape has its Inkscape up (none is starting).
    bool keepers_ready() const;

    // Whether a try of a file by worker that fails for memory is redone alone, with more.
    bool may_redo_alone(const PoolWorker& worker) const;
    // Whether a worker other than this one holds a file or is still running.
    bool others_busy(const PoolWorker& worker) const;
    bool all_regular_retired() const;
    bool no_files_held() const;
    bool quiet() const;

private:
    WorkerLaunch launch_;
    std::vector<std::unique_ptr<PoolWorker>> workers_;
    PoolWorker* alone_worker_ = nullptr;
};

}  // namespace vopplet
