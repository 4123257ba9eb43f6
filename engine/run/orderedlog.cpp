// SPDX-License-Identifier: MIT
#include "orderedlog.h"

#include "fsutil.h"

#include <algorithm>
#include <utility>

namespace vopplet {

// Puts the outcomes of files, which may arrive in any order, into one log in the order of the file
// list, and counts how the files ended. dispatched, given_back, begun, add and finish only record
// state; release then writes whatever has become due, through show_lines. The shown_ cursor ties
// this together: files before it have been dealt with, and the one it stands on holds back all
// later ones. end makes a last release as if settled, so by then no worker may still hold a file.
// The summary texts are worked out from the same counts.
std::string grouped(std::size_t value)
{
    std::string digits = std::to_string(value);
    // Works from the right, so earlier insertions don't move the places still to come: "1234567"
    // becomes "1234,567", then "1,234,567". Stopping at 3 keeps a comma from leading "123".
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits;
}

namespace {

std::string summary_tail(const RunSummary& summary, bool failures_always)
{
    std::string text;
    if (summary.with_failures > 0 || failures_always) {
        text += ", " + grouped(summary.with_failures) + " with failures";
        if (!summary.first_failed.empty())
            text += ": " + summary.first_failed + (summary.with_failures > 1 ? ", \u2026" : "");
    }
    if (summary.with_notes > 0)
        text += ", " + grouped(summary.with_notes) + " with notes";
    // Files the log never reached plus those it reached but a stop cut short: 10 in total, 7 done,
    // 2 of them stopped, gives 5. Stopped files are part of done, so they have to be added back.
    if (summary.stopped)
        text += ", " + grouped(summary.total - summary.done + summary.stopped_files) + " not converted (stopped)";
    return text;
}

std::string files_text(std::size_t total)
{
    return grouped(total) + (total == 1 ? " file: " : " files: ");
}

}  // namespace

std::string up_to_date_summary(const RunSummary& summary)
{
    // show_lines puts a done file into at most one of these four counts, so the subtraction can't
    // go below zero. 10 done with 1 failed, 6 up to date and 1 with notes leaves 2 converted.
    const std::size_t converted =
        summary.done - summary.with_failures - summary.up_to_date - summary.with_notes - summary.stopped_files;
    return files_text(summary.total) + grouped(converted) + " converted, " + grouped(summary.up_to_date) +
           " up to date" + summary_tail(summary, false);
}

std::string run_summary(const RunSummary& summary, bool skipping)
{
    if (skipping)
        return up_to_date_summary(summary);
    // Up-to-date files are not taken off here: without skipping they count as done.
    const std::size_t done = summary.done - summary.with_failures - summary.with_notes - summary.stopped_files;
    return files_text(summary.total) + grouped(done) + " done" + summary_tail(summary, !summary.stopped);
}

OrderedLog::OrderedLog(std::vector<File> files, const LineSink& log, const ProgressSink& progress,
                       const LinesOutSink& lines_out, std::chrono::milliseconds waiting_after)
    : log_(log), progress_(progress), lines_out_(lines_out), waiting_after_(waiting_after)
{
    files_.reserve(files.size());
    for (File& file : files) {
        summary_.bytes_total += file.bytes;
        files_.emplace_back(std::move(file));
    }
    summary_.total = files_.size();
}

void OrderedLog::dispatched(std::size_t index)
{
    files_[index].dispatched = true;
}

void OrderedLog::given_back(std::size_t index)
{
    files_[index].dispatched = false;
}

void OrderedLog::begun(std::size_t index, Clock::time_point when)
{
    files_[index].begun = when;
}

StepOutcome OrderedLog::labelled(const State& file, StepOutcome outcome) const
{
    // The number of outcomes so far is the place of this one, so outcomes must be added in the
    // order of worker_outputs, and this must run before the outcome is stored. One past the end of
    // the list keeps its own size and reason.
    const std::size_t position = file.outcomes.size();
    if (position < file.worker_outputs.size())
        outcome.size = file.worker_outputs[position].size;
    if (!outcome.ok && position < file.step_labels.size())
        outcome.detail = sized_reason(file.step_labels[position], std::move(outcome.detail));
    return outcome;
}

void OrderedLog::add(std::size_t index, StepOutcome outcome)
{
    State& file = files_[index];
    // A stop is known by its exact reason text, so the test has to come before labelled, which may
    // change that text.
    if (!outcome.ok && outcome.detail == stop_reason)
        outcome.stopped = true;
    file.outcomes.push_back(labelled(file, std::move(outcome)));
}

void OrderedLog::finish(std::size_t index)
{
    State& file = files_[index];
    // These bypass labelled, having no place in worker_outputs to take a size from. Clearing the
    // list and testing finished make a second call harmless to both the lines and the count.
    for (StepOutcome& outcome : file.refused)
        file.outcomes.push_back(std::move(outcome));
    file.refused.clear();
    if (!file.finished)
        ++finished_;
    file.finished = true;
}

void OrderedLog::stop()
{
    stopped_ = true;
}

bool OrderedLog::release(bool settled)
{
    const bool shown_any = show_lines(settled);
    if (shown_any && lines_out_)
        lines_out_();
    return shown_any;
}

// Can be called again at any time: progress_shown, shown and stop_line_shown remember what is
// already out for the file under the cursor, so a later call goes on where this one returned.
bool OrderedLog::show_lines(bool settled)
{
    bool shown_any = false;
    while (shown_ < files_.size()) {
        State& file = files_[shown_];
        if (!file.dispatched) {
            if (!stopped_ || !settled)
                return shown_any;
            // A file that waited behind a slower one in a worker's input, while files after it
            // were begun, is stopped like those: the log leaves out only files after the last
            // one begun.
            const bool later_begun = std::any_of(files_.begin() + static_cast<std::ptrdiff_t>(shown_) + 1,
                                                 files_.end(), [](const State& f) { return f.dispatched; });
            if (!later_begun) {
                // Skips the rest without raising done, which is how summary_tail comes to count
                // these files as not converted.
                shown_ = files_.size();
                break;
            }
            // From here the file goes through the ordinary path below: add marks each of these
            // outcomes as stopped, and finish lets the cursor pass.
            file.dispatched = true;
            for (const PlannedOutput& output : file.worker_outputs)
                add(shown_, failed(output.step, std::string(stop_reason)));
            finish(shown_);
        }
        if (!file.progress_shown) {
            log_(progress_line(shown_ + 1, files_.size(), file.svg, file.subfolder));
            file.progress_shown = true;
            shown_any = true;
        }
        for (; file.shown < file.outcomes.size(); ++file.shown) {
            const StepOutcome& outcome = file.outcomes[file.shown];
            if (!outcome.stopped)
                log_(status_line(outcome));
            else if (!std::exchange(file.stop_line_shown, true))
                log_(std::string(stopped_file_line));
            else
                continue;
            shown_any = true;
        }
        if (!file.finished)
            return shown_any;
        ++summary_.done;
        summary_.bytes_done += file.bytes;
        const auto any = [&file](auto&& test) { return std::any_of(file.outcomes.begin(), file.outcomes.end(), test); };
        // The order of the tests decides: a file with one real failure and one stopped output
        // counts as failed, not as stopped. A file without outcomes must not reach all_of, which
        // is true for an empty list and would call it up to date.
        if (any([](const StepOutcome& o) { return !o.ok && !o.stopped; })) {
            ++summary_.with_failures;
            if (summary_.first_failed.empty())
                summary_.first_failed = escape_for_log(shown_relative(file.subfolder, file.svg.filename()));
        } else if (file.stop_line_shown) {
            ++summary_.stopped_files;
        } else if (any([](const StepOutcome& o) { return has_note(o); })) {
            ++summary_.with_notes;
        } else if (!file.outcomes.empty() &&
                   std::all_of(file.outcomes.begin(), file.outcomes.end(), [](const StepOutcome& o) { return o.up_to_date; })) {
            ++summary_.up_to_date;
        }
        ++shown_;
        if (progress_) {
            // A copy, so that the waiting fields never stay in summary_. The cursor has already
            // moved on, so note_waiting looks at the next file.
            RunProgress progress = summary_;
            note_waiting(progress, Clock::now());
            progress_(progress);
        }
    }
    return shown_any;
}

void OrderedLog::report_waiting(Clock::time_point now)
{
    // next_waiting_report_ is also moved by the progress show_lines sends, so a wait just named
    // there isn't repeated within the second.
    if (!progress_ || now < next_waiting_report_)
        return;
    RunProgress progress = summary_;
    if (note_waiting(progress, now))
        progress_(progress);
}

// Whether the log waits for a file that has been under way for more than a moment; if so,
// progress names it.
bool OrderedLog::note_waiting(RunProgress& progress, Clock::time_point now)
{
    if (stopped_ || shown_ >= files_.size())
        return false;
    const State& file = files_[shown_];
    // A file sent but not yet begun has no start to measure from, so it is not reported.
    if (file.finished || !file.begun)
        return false;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - *file.begun);
    if (waited < waiting_after_)
        return false;
    progress.waiting_for = escape_for_log(shown_relative(file.subfolder, file.svg.filename()));
    progress.waited = waited;
    progress.starting_inkscape = starting_inkscape_;
    next_waiting_report_ = now + std::chrono::seconds(1);
    return true;
}

RunSummary OrderedLog::end()
{
    release(true);
    // Set only here, so summary() doesn't tell of a stop before end has run.
    summary_.stopped = stopped_;
    log_(std::string(stopped_ ? stopped_marker : end_marker));
    if (lines_out_)
        lines_out_();
    return summary_;
}

}  // namespace vopplet
