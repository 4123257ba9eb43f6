// SPDX-License-Identifier: MIT
#include "runner.h"

#include "fsutil.h"
#include "inkscape.h"
#include "listing.h"
#include "platform.h"
#include "protocol.h"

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

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, decltype(&g_error_free)>;
using ContextPtr = std::unique_ptr<GMainContext, decltype(&g_main_context_unref)>;
using SourcePtr = std::unique_ptr<GSource, decltype(&g_source_unref)>;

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

const char* const stop_reason = "stopped before this output was finished";

std::string ended_text(const ChildEnd& end)
{
    if (end.by_signal) {
        const std::string name = signal_name(static_cast<int>(end.number));
        return "signal " + (name.empty() ? std::to_string(end.number) : name);
    }
    return "exit status " + std::to_string(end.number);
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

class Run;

struct Worker {
    Run* run = nullptr;
    GPtr<GSubprocess> process;
    std::unique_ptr<ProcessTree> tree;
    std::vector<char> buffer = std::vector<char>(64 * 1024);
    std::string partial_line;            // read, but its end not yet
    SourcePtr readable{nullptr, &g_source_unref};  // watches its output, where the pipe can be polled
    bool reading = false;   // a read or the watch is pending: its callback still needs this object
    bool waiting = false;   // a wait is pending, likewise
    bool alive = false;
    bool retired = false;
    // The files sent to it, in order: the first is under way, the others wait in its input. Each
    // request goes out before the worker is done with the one before, so that it never sits idle
    // waiting for this process to read its last line and answer.
    std::deque<std::size_t> files;
    std::size_t reported = 0;            // outcomes received for the first so far
    Clock::time_point deadline;
    // Announced for the file in flight, as the worker wrote them: looked at only if it dies, which
    // spares every file that finishes the parsing of its names.
    std::vector<std::string> temp_files;
    std::string kill_reason;             // why the runner killed it, when it did
    std::unique_ptr<SharedMemory> journal;  // see protocol.h
    std::uint64_t files_done = 0;        // by this process
    std::size_t lines = 0;               // received for the file in flight
};

struct FileState {
    fs::path svg;
    fs::path svg_sent;                    // as the worker is given it
    std::vector<Step> worker_steps;       // what the worker is asked to do
    std::vector<StepOutcome> outcomes;
    std::vector<StepOutcome> refused;     // outputs that another file of this run already has
    bool dispatched = false;
    bool finished = false;
    bool progress_shown = false;
    std::size_t shown = 0;
};

class Run {
public:
    Run(const RunnerOptions& options, std::atomic<bool>& stop_requested, const std::vector<fs::path>& files,
        const fs::path& out_base, const FormatFlags& flags, int scale, const LineSink& log,
        const ProgressSink& progress, const LinesOutSink& lines_out)
        : options_(options), stop_requested_(stop_requested), out_base_(out_base), flags_(flags), scale_(scale),
          log_(log), progress_(progress), lines_out_(lines_out), context_(g_main_context_new(), &g_main_context_unref)
    {
        files_.reserve(files.size());
        std::vector<fs::path> sent = absolute_paths(files);
        for (std::size_t i = 0; i < files.size(); ++i)
            files_.push_back(FileState{files[i], std::move(sent[i]), {}, {}, {}});
        plan_outputs();
        summary_.total = files_.size();
    }

    RunSummary go()
    {
        g_main_context_push_thread_default(context_.get());
        SourcePtr tick(g_timeout_source_new(50), &g_source_unref);
        g_source_set_callback(
            tick.get(),
            [](gpointer self) -> gboolean {
                static_cast<Run*>(self)->on_tick();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(tick.get(), context_.get());

        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t count =
            std::min<std::size_t>(options_.jobs ? options_.jobs : cores, std::max<std::size_t>(files_.size(), 1));
        for (std::size_t i = 0; i < count; ++i) {
            workers_.push_back(std::make_unique<Worker>());
            workers_.back()->run = this;
        }
        if (stop_requested_)
            stopping_ = true;
        choose_inkscape();
        for (auto& worker : workers_)
            feed(*worker);

        while (!(all_settled() && workers_quiet()))
            g_main_context_iteration(context_.get(), TRUE);

        g_source_destroy(tick.get());
        g_main_context_pop_thread_default(context_.get());

        flush();
        summary_.stopped = stopping_;
        log_(std::string(stopping_ ? stopped_marker : end_marker));
        if (lines_out_)
            lines_out_();
        return summary_;
    }

private:
    // Two inputs with one output name (".svg" and ".svg.svg" both give ".svg.png"): the later one's
    // outputs would silently replace the earlier one's.
    void plan_outputs()
    {
        const Platform platform = host_platform();
        std::map<std::string, std::size_t> first_with_stem;
        const std::vector<Step> steps = planned_steps(flags_);
        for (std::size_t i = 0; i < files_.size(); ++i) {
            FileState& file = files_[i];
            const std::string key = name_key(output_stem(file.svg), platform);
            const auto [it, fresh] = first_with_stem.emplace(key, i);
            if (fresh || steps.size() == 1) {
                file.worker_steps = steps;
                continue;
            }
            file.worker_steps = {Step::Svg};
            const std::string first = path_utf8(files_[it->second].svg.filename());
            for (Step step : steps)
                if (step != Step::Svg)
                    file.refused.push_back(failed(step, "not written: '" + relative_output(step, file.svg) +
                                                            "' is already the output of '" + first +
                                                            "' in this run"));
        }
    }

    // Looked up once for the whole run. Whether it has a shell each worker learns from its own
    // first start of it: a separate probe would cost a whole start of Inkscape before any file.
    void choose_inkscape()
    {
        if (!flags_["eps"] && !flags_["ai"])
            return;
        const std::optional<fs::path> location = find_inkscape();
        if (!location)
            return;
        inkscape_arguments_.push_back("--inkscape=" + path_utf8(*location));
        inkscape_arguments_.push_back("--inkscape-shell");
        if (flags_["eps"] || !flags_["pdf"])
            inkscape_arguments_.push_back("--inkscape-warm-up");
    }

    FormatFlags worker_flags(const FileState& file) const
    {
        FormatFlags flags;
        for (Step step : file.worker_steps)
            if (const std::string_view key = step_spec(step).flag_key; !key.empty())
                flags.set(key, true);
        return flags;
    }

    bool all_settled() const
    {
        if (stopping_)
            return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->files.empty(); });
        return !has_next() &&
               std::all_of(files_.begin(), files_.end(), [](const FileState& f) { return f.finished; });
    }

    bool workers_quiet() const
    {
        return std::none_of(workers_.begin(), workers_.end(),
                            [](const auto& w) { return w->alive || w->reading || w->waiting; });
    }

    void on_tick()
    {
        if (stop_requested_ && !stopping_) {
            stopping_ = true;
            for (auto& worker : workers_)
                kill(*worker, stop_reason);
        }
        const Clock::time_point now = Clock::now();
        for (auto& worker : workers_)
            if (!worker->files.empty() && worker->alive && worker->kill_reason.empty() && now >= worker->deadline)
                kill(*worker, "took longer than the limit of " + duration_text(options_.time_limit) +
                                  " per file and was stopped");
        end_idle_workers();
    }

    // Once nothing is left to do, idle workers only wait for their input to end.
    void end_idle_workers()
    {
        if (all_settled())
            for (auto& worker : workers_)
                if (worker->alive && worker->files.empty())
                    kill(*worker, {});
    }

    void kill(Worker& worker, std::string reason)
    {
        if (!worker.alive || !worker.kill_reason.empty())
            return;
        worker.kill_reason = reason.empty() ? "stopped" : std::move(reason);
        worker.tree->kill();
    }

    bool has_next() const { return !requeued_.empty() || next_ < files_.size(); }

    // Files sent back from a worker that died before it began them come first.
    std::size_t take_next()
    {
        if (!requeued_.empty()) {
            const std::size_t index = requeued_.front();
            requeued_.pop_front();
            return index;
        }
        return next_++;
    }

    // Only one file per worker towards the end, so that no file waits behind another's while a
    // worker is free; and while files given back are redone, so that a waiting file always comes
    // later in the list than the one before it, whose lines are shown first.
    std::size_t queue_depth() const
    {
        if (!requeued_.empty())
            return 1;
        const std::size_t left = requeued_.size() + (files_.size() - next_);
        return left >= 2 * workers_.size() ? 2 : 1;
    }

    // Keeps the worker supplied with files, starting it first when it is not running.
    void feed(Worker& worker)
    {
        bool sent = false;
        while (!stopping_ && !worker.retired && has_next() && worker.files.size() < queue_depth()) {
            if (!worker.alive && !start(worker))
                return;
            const std::size_t index = take_next();
            FileState& file = files_[index];
            file.dispatched = true;
            worker.files.push_back(index);
            if (worker.files.size() == 1)
                begin_first(worker);
            const std::string request =
                protocol::request_line({scale_, worker_flags(file), file.svg_sent, out_base_sent_});
            // A worker that died before reading it is noticed through its output, like any other death.
            write_pipe(g_subprocess_get_stdin_pipe(worker.process.get()), request);
            sent = true;
        }
        // The progress line of a file that has just begun shows at once, when its turn has come.
        if (sent)
            flush();
    }

    // The worker's first file is under way from now on: its time starts.
    void begin_first(Worker& worker)
    {
        worker.reported = 0;
        worker.temp_files.clear();
        worker.deadline = Clock::now() + options_.time_limit;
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
        GPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
        prepare_worker_launcher(launcher.get(), options_.memory_limit);
        std::vector<std::string> arguments{path_utf8(program_)};
        arguments.insert(arguments.end(), inkscape_arguments_.begin(), inkscape_arguments_.end());
        arguments.insert(arguments.end(), options_.worker_arguments.begin(), options_.worker_arguments.end());
        worker.journal = options_.shared_journal ? SharedMemory::create(protocol::journal_bytes) : nullptr;
        if (worker.journal) {
            const std::string handover = worker.journal->hand_to(launcher.get());
            if (handover.empty())
                worker.journal.reset();
            else
                arguments.push_back("--journal=" + handover);
        }
        std::vector<const gchar*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);

        GError* raw_error = nullptr;
        worker.process.reset(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw_error));
        if (!worker.process) {
            ErrorPtr error(raw_error, &g_error_free);
            // GLib names the program in its message on POSIX only; the line names it everywhere.
            const std::string program = path_utf8(program_);
            std::string reason = error ? error->message : program;
            if (reason.find(program) == std::string::npos)
                reason += " (" + program + ")";
            start_failure_ = "the converter's worker program cannot be started: " + reason;
            fail_unstarted();
            return false;
        }
        worker.tree = std::make_unique<ProcessTree>(worker.process.get(), options_.memory_limit);
        worker.alive = true;
        worker.kill_reason.clear();
        worker.partial_line.clear();
        worker.files_done = 0;
        worker.lines = 0;
        read_next(worker);
        return true;
    }

    // Without a worker nothing can be converted: every file not yet begun fails at once.
    void fail_unstarted()
    {
        while (has_next()) {
            FileState& file = files_[take_next()];
            file.dispatched = true;
            for (Step step : file.worker_steps)
                file.outcomes.push_back(failed(step, start_failure_));
            finish(file);
        }
        flush();
    }

    // Reads whatever the worker has written, however many lines, and handles them in one go. A pipe
    // that can be polled is watched for as long as the worker runs: an asynchronous read per
    // wake-up costs this thread several turns of its loop for each line.
    void read_next(Worker& worker)
    {
        GInputStream* stream = g_subprocess_get_stdout_pipe(worker.process.get());
        worker.reading = true;
        worker.readable.reset(pipe_readable_source(
            stream, [](void* data) -> int { return static_cast<Worker*>(data)->run->on_readable(*static_cast<Worker*>(data)); },
            &worker));
        if (worker.readable) {
            g_source_attach(worker.readable.get(), context_.get());
            return;
        }
        g_input_stream_read_async(
            stream, worker.buffer.data(), worker.buffer.size(), G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* worker = static_cast<Worker*>(data);
                const gssize length = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
                worker->reading = false;
                if (length > 0) {
                    worker->run->on_output(*worker, std::string_view(worker->buffer.data(), length));
                    worker->run->read_next(*worker);
                } else {
                    worker->run->on_output_closed(*worker);
                }
            },
            &worker);
    }

    bool on_readable(Worker& worker)
    {
        const long length = read_pipe_now(g_subprocess_get_stdout_pipe(worker.process.get()), worker.buffer.data(),
                                           worker.buffer.size());
        if (length > 0) {
            on_output(worker, std::string_view(worker.buffer.data(), static_cast<std::size_t>(length)));
            return true;
        }
        if (length == -1)
            return true;
        // The loop holds the source until this returns and then drops it.
        worker.readable.reset();
        worker.reading = false;
        on_output_closed(worker);
        return false;
    }

    void on_output(Worker& worker, std::string_view data)
    {
        std::string_view::size_type end;
        while ((end = data.find('\n')) != std::string_view::npos) {
            if (worker.partial_line.empty()) {
                on_message(worker, data.substr(0, end));
            } else {
                worker.partial_line.append(data.substr(0, end));
                on_message(worker, worker.partial_line);
                worker.partial_line.clear();
            }
            data.remove_prefix(end + 1);
        }
        // A line without its end is never acted on, even when the worker dies here: a temporary
        // file's name cut short could name another file.
        worker.partial_line.append(data);
        flush();
        feed(worker);
        end_idle_workers();
    }

    void on_message(Worker& worker, std::string_view line)
    {
        const std::vector<std::string> fields = protocol::split(line);
        if (worker.files.empty() || fields.empty())
            return;
        FileState& file = files_[worker.files.front()];
        if (fields[0] == "T" && fields.size() == 2) {
            worker.temp_files.push_back(fields[1]);
            ++worker.lines;
        } else if (const std::optional<StepOutcome> outcome = protocol::parse_outcome(fields)) {
            file.outcomes.push_back(*outcome);
            ++worker.reported;
            ++worker.lines;
        } else if (fields[0] == "D") {
            // The temporary files of a finished file are committed or removed by the worker.
            finish(file);
            worker.files.pop_front();
            ++worker.files_done;
            worker.lines = 0;
            begin_first(worker);
        }
    }

    void on_output_closed(Worker& worker)
    {
        // Make sure it is gone (and with it what it started) before its files are tidied up.
        worker.tree->kill();
        worker.waiting = true;
        g_subprocess_wait_async(
            worker.process.get(), nullptr,
            [](GObject*, GAsyncResult*, gpointer data) {
                auto* worker = static_cast<Worker*>(data);
                worker->waiting = false;
                worker->run->on_exited(*worker);
            },
            &worker);
    }

    void on_exited(Worker& worker)
    {
        worker.alive = false;
        // What it noted of the file in flight and had not yet written to the pipe. Only its
        // announcements and outcomes: the end of a file comes through the pipe alone.
        if (!worker.files.empty() && worker.journal)
            for (const protocol::JournalEntry& entry :
                 protocol::read_journal(worker.journal->bytes(), worker.files_done + 1))
                if (entry.index >= worker.lines && (entry.line.rfind("T\t", 0) == 0 || entry.line.rfind("O\t", 0) == 0))
                    on_message(worker, entry.line);
        const bool died_idle = worker.files.empty() && worker.kill_reason.empty();
        if (!worker.files.empty()) {
            const std::string reason =
                !worker.kill_reason.empty()
                    ? worker.kill_reason
                    : "the renderer stopped unexpectedly (" + ended_text(process_end(worker.process.get())) + ")";
            // Those of finished steps were moved or removed by the worker and are gone by now.
            std::string left_behind;
            for (const std::string& announced : worker.temp_files) {
                // Removed unseen: whatever a dying worker's memory held, only a temporary name in a
                // format folder of this run is ever taken.
                const fs::path temp = path_from_utf8(announced);
                if (!is_run_temp_file(temp))
                    continue;
                try {
                    remove_existing_file(temp);
                } catch (const FsError& e) {
                    left_behind += std::string("; a temporary file is left behind: ") + e.what();
                }
            }
            worker.temp_files.clear();
            FileState& file = files_[worker.files.front()];
            // The step under way when the worker died is the one whose temporary files they were.
            if (worker.reported < file.worker_steps.size()) {
                file.outcomes.push_back(failed(file.worker_steps[worker.reported], reason + left_behind));
                for (std::size_t i = worker.reported + 1; i < file.worker_steps.size(); ++i)
                    file.outcomes.push_back(failed(file.worker_steps[i], reason));
            } else if (!left_behind.empty()) {
                file.outcomes.push_back(failed(file.worker_steps.back(), reason + left_behind));
            }
            finish(file);
            worker.files.pop_front();
            // The worker never began the files waiting behind that one: another takes them, or,
            // after a stop, nobody.
            for (auto it = worker.files.rbegin(); it != worker.files.rend(); ++it) {
                files_[*it].dispatched = false;
                requeued_.push_front(*it);
            }
            worker.files.clear();
            flush();
        }
        worker.tree.reset();
        worker.process.reset();
        // A worker that died without a file of its own is not started again: something beyond any
        // one drawing is wrong. The others carry on; when none is left, nothing can be converted.
        if (died_idle) {
            worker.retired = true;
            if (std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->retired; })) {
                start_failure_ = "the converter's worker program ended before it took a file";
                fail_unstarted();
            }
            return;
        }
        // Files it gave back may go to any worker that is free.
        for (auto& other : workers_)
            feed(*other);
    }

    // A temporary file's name directly in one of the format folders below the output root, spelled
    // as the worker spells them: no "." or ".." can lead out of it to a file of the user's.
    bool is_run_temp_file(const fs::path& temp) const
    {
        if (!is_temp_file_name(temp.filename()))
            return false;
        const fs::path folder = temp.parent_path();
        const std::string folder_name = path_utf8(folder.filename());
        return std::any_of(output_steps.begin(), output_steps.end(),
                           [&](const StepSpec& spec) { return spec.folder == folder_name; }) &&
               folder.parent_path() == output_root_;
    }

    void finish(FileState& file)
    {
        for (StepOutcome& outcome : file.refused)
            file.outcomes.push_back(std::move(outcome));
        file.refused.clear();
        file.finished = true;
    }

    void flush()
    {
        if (show_lines() && lines_out_)
            lines_out_();
    }

    // Lines go out in list order: a file's lines wait until every file before it is done. After a
    // stop, files that never started are left out. Whether any went out.
    bool show_lines()
    {
        bool shown_any = false;
        while (shown_ < files_.size()) {
            FileState& file = files_[shown_];
            if (!file.dispatched) {
                if (!stopping_ || !all_settled())
                    return shown_any;
                // A file that waited behind a slower one in a worker's input, while files after it
                // were begun, is stopped like those: the log leaves out only files after the last
                // one begun.
                const bool later_begun = std::any_of(files_.begin() + static_cast<std::ptrdiff_t>(shown_) + 1,
                                                     files_.end(), [](const FileState& f) { return f.dispatched; });
                if (!later_begun) {
                    shown_ = files_.size();
                    break;
                }
                file.dispatched = true;
                for (Step step : file.worker_steps)
                    file.outcomes.push_back(failed(step, stop_reason));
                finish(file);
            }
            if (!file.progress_shown) {
                log_(progress_line(shown_ + 1, files_.size(), file.svg));
                file.progress_shown = true;
                shown_any = true;
            }
            for (; file.shown < file.outcomes.size(); ++file.shown) {
                log_(status_line(file.outcomes[file.shown]));
                shown_any = true;
            }
            if (!file.finished)
                return shown_any;
            ++summary_.done;
            if (std::any_of(file.outcomes.begin(), file.outcomes.end(), [](const StepOutcome& o) { return !o.ok; }))
                ++summary_.with_failures;
            ++shown_;
            if (progress_)
                progress_(summary_);
        }
        return shown_any;
    }

    const RunnerOptions& options_;
    std::atomic<bool>& stop_requested_;
    const fs::path out_base_;
    const fs::path out_base_sent_ = absolute_path(out_base_);
    const fs::path output_root_ = without_trailing_separator(out_base_sent_);
    const FormatFlags flags_;
    const int scale_;
    const LineSink& log_;
    const ProgressSink& progress_;
    const LinesOutSink& lines_out_;
    ContextPtr context_;
    fs::path program_ = options_.worker_program.empty() ? default_worker_program() : options_.worker_program;
    std::vector<FileState> files_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::size_t next_ = 0;
    std::deque<std::size_t> requeued_;
    std::size_t shown_ = 0;
    bool stopping_ = false;
    std::string start_failure_;
    std::vector<std::string> inkscape_arguments_;
    RunSummary summary_;
};

}  // namespace

