// SPDX-License-Identifier: MIT
#include "runner.h"

#include "fsutil.h"
#include "handles.h"
#include "inkscape.h"
#include "listing.h"
#include "text.h"
#include "names.h"
#include "files.h"
#include "running.h"
#include "processes.h"
#include "orderedlog.h"
#include "outputtree.h"
#include "protocol.h"
#include "sandbox.h"
#include "uptodate.h"
#include "workerprocess.h"

#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

using Clock = std::chrono::steady_clock;

std::string duration_text(std::chrono::milliseconds limit)
{
    const auto count = limit.count();
    const auto plural = [](long long n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    if (count % 60000 == 0)
        return plural(count / 60000, "minute");
    if (count % 1000 == 0)
        return plural(count / 1000, "second");
    return plural(count, "millisecond");
}

// Workers run in a folder of their own choosing one day; paths must not depend on it.
fs::path absolute_path(const fs::path& path)
{
    std::error_code error;
    fs::path result = fs::absolute(path, error);
    return error ? path : result;
}

// "a/b/" as "a/b": how a path below it spells it once its last part is taken off.
fs::path without_trailing_separator(const fs::path& folder)
{
    return folder.has_filename() ? folder : folder.parent_path();
}

// The paths the workers are given. fs::absolute asks the system for the current folder every
// time, for every file of a batch, while a batch's files share one folder or a few.
std::vector<fs::path> absolute_paths(const std::vector<fs::path>& files)
{
    std::vector<fs::path> result;
    result.reserve(files.size());
    std::map<fs::path, fs::path> folders;
    for (const fs::path& file : files) {
        if (file.is_absolute()) {
            result.push_back(file);
        } else if (!file.has_parent_path() || !file.has_filename()) {
            result.push_back(absolute_path(file));
        } else {
            const auto [folder, fresh] = folders.try_emplace(file.parent_path());
            if (fresh)
                folder->second = absolute_path(folder->first);
            result.push_back(folder->second / file.filename());
        }
    }
    return result;
}

// A drawing's size, for the time left: a link's is that of the file the worker converts through
// it. Anything but a regular file is refused before any work and costs nothing; it is looked at,
// never opened, so that a FIFO is not waited on.
std::uint64_t input_bytes(const fs::path& svg)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::status(svg, error)))
        return 0;
    const std::uintmax_t size = fs::file_size(svg, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

class Run;

// A worker as dispatch sees it: its process, the files sent to it and its deadline.
struct Worker final : WorkerEvents {
    Worker(Run& run, GMainContext* context, const fs::path& output_root) : run(run), process(*this, context, output_root) {}

    void on_outcome(WorkerProcess&, StepOutcome outcome) override;
    void on_file_done(WorkerProcess&) override;
    void on_lines_read(WorkerProcess&) override;
    void on_exited(WorkerProcess&) override;

    Run& run;
    WorkerProcess process;
    bool retired = false;
    // The worker that redoes, one by one and with no other running, the files that failed for
    // memory under the shared cap.
    bool alone = false;
    std::uint64_t memory_cap = 0;
    // The files sent to it, in order: the first is under way, the others wait in its input. Each
    // request goes out before the worker is done with the one before, so that it never sits idle
    // waiting for this process to read its last line and answer.
    std::deque<std::size_t> files;
    Clock::time_point deadline;
};

// What dispatch keeps of a file; its outcomes and lines are the log's.
struct Job {
    fs::path svg_sent;  // as the worker is given it
    fs::path subfolder;  // input_subfolder's: where below the format folders its outputs go
    // This try failed for memory under the shared cap: what it reports from then on is dropped,
    // and the file is redone alone.
    bool memory_failed = false;
    std::size_t skip = 0;  // outcomes of the redo that the first try already gave
    // Skipping up-to-date drawings: every output of this one is, so no worker gets it.
    bool up_to_date = false;
    // The drawing as it was just before its conversion, for the record.
    bool stamped = false;
    std::optional<FileStamp> input{};
    std::vector<std::size_t> sizes;  // which of the run's sizes it is made at (see claim_outputs)
};

std::vector<OrderedLog::File> logged_files(const std::vector<fs::path>& files,
                                           const std::vector<fs::path>& subfolders, const OutputChoices& choices,
                                           std::vector<std::vector<std::size_t>>& claimed)
{
    std::vector<OutputClaim> claims =
        claim_outputs(files, planned_steps(choices.formats), choices.sizes, host_platform(), subfolders);
    std::vector<OrderedLog::File> logged;
    logged.reserve(files.size());
    claimed.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        logged.push_back({files[i], input_bytes(files[i]), std::move(claims[i].worker_outputs),
                          std::move(claims[i].refused), subfolders[i], std::move(claims[i].step_labels)});
        claimed[i] = std::move(claims[i].sizes);
    }
    return logged;
}

