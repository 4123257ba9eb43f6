// SPDX-License-Identifier: MIT
#include "coordinator.h"

#include "processes.h"
#include "sandbox.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace vopplet {

RunCoordinator::RunCoordinator(const RunnerOptions& options, std::atomic<bool>& stop_requested,
                               const std::vector<fs::path>& files, const fs::path& out_base,
                               const OutputChoices& choices, const LineSink& log, const ProgressSink& progress,
                               const LinesOutSink& lines_out)
    : options_(options), stop_requested_(stop_requested), out_base_sent_(absolute_path(out_base)), choices_(choices),
      context_(g_main_context_new()), sent_(absolute_paths(files)),
      subfolders_(subfolders_of(sent_, out_base_sent_, options.input_folder, options.subfolders)),
      log_(logged_files(files, subfolders_, choices, claimed_sizes_), log, progress, lines_out, options.waiting_after),
      files_(sent_, subfolders_, out_base_sent_, choices_, std::move(claimed_sizes_), log_, record_,
             [this] { flush(); }),
      line_sink_(log)
{
}

RunCoordinator::~RunCoordinator() = default;

RunSummary RunCoordinator::go()
{
    g_main_context_push_thread_default(context_.get());
    start_pool();
    GSourcePtr tick(g_timeout_source_new(50));
    g_source_set_callback(
        tick.get(),
        [](gpointer self) -> gboolean {
            static_cast<RunCoordinator*>(self)->on_tick();
            return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(tick.get(), context_.get());

    if (stop_requested_)
        files_.stop();
    files_.pass_up_to_date();
    for (const auto& worker : pool_->workers())
        feed(*worker);
    while (!(all_settled() && pool_->quiet()))
        g_main_context_iteration(context_.get(), TRUE);

    g_source_destroy(tick.get());
    g_main_context_pop_thread_default(context_.get());
    record_.write(log_, line_sink_);
    return log_.end();
}

// What the workers need before the first starts, and the pool of them, sized by the files left to
// convert once the up-to-date ones are known.
void RunCoordinator::start_pool()
{
    remove_leftovers(output_root_, subfolders_, options_.skip_up_to_date, options_.time_limit);
    InkscapeChoice inkscape = choose_inkscape(choices_.formats);
    if (inkscape.warm_up)
        log_.set_starting_inkscape(true);
    std::vector<std::string> arguments = std::move(inkscape.arguments);
    arguments.insert(arguments.end(), options_.worker_arguments.begin(), options_.worker_arguments.end());
    held_ = sandbox_folders(output_root_, sent_);

    const std::size_t to_convert = options_.skip_up_to_date
                                       ? record_.find_up_to_date(output_root_, choices_, inkscape.location, log_)
                                       : sent_.size();
    const std::size_t count = worker_count(options_.jobs, to_convert, may_need_inkscape(choices_.formats));
    const MemoryCaps caps = memory_caps(options_.physical_memory ? options_.physical_memory : physical_memory(), count,
                                        options_.memory_limit);
    fs::path program = options_.worker_program.empty() ? default_worker_program() : options_.worker_program;
    pool_.emplace(static_cast<PoolEvents&>(*this), context_.get(), output_root_, count, caps,
                  WorkerLaunch{std::move(program), std::move(arguments), options_.shared_journal, options_.time_limit,
                               held_.get(), inkscape.hands_off});
    pool_->inkscape_keeper();
}

void RunCoordinator::on_outcome(PoolWorker& worker, StepOutcome outcome)
{
    if (outcome.step == Step::Eps || outcome.step == Step::Ai)
        log_.set_starting_inkscape(false);
    files_.add(worker.files.front(), std::move(outcome), pool_->may_redo_alone(worker));
}

void RunCoordinator::on_file_done(PoolWorker& worker)
{
    files_.done(worker.files.front());
    worker.files.pop_front();
    begin_first(worker);
}

void RunCoordinator::on_lines_read(PoolWorker& worker)
{
    flush();
    feed(worker);
    end_idle_workers();
}

void RunCoordinator::on_exited(PoolWorker& worker)
{
    // What waited for its Inkscape waits for any worker that keeps one.
    if (worker.reserved)
        files_.hand_off(*std::exchange(worker.reserved, std::nullopt));
    const bool died_idle = worker.files.empty() && worker.process.kill_reason().empty();
    if (!worker.files.empty()) {
        files_.abandoned(worker.files.front(), worker.process.kill_reason(), worker.process.end_text(),
                         worker.process.left_behind(), pool_->may_redo_alone(worker));
        worker.files.pop_front();
        files_.give_back(worker.files);
        flush();
    }
    // A worker that died without a file of its own is not started again: something beyond any
    // one drawing is wrong. The others carry on; when none is left, nothing can be converted.
    if (died_idle) {
        worker.retired = true;
        lost(worker, "the converter's worker program ended before it took a file");
        return;
    }
    // Files it gave back may go to any worker that is free; those handed off, to a worker that
    // keeps Inkscape, chosen anew if this one was the last.
    pool_->inkscape_keeper();
    for (const auto& other : pool_->workers())
        feed(*other);
}

bool RunCoordinator::start(PoolWorker& worker)
{
    std::string failure = pool_->start(worker);
    if (failure.empty())
        return true;
    if (worker.reserved)
        files_.hand_off(*std::exchange(worker.reserved, std::nullopt));
    if (worker.retired) {
        lost(worker, std::move(failure));
    } else {
        // No program to start: no worker ever will.
        start_failure_ = std::move(failure);
        fail_unstarted();
    }
    return false;
}

// A worker retired for good, failure being why it takes no files: the files waiting for the alone
// one fail for it, and every file once no other worker is left.
void RunCoordinator::lost(const PoolWorker& worker, std::string failure)
{
    start_failure_ = std::move(failure);
    if (worker.alone)
        files_.fail_waiting_alone(start_failure_);
    else if (pool_->all_regular_retired())
        fail_unstarted();
}

// Without a worker nothing can be converted: every file not yet begun fails at once.
void RunCoordinator::fail_unstarted()
{
    files_.fail_unstarted(start_failure_);
    if (pool_->alone_worker() && files_.has_alone())
        feed_alone(*pool_->alone_worker());
}

// Keeps the worker supplied with files, starting it first when it is not running.
void RunCoordinator::feed(PoolWorker& worker)
{
    if (worker.alone) {
        feed_alone(worker);
        return;
    }
    bool sent = false;
    while (!files_.stopping() && !worker.retired && worker.files.size() < files_.queue_depth(pool_->regular_count())) {
        // A keeper holding a drawing handed off takes nothing more until it is done with it, so
        // that the next drawing waiting for its Inkscape follows it at once, and those waiting
        // behind may go to another worker (spread_hand_offs).
        const bool holds = worker.keeps_inkscape && holds_hand_off(worker);
        if (!worker.reserved && (holds || !files_.has_next_for(worker.keeps_inkscape)))
            break;
        const bool hand_offs = worker.keeps_inkscape;
        if (!worker.process.alive() && !start(worker))
            return;
        const std::size_t index =
            worker.reserved ? *std::exchange(worker.reserved, std::nullopt) : files_.take_next(hand_offs);
        files_.dispatch(index);
        worker.files.push_back(index);
        if (worker.files.size() == 1)
            begin_first(worker);
        worker.process.send(files_.request(index));
        sent = true;
    }
    // The progress line of a file that has just begun shows at once, when its turn has come.
    if (sent)
        flush();
}

// The alone worker takes the next file to redo once no other worker has a file or runs.
void RunCoordinator::feed_alone(PoolWorker& worker)
{
    if (files_.stopping() || worker.retired || !worker.files.empty())
        return;
    // Its own file back first: it has just started its Inkscape for it.
    if (!worker.reserved && (!files_.has_alone() || files_.has_next() || pool_->others_busy(worker)))
        return;
    if (!worker.process.alive() && !start(worker))
        return;
    std::size_t index = 0;
    if (worker.reserved) {
        index = *std::exchange(worker.reserved, std::nullopt);
        files_.dispatch(index);
    } else {
        index = files_.take_alone();
    }
    worker.files.push_back(index);
    begin_first(worker);
    worker.process.send(files_.request(index));
}

// The worker's first file is under way from now on: its time starts.
void RunCoordinator::begin_first(PoolWorker& worker)
{
    const auto now = pool_->begin_first(worker);
    if (!worker.files.empty())
        log_.begun(worker.files.front(), now);
}

bool RunCoordinator::all_settled() const
{
    return files_.stopping() ? no_files_held() : files_.all_done();
}

void RunCoordinator::on_tick()
{
    if (stop_requested_ && !files_.stopping()) {
        files_.stop();
        pool_->kill_all(std::string(stop_reason));
        files_.fail_waiting_alone(std::string(stop_reason));
    }
    const auto now = std::chrono::steady_clock::now();
    pool_->enforce_deadlines(now);
    spread_hand_offs(now);
    end_idle_workers();
    log_.report_waiting(now);
}

// Once nothing is left to do, idle workers only wait for their input to end. Once only files to
// redo alone are left, the others go, and with them their share of the memory.
void RunCoordinator::end_idle_workers()
{
    const bool only_alone_left = !files_.stopping() && !files_.has_next() && files_.has_alone();
    if (all_settled() || only_alone_left)
        pool_->end_idle(only_alone_left);
}

}  // namespace vopplet