RunPlan plan_run(const fs::path& folder)
{
    RunPlan plan;
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) {
        plan.refusal = RunPlan::Refusal::NotAFolder;
        return plan;
    }
    // A folder typed or chosen as "C:/art" would give paths of both separators on Windows, and
    // every path shown is made from this one.
    const fs::path native = fs::path(folder).make_preferred();
    plan.files = list_svg_files(native);
    if (plan.files.empty()) {
        plan.refusal = RunPlan::Refusal::NoSvgFiles;
        return plan;
    }
    try {
        plan.out_base = ensure_subdir(native, std::string(output_root_name));
    } catch (const std::exception& e) {
        plan.refusal = RunPlan::Refusal::NoOutputRoot;
        plan.reason = e.what();
        plan.files.clear();
    }
    return plan;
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
}

BatchRunner::~BatchRunner() = default;

RunSummary BatchRunner::run(const std::vector<fs::path>& files, const fs::path& out_base, const FormatFlags& flags,
                            int scale, const LineSink& log, const ProgressSink& progress, const LinesOutSink& lines_out)
{
    Run run(options_, stop_requested_, files, out_base, flags, scale, log, progress, lines_out);
    return run.go();
}

void BatchRunner::stop()
{
    stop_requested_ = true;
}

}  // namespace vopplet