// Each file's input_subfolder, as the paths the workers are given place them; none without
// subfolders.
std::vector<fs::path> subfolders_of(const std::vector<fs::path>& sent, const fs::path& out_base_sent,
                                    const fs::path& input_folder, bool subfolders)
{
    std::vector<fs::path> result(sent.size());
    if (!subfolders)
        return result;
    const fs::path root = input_folder.empty() ? fs::path() : absolute_path(input_folder);
    for (std::size_t i = 0; i < sent.size(); ++i)
        result[i] = root.empty() ? input_subfolder(sent[i], out_base_sent) : subfolder_below(sent[i], root);
    return result;
}

class Run {
public:
    Run(const RunnerOptions& options, std::atomic<bool>& stop_requested, const std::vector<fs::path>& files,
        const fs::path& out_base, const OutputChoices& choices, const LineSink& log,
        const ProgressSink& progress, const LinesOutSink& lines_out)
        : options_(options), stop_requested_(stop_requested), out_base_(out_base), choices_(choices),
          context_(g_main_context_new()), sent_(absolute_paths(files)),
          subfolders_(subfolders_of(sent_, out_base_sent_, options.input_folder, options.subfolders)),
          log_(logged_files(files, subfolders_, choices, claimed_sizes_), log, progress, lines_out,
               options.waiting_after),
          line_sink_(log)
    {
        jobs_.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            Job& job = jobs_.emplace_back();
            job.svg_sent = std::move(sent_[i]);
            job.subfolder = subfolders_[i];
            job.sizes = std::move(claimed_sizes_[i]);
        }
        sent_.clear();
        claimed_sizes_.clear();
    }

    RunSummary go()
    {
        g_main_context_push_thread_default(context_.get());
        GSourcePtr tick(g_timeout_source_new(50));
        g_source_set_callback(
            tick.get(),
            [](gpointer self) -> gboolean {
                static_cast<Run*>(self)->on_tick();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(tick.get(), context_.get());

        remove_leftovers();
        choose_inkscape();
        hold_sandbox_folders();
        const std::size_t to_convert = find_up_to_date();
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // More than the system lets this process run would fail for descriptors or processes.
        const std::size_t count = std::min<std::size_t>(
            {options_.jobs ? options_.jobs : cores, std::max<std::size_t>(to_convert, 1),
             max_workers(process_limits(), may_need_inkscape(choices_.formats))});
        caps_ = memory_caps(options_.physical_memory ? options_.physical_memory : physical_memory(), count,
                            options_.memory_limit);
        for (std::size_t i = 0; i < count; ++i) {
            workers_.push_back(std::make_unique<Worker>(*this, context_.get(), output_root_));
            workers_.back()->memory_cap = caps_.shared;
        }
        if (caps_.shared < caps_.alone) {
            workers_.push_back(std::make_unique<Worker>(*this, context_.get(), output_root_));
            alone_worker_ = workers_.back().get();
            alone_worker_->alone = true;
            alone_worker_->memory_cap = caps_.alone;
        }
        if (stop_requested_)
            begin_stop();
        pass_up_to_date();
        for (auto& worker : workers_)
            feed(*worker);

        while (!(all_settled() && workers_quiet()))
            g_main_context_iteration(context_.get(), TRUE);

        g_source_destroy(tick.get());
        g_main_context_pop_thread_default(context_.get());

        record_outputs();
        return log_.end();
    }

    void on_outcome(Worker& worker, StepOutcome outcome)
    {
        const std::size_t index = worker.files.front();
        Job& job = jobs_[index];
        if (outcome.step == Step::Eps || outcome.step == Step::Ai)
            log_.set_starting_inkscape(false);
        if (job.skip > 0)
            --job.skip;  // given by the first try, whose outcome stays
        else if (job.memory_failed)
            ;  // held back: the redo gives them
        else if (!outcome.ok && outcome.for_memory && may_redo_alone(worker))
            job.memory_failed = true;
        else
            log_.add(index, std::move(outcome));
    }

    void on_file_done(Worker& worker)
    {
        const std::size_t index = worker.files.front();
        if (jobs_[index].memory_failed)
            queue_alone(index);
        else
            log_.finish(index);
        worker.files.pop_front();
        begin_first(worker);
    }

    void on_lines_read(Worker& worker)
    {
        flush();
        feed(worker);
        end_idle_workers();
    }

    void on_exited(Worker& worker)
    {
        const bool died_idle = worker.files.empty() && worker.process.kill_reason().empty();
        if (!worker.files.empty()) {
            settle_abandoned(worker, worker.files.front());
            worker.files.pop_front();
            give_back(worker);
            flush();
        }
        // A worker that died without a file of its own is not started again: something beyond any
        // one drawing is wrong. The others carry on; when none is left, nothing can be converted.
        if (died_idle) {
            worker.retired = true;
            start_failure_ = "the converter's worker program ended before it took a file";
            if (worker.alone)
                fail_waiting_alone(start_failure_);
            else if (all_regular_retired())
                fail_unstarted();
            return;
        }
        // Files it gave back may go to any worker that is free.
        for (auto& other : workers_)
            feed(*other);
    }

private:
    // The file a worker was doing when it ended: redone alone when it may have died for memory,
    // else its steps without an outcome fail.
    void settle_abandoned(const Worker& worker, std::size_t index)
    {
        const std::string& killed_for = worker.process.kill_reason();
        const std::string reason = !killed_for.empty()
                                       ? killed_for
                                       : "the renderer stopped unexpectedly (" + worker.process.end_text() + ")";
        const std::string& left_behind = worker.process.left_behind();
        Job& job = jobs_[index];
        const std::vector<PlannedOutput>& outputs = log_.worker_outputs(index);
        // A worker that died by itself under the shared cap may have died for memory, as
        // allocations that fail in C libraries end the process: the file gets its redo.
        const bool redo = !stopping_ && left_behind.empty() && may_redo_alone(worker) &&
                          (job.memory_failed || killed_for.empty());
        // The first step without an outcome: the one under way, whose temporary files they were.
        // Outcomes kept from a first try count as given; those held back for a redo that will
        // not come fail with the rest.
        const std::size_t first = log_.outcome_count(index);
        job.memory_failed = false;
        job.skip = 0;
        if (redo) {
            queue_alone(index);
            return;
        }
        if (first < outputs.size()) {
            log_.add(index, failed(outputs[first].step, reason + left_behind));
            for (std::size_t i = first + 1; i < outputs.size(); ++i)
                log_.add(index, failed(outputs[i].step, reason));
        } else if (!left_behind.empty()) {
            log_.add(index, failed(outputs.back().step, reason + left_behind));
        }
        log_.finish(index);
    }

    // The worker never began the files waiting behind the one it was doing: another takes them,
    // or, after a stop, nobody.
    void give_back(Worker& worker)
    {
        for (auto it = worker.files.rbegin(); it != worker.files.rend(); ++it) {
            log_.given_back(*it);
            requeued_.push_front(*it);
        }
        worker.files.clear();
    }

    // What runs killed (or a machine switched off) left: no living run still writes them. The
    // mirrored folders of this run's files are swept too, each once.
    void remove_leftovers()
    {
        std::vector<std::string> folders;
        std::vector<std::string> mirrored{std::string()};
        for (const Job& job : jobs_)
            if (!job.subfolder.empty())
                mirrored.push_back("/" + generic_subfolder(job.subfolder));
        std::sort(mirrored.begin(), mirrored.end());
        mirrored.erase(std::unique(mirrored.begin(), mirrored.end()), mirrored.end());
        for (const StepSpec& spec : output_steps)
            for (const std::string& below : mirrored)
                folders.push_back(std::string(spec.folder) + below);
        // The record is written under a temporary name in the output root itself.
        if (options_.skip_up_to_date)
            folders.emplace_back(".");
        const auto age = std::max<std::chrono::milliseconds>(options_.time_limit, file_time_limit) + leftover_margin;
        remove_stale_files(output_root_, folders, is_temp_file_name,
                           std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(age));
    }

    // The folders the workers' sandbox lets them read and write, held from here to the run's end: the
    // folder that holds the output root (the chosen folder), and the folder of any file given from
    // elsewhere (a caller with a layout of its own); the output root itself for writing.
    void hold_sandbox_folders()
    {
        std::vector<fs::path> read{output_root_.parent_path()};
        const auto below = [](const fs::path& path, const fs::path& folder) {
            const fs::path relative = path.lexically_relative(folder);
            return !relative.empty() && *relative.begin() != "..";
        };
        for (const Job& job : jobs_) {
            const fs::path folder = job.svg_sent.parent_path();
            if (std::none_of(read.begin(), read.end(), [&](const fs::path& root) { return below(folder / "x", root); }))
                read.push_back(folder);
        }
        // Made here when the caller has not (plan_run does), as the first worker would otherwise.
        std::error_code ignored;
        fs::create_directories(output_root_, ignored);
        held_ = std::make_unique<HeldFolders>(read, output_root_);
    }

    // Looked up once for the whole run. Whether it has a shell each worker learns from its own
    // first start of it: a separate probe would cost a whole start of Inkscape before any file.
    // Started ahead only where a chosen output always comes from it (warms_up_inkscape).
    void choose_inkscape()
    {
        worker_arguments_.clear();
        if (may_need_inkscape(choices_.formats)) {
            inkscape_location_ = find_inkscape();
            if (const std::optional<fs::path>& location = inkscape_location_) {
                worker_arguments_.push_back("--inkscape=" + path_utf8(*location));
                worker_arguments_.push_back("--inkscape-shell");
                if (warms_up_inkscape(choices_.formats)) {
                    worker_arguments_.push_back("--inkscape-warm-up");
                    log_.set_starting_inkscape(true);
                }
                if (choices_.formats[Step::Eps])
                    worker_arguments_.push_back("--sandbox-temp-files");
            }
        }
        worker_arguments_.insert(worker_arguments_.end(), options_.worker_arguments.begin(),
                                 options_.worker_arguments.end());
    }

    // The run's choices, but for the formats and sizes a worker may not make of the file.
    OutputChoices worker_choices(std::size_t index) const
    {
        OutputChoices choices = choices_;
        choices.formats = FormatFlags();
        for (const PlannedOutput& output : log_.worker_outputs(index))
            if (!step_spec(output.step).key.empty())
                choices.formats.set(output.step, true);
        std::vector<NamedSize> sizes;
        for (std::size_t k : jobs_[index].sizes)
            sizes.push_back(choices_.sizes[k]);
        choices.sizes = SizeList::named(std::move(sizes));
        return choices;
    }

    std::string request(std::size_t index) const
    {
        return protocol::request_line(
            {worker_choices(index), jobs_[index].svg_sent, out_base_sent_, jobs_[index].subfolder});
    }

    bool no_files_held() const
    {
        return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->files.empty(); });
    }

    bool all_settled() const
    {
        if (stopping_)
            return no_files_held();
        return !has_next() && alone_.empty() && log_.all_finished();
    }

    bool workers_quiet() const
    {
        return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->process.quiet(); });
    }

    void begin_stop()
    {
        stopping_ = true;
        log_.stop();
    }

    void on_tick()
    {
        if (stop_requested_ && !stopping_) {
            begin_stop();
            for (auto& worker : workers_)
                worker->process.kill(std::string(stop_reason));
            fail_waiting_alone(std::string(stop_reason));
        }
        const Clock::time_point now = Clock::now();
        for (auto& worker : workers_)
            if (!worker->files.empty() && worker->process.alive() && worker->process.kill_reason().empty() &&
                now >= worker->deadline)
                worker->process.kill("took longer than the limit of " + duration_text(options_.time_limit) +
                                     " per file and was stopped");
        end_idle_workers();
        log_.report_waiting(now);
    }

    // Once nothing is left to do, idle workers only wait for their input to end. Once only files to
    // redo alone are left, the others go, and with them their share of the memory.
    void end_idle_workers()
    {
        const bool only_alone_left = !stopping_ && !has_next() && !alone_.empty();
        if (all_settled() || only_alone_left)
            for (auto& worker : workers_)
                if (worker->process.alive() && worker->files.empty() && !(worker->alone && only_alone_left))
                    worker->process.kill({});
    }

    // Whether a try of file by worker that fails for memory is redone alone, with more.
    bool may_redo_alone(const Worker& worker) const
    {
        return !worker.alone && alone_worker_ && !alone_worker_->retired;
    }

    // The file waits, its lines so far kept and later ones held back, until it is redone alone.
    void queue_alone(std::size_t index)
    {
        Job& job = jobs_[index];
        job.memory_failed = false;
        job.skip = log_.outcome_count(index);
        alone_.push_back(index);
        if (stopping_)
            fail_waiting_alone(std::string(stop_reason));
    }

    // Files waiting to be redone alone that never will be: the steps they have no outcome for fail.
    void fail_waiting_alone(const std::string& reason)
    {
        while (!alone_.empty()) {
            const std::size_t index = alone_.front();
            alone_.pop_front();
            const std::vector<PlannedOutput>& outputs = log_.worker_outputs(index);
            for (std::size_t i = log_.outcome_count(index); i < outputs.size(); ++i)
                log_.add(index, failed(outputs[i].step, reason));
            jobs_[index].skip = 0;
            log_.finish(index);
        }
        flush();
    }

    // The alone worker takes the next file to redo once no other worker has a file or runs.
    void feed_alone(Worker& worker)
    {
        if (stopping_ || worker.retired || alone_.empty() || !worker.files.empty() || has_next())
            return;
        for (const auto& other : workers_)
            if (other.get() != &worker && (!other->process.quiet() || !other->files.empty()))
                return;
        if (!worker.process.alive() && !start(worker))
            return;
        const std::size_t index = alone_.front();
        alone_.pop_front();
        worker.files.push_back(index);
        begin_first(worker);
        worker.process.send(request(index));
    }

    bool has_next() const { return !requeued_.empty() || next_ < jobs_.size(); }

    // Files sent back from a worker that died before it began them come first.
    std::size_t take_next()
    {
        if (!requeued_.empty()) {
            const std::size_t index = requeued_.front();
            requeued_.pop_front();
            return index;
        }
        const std::size_t index = next_++;
        pass_up_to_date();
        return index;
    }

    // Which drawings are up to date, when the run skips those; how many are left to convert. A
    // drawing with an output refused before any work is never up to date: that output fails.
    std::size_t find_up_to_date()
    {
        if (!options_.skip_up_to_date)
            return jobs_.size();
        const std::vector<PlannedOutput> planned = choices_.planned();
        up_to_date_.emplace(output_root_, choices_, inkscape_location_);
        std::size_t left = 0;
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            Job& job = jobs_[i];
            // Only a drawing a worker would make every output of, at every size, can be up to date.
            job.up_to_date = log_.worker_outputs(i) == planned && up_to_date_->up_to_date(job.svg_sent, job.subfolder);
            left += job.up_to_date ? 0 : 1;
        }
        return left;
    }

    // The up-to-date drawings from the next in the list on are done without a worker, in their
    // turn, so that a stop leaves out those after the last file begun as it leaves out any other.
    void pass_up_to_date()
    {
        bool passed = false;
        while (!stopping_ && next_ < jobs_.size() && jobs_[next_].up_to_date) {
            const std::size_t index = next_++;
            log_.dispatched(index);
            for (const PlannedOutput& output : log_.worker_outputs(index))
                log_.add(index, already_up_to_date(output.step, relative_output(output.step, jobs_[index].svg_sent,
                                                                                choices_.sizes[output.size].suffix,
                                                                                host_platform(), jobs_[index].subfolder)));
            log_.finish(index);
            passed = true;
        }
        if (passed)
            flush();
    }

    // Notes what the drawing is just before a worker first takes it.
    void note_dispatched(std::size_t index)
    {
        log_.dispatched(index);
        Job& job = jobs_[index];
        if (!up_to_date_ || job.stamped)
            return;
        job.stamped = true;
        job.input = UpToDateCheck::input_stamp(job.svg_sent);
    }

    // The record the run leaves: what this run made, and for the drawings it did not convert (up
    // to date, or never begun after a stop) what was recorded before. A record that cannot be
    // written costs only skipping in the next run, and the log says so.
    void record_outputs()
    {
        if (!up_to_date_)
            return;
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            const std::vector<StepOutcome>& outcomes = log_.outcomes(i);
            const bool untouched = outcomes.empty() || std::all_of(outcomes.begin(), outcomes.end(),
                                                                    [](const StepOutcome& o) { return o.up_to_date; });
            if (untouched)
                up_to_date_->keep(jobs_[i].svg_sent);
            else
                up_to_date_->made(jobs_[i].svg_sent, jobs_[i].input, outcomes, jobs_[i].subfolder);
        }
        try {
            up_to_date_->write();
        } catch (const std::exception& e) {
            line_sink_("\u2717 the record of up-to-date outputs was not written, so the next run converts again "
                       "what this one converted: " +
                       escape_for_log(e.what()));
        }
    }

    // Only one file per worker towards the end, so that no file waits behind another's while a
    // worker is free; and while files given back are redone, so that a waiting file always comes
    // later in the list than the one before it, whose lines are shown first.
    std::size_t queue_depth() const
    {
        if (!requeued_.empty())
            return 1;
        const std::size_t left = requeued_.size() + (jobs_.size() - next_);
        return left >= 2 * (workers_.size() - (alone_worker_ ? 1 : 0)) ? 2 : 1;
    }

    // Keeps the worker supplied with files, starting it first when it is not running.
    void feed(Worker& worker)
    {
        if (worker.alone) {
            feed_alone(worker);
            return;
        }
        bool sent = false;
        while (!stopping_ && !worker.retired && has_next() && worker.files.size() < queue_depth()) {
            if (!worker.process.alive() && !start(worker))
                return;
            const std::size_t index = take_next();
            note_dispatched(index);
            worker.files.push_back(index);
            if (worker.files.size() == 1)
                begin_first(worker);
            worker.process.send(request(index));
            sent = true;
        }
        // The progress line of a file that has just begun shows at once, when its turn has come.
        if (sent)
            flush();
    }

    // The worker's first file is under way from now on: its time starts.
    void begin_first(Worker& worker)
    {
        const Clock::time_point now = Clock::now();
        worker.deadline = now + options_.time_limit;
        if (!worker.files.empty())
            log_.begun(worker.files.front(), now);
    }

    bool start(Worker& worker)
    {
        if (program_.empty()) {
            start_failure_ = "the converter's worker program (" +
                             executable_name("svgvopplet-worker", host_platform()) +
                             ") is not installed beside this program";
            fail_unstarted();
            return false;
        }
        const std::string error =
            worker.process.start(program_, worker_arguments_, worker.memory_cap, options_.shared_journal, held_.get());
        if (error.empty())
            return true;
        start_failure_ = "the converter's worker program cannot be started: " + error;
        // Costs the run this worker only (a limit on open files or processes, reached after the
        // others started): the files go to those that did start.
        worker.retired = true;
        if (worker.alone)
            fail_waiting_alone(start_failure_);
        else if (all_regular_retired())
            fail_unstarted();
        return false;
    }

    bool all_regular_retired() const
    {
        return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->alone || w->retired; });
    }

    // Without a worker nothing can be converted: every file not yet begun fails at once.
    void fail_unstarted()
    {
        while (has_next()) {
            const std::size_t index = take_next();
            log_.dispatched(index);
            for (const PlannedOutput& output : log_.worker_outputs(index))
                log_.add(index, failed(output.step, start_failure_));
            log_.finish(index);
        }
        flush();
        if (alone_worker_ && !alone_.empty())
            feed_alone(*alone_worker_);
    }

    // After a stop, what never began is dealt with once no worker holds a file.
    void flush() { log_.release(stopping_ && no_files_held()); }

    const RunnerOptions& options_;
    std::atomic<bool>& stop_requested_;
    const fs::path out_base_;
    const fs::path out_base_sent_ = absolute_path(out_base_);
    const fs::path output_root_ = without_trailing_separator(out_base_sent_);
    const OutputChoices choices_;
    std::vector<std::vector<std::size_t>> claimed_sizes_;  // each file's, until its job takes them
    GMainContextPtr context_;
    std::vector<fs::path> sent_;  // the files' paths for the workers, until jobs_ holds them
    const std::vector<fs::path> subfolders_;
    fs::path program_ = options_.worker_program.empty() ? default_worker_program() : options_.worker_program;
    OrderedLog log_;
    std::vector<Job> jobs_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::size_t next_ = 0;
    std::deque<std::size_t> requeued_;
    MemoryCaps caps_;
    Worker* alone_worker_ = nullptr;
    std::deque<std::size_t> alone_;  // files to redo alone, in list order
    bool stopping_ = false;
    std::string start_failure_;
    std::unique_ptr<HeldFolders> held_;  // for the workers' sandbox
    std::vector<std::string> worker_arguments_;  // after the program's name: Inkscape's, then the options'
    std::optional<fs::path> inkscape_location_;
    std::optional<UpToDateCheck> up_to_date_;
    const LineSink& line_sink_;
};

