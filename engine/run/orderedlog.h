// SPDX-License-Identifier: MIT
// The log of a run in the order of its file list, as if one file had been done after the other:
// each file's lines are held until every file before it is done, whichever worker does it and
// whenever. It keeps what each file came to and the run's counts; it knows nothing of workers, so
// that the order of the log can be tried alone.
#pragma once

#include "outcome.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

// Told after each batch of lines handed to the log, before the runner waits for its workers again:
// a log that holds lines back to write them together writes them out then.
using LinesOutSink = std::function<void()>;

struct RunProgress {
    std::size_t total = 0;
    std::size_t done = 0;           // files whose lines are all out
    std::size_t with_failures = 0;  // of those, the ones with a failed output
    std::size_t up_to_date = 0;     // of those, the ones whose every output was up to date
    std::size_t with_notes = 0;     // of those, the ones written whole but with a note (has_note)
    // Of those, the ones a stop left unfinished, with no failure of their own: not failures.
    std::size_t stopped_files = 0;
    // The first file with a failed output, named as the log names it; empty while there is none.
    std::string first_failed;
    std::uint64_t bytes_total = 0;  // the input files' sizes together, as listed
    std::uint64_t bytes_done = 0;   // of those, the done files'
    // The file the log waits for (the first whose lines are not all out), named as the log names
    // it, once it has been under way for RunnerOptions::waiting_after; empty otherwise.
    std::string waiting_for;
    std::chrono::milliseconds waited{0};  // how long that file has been under way
    // No Inkscape of the run has answered yet while the one it starts ahead is what the file waits
    // for, most likely: a start of Inkscape takes seconds, and is no hang of the file's.
    bool starting_inkscape = false;
};

struct RunSummary : RunProgress {
    bool stopped = false;
};

using ProgressSink = std::function<void(const RunProgress&)>;

// "1,997": grouped in threes, as the window groups them in English.
std::string grouped(std::size_t value);

// "2,000 files: 3 converted, 1,997 up to date", then ", 2 with failures" when there are any and
// ", 5 not converted (stopped)" after a stop: the end of a run that skipped up-to-date drawings.
std::string up_to_date_summary(const RunSummary& summary);

// "2,000 files: 1,998 done, 0 with failures", the failures naming the first ("2 with failures:
// broken.svg, …"), then ", 3 with notes" when there are any and ", 5 not converted (stopped)"
// after a stop, which names failures only when there are any; skipping, up_to_date_summary's
// form with the same additions.
std::string run_summary(const RunSummary& summary, bool skipping);

// The reason of every output a stop leaves unfinished. Such outcomes (StepOutcome::stopped) are
// not failures: a file's get one line between them, stopped_file_line.
inline constexpr std::string_view stop_reason = "stopped before this output was finished";

class OrderedLog {
public:
    using Clock = std::chrono::steady_clock;

    struct File {
        std::filesystem::path svg;         // as the log names it
        std::uint64_t bytes = 0;           // its size, for the progress
        std::vector<PlannedOutput> worker_outputs;  // what a worker is asked to make of it, at the run's sizes
        std::vector<StepOutcome> refused;  // outputs refused before any work: they come last
        std::filesystem::path subfolder;   // below the chosen folder, which the log names with svg's name
        // Beside worker_outputs, the size each is made at, which a failure's line names first (see
        // claim_outputs); none, or empty ones, in a run of one size.
        std::vector<std::string> step_labels = {};
    };

    // The sinks are held by reference and must outlive the log; progress and lines_out may be
    // empty. waiting_after: see RunnerOptions.
    OrderedLog(std::vector<File> files, const LineSink& log, const ProgressSink& progress,
               const LinesOutSink& lines_out, std::chrono::milliseconds waiting_after);

    std::size_t size() const { return files_.size(); }
    const std::vector<PlannedOutput>& worker_outputs(std::size_t index) const { return files_[index].worker_outputs; }
    std::size_t outcome_count(std::size_t index) const { return files_[index].outcomes.size(); }
    // What the file's outputs came to so far, in the order of its lines.
    const std::vector<StepOutcome>& outcomes(std::size_t index) const { return files_[index].outcomes; }
    bool finished(std::size_t index) const { return files_[index].finished; }
    bool all_finished() const { return finished_ == files_.size(); }

    // The file is sent to a worker; given back: the worker never began it, it waits for another.
    // Which files were sent decides what a stop leaves out (see release).
    void dispatched(std::size_t index);
    void given_back(std::size_t index);
    // A worker has begun it: the log's wait for it counts from now.
    void begun(std::size_t index, Clock::time_point when);
    // The file's next outcome; it is the next of worker_outputs, whose size it takes.
    void add(std::size_t index, StepOutcome outcome);
    // No more outcomes come for it: its refused outputs follow the others.
    void finish(std::size_t index);

    // From now on no file starts: release leaves out what never began, progress reports no wait.
    void stop();
    bool stopped() const { return stopped_; }

    // Writes every line whose turn has come, then tells lines_out if there was any: a file's
    // progress line once every file before it is done, its status lines as they come, and after
    // its last the progress. settled: the run is stopped and no worker holds a file any more; then
    // files never sent are dealt with at once: those after the last file sent get no lines at all,
    // any other (it waited behind a slower one in a worker's input) fails with stop lines.
    // Whether any line went out.
    bool release(bool settled = false);

    // While the log waits for a file that has been under way longer than waiting_after, the
    // progress says so, at most once a second.
    void report_waiting(Clock::time_point now);

    // While the run waits for the Inkscape it started ahead to answer (RunProgress::starting_inkscape).
    void set_starting_inkscape(bool starting) { starting_inkscape_ = starting; }

    // The last lines and the end marker (or the stopped marker), then lines_out.
    RunSummary end();

    const RunSummary& summary() const { return summary_; }

private:
    struct State : File {
        explicit State(File file) : File(std::move(file)) {}
        std::vector<StepOutcome> outcomes;
        bool dispatched = false;
        bool finished = false;
        bool progress_shown = false;
        std::size_t shown = 0;  // status lines written
        bool stop_line_shown = false;
        std::optional<Clock::time_point> begun;
    };

    bool show_lines(bool settled);
    // The outcome that comes next for the file, its reason naming its size when it failed.
    StepOutcome labelled(const State& file, StepOutcome outcome) const;
    bool note_waiting(RunProgress& progress, Clock::time_point now);

    std::vector<State> files_;
    const LineSink& log_;
    const ProgressSink& progress_;
    const LinesOutSink& lines_out_;
    const std::chrono::milliseconds waiting_after_;
    std::size_t shown_ = 0;     // files whose lines are all out
    std::size_t finished_ = 0;  // files finished, out or not
    bool stopped_ = false;
    bool starting_inkscape_ = false;
    Clock::time_point next_waiting_report_;
    RunSummary summary_;
};

}  // namespace vopplet