void Worker::on_outcome(WorkerProcess&, StepOutcome outcome)
{
    run.on_outcome(*this, std::move(outcome));
}

void Worker::on_file_done(WorkerProcess&)
{
    run.on_file_done(*this);
}

void Worker::on_lines_read(WorkerProcess&)
{
    run.on_lines_read(*this);
}

void Worker::on_exited(WorkerProcess&)
{
    run.on_exited(*this);
}

}  // namespace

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

std::uint64_t memory_margin(std::uint64_t physical)
{
    return std::max<std::uint64_t>(physical / 8, std::uint64_t{1} << 30);
}

MemoryCaps memory_caps(std::uint64_t physical, std::size_t workers, std::uint64_t full_limit)
{
    if (full_limit == 0)
        return {};
    if (physical == 0)
        return {full_limit, full_limit};
    const std::uint64_t usable = physical > memory_margin(physical) ? physical - memory_margin(physical) : 0;
    const auto capped = [&](std::uint64_t share) {
        return std::min(full_limit, std::max(worker_memory_floor, share));
    };
    return {capped(usable / std::max<std::size_t>(workers, 1)), capped(usable)};
}

static fs::path& worker_program_override()
{
    static fs::path program;
    return program;
}

void set_default_worker_program(fs::path program)
{
    worker_program_override() = std::move(program);
}

fs::path default_worker_program()
{
    if (!worker_program_override().empty())
        return worker_program_override();
    const fs::path self = running_program();
    if (self.empty())
        return {};
    const fs::path name = path_from_utf8(executable_name("svgvopplet-worker", host_platform()));
    const fs::path folder = self.parent_path();
    std::error_code error;
    for (const fs::path& candidate : {folder / name, folder / path_from_utf8(VOPPLET_LIBEXEC_FROM_BIN) / name})
        if (fs::is_regular_file(candidate, error))
            return candidate.lexically_normal();
    return {};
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
    Run run(options_, stop_requested_, files, out_base, choices, log, progress, lines_out);
    return run.go();
}

void BatchRunner::stop()
{
    stop_requested_ = true;
}

}  // namespace vopplet
