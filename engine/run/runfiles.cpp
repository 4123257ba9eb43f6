// SPDX-License-Identifier: MIT
#include "runfiles.h"

#include "names.h"
#include "outputtree.h"
#include "runsetup.h"

namespace fs = std::filesystem;

namespace vopplet {

RunFiles::RunFiles(const std::vector<fs::path>& sent, const std::vector<fs::path>& subfolders,
                   const fs::path& out_base_sent, const OutputChoices& choices,
                   std::vector<std::vector<std::size_t>> sizes, OrderedLog& log, RunRecord& record,
                   std::function<void()> flush)
    : sent_(sent), subfolders_(subfolders), out_base_sent_(out_base_sent), choices_(choices), log_(log),
      record_(record), flush_(std::move(flush))
{
    jobs_.reserve(sizes.size());
    for (std::vector<std::size_t>& file_sizes : sizes)
        jobs_.push_back({false, 0, std::move(file_sizes), false});
}

std::size_t RunFiles::take_next(bool hand_offs)
{
    if (!for_inkscape_.empty() && hand_offs)
        return take_hand_off();
    if (!requeued_.empty()) {
        const std::size_t index = requeued_.front();
        requeued_.pop_front();
        return index;
    }
    const std::size_t index = next_++;
    pass_up_to_date();
    return index;
}

void RunFiles::pass_up_to_date()
{
    bool passed = false;
    while (!stopping_ && next_ < jobs_.size() && record_.up_to_date(next_)) {
        const std::size_t index = next_++;
        log_.dispatched(index);
        for (const PlannedOutput& output : log_.worker_outputs(index))
            log_.add(index, already_up_to_date(output.step, relative_output(output.step, sent_[index],
                                                                            choices_.sizes[output.size].suffix,
                                                                            host_platform(), subfolders_[index])));
        log_.finish(index);
        passed = true;
    }
    if (passed)
        flush_();
}

void RunFiles::dispatch(std::size_t index)
{
    log_.dispatched(index);
    record_.note_dispatched(index);
}

std::string RunFiles::request(std::size_t index) const
{
    return file_request(choices_, log_.worker_outputs(index), jobs_[index].sizes, sent_[index], out_base_sent_,
                        subfolders_[index]);
}

// Only one file per worker towards the end, so that no file waits behind another's while a worker
// is free; and while files given back are redone, so that a waiting file always comes later in the
// list than the one before it, whose lines are shown first.
std::size_t RunFiles::queue_depth(std::size_t regular_workers) const
{
    if (!requeued_.empty())
        return 1;
    const std::size_t left = requeued_.size() + (jobs_.size() - next_);
    return left >= 2 * regular_workers ? 2 : 1;
}

void RunFiles::add(std::size_t index, StepOutcome outcome, bool may_redo)
{
    Job& job = jobs_[index];
    if (job.skip > 0)
        --job.skip;  // given by the first try, whose outcome stays
    else if (job.memory_failed)
        ;  // held back: the redo gives them
    else if (!outcome.ok && outcome.for_memory && may_redo)
        job.memory_failed = true;
    else
        log_.add(index, std::move(outcome));
}

void RunFiles::done(std::size_t index)
{
    if (jobs_[index].memory_failed)
        queue_alone(index);
    else
        log_.finish(index);
}

// Redone alone when the worker may have died for memory, else the file's steps without an outcome
// fail.
void RunFiles::abandoned(std::size_t index, const std::string& killed_for, const std::string& end_text,
                         const std::string& left_behind, bool may_redo)
{
    const std::string reason =
        !killed_for.empty() ? killed_for : "the renderer stopped unexpectedly (" + end_text + ")";
    Job& job = jobs_[index];
    const std::vector<PlannedOutput>& outputs = log_.worker_outputs(index);
    // A worker that died by itself under the shared cap may have died for memory, as allocations
    // that fail in C libraries end the process: the file gets its redo.
    const bool redo = !stopping_ && left_behind.empty() && may_redo && (job.memory_failed || killed_for.empty());
    // The first step without an outcome: the one under way, whose temporary files they were.
    // Outcomes kept from a first try count as given; those held back for a redo that will not
    // come fail with the rest.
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

void RunFiles::give_back(std::deque<std::size_t>& files)
{
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        log_.given_back(*it);
        requeued_.push_front(*it);
    }
    files.clear();
}

void RunFiles::hand_off(std::size_t index)
{
    hand_back(index);
    for_inkscape_.push_back({index, std::chrono::steady_clock::now()});
}

void RunFiles::hand_back(std::size_t index)
{
    log_.given_back(index);
    jobs_[index].needs_inkscape = true;
}

std::optional<std::chrono::steady_clock::time_point> RunFiles::hand_off_waiting_since() const
{
    if (for_inkscape_.empty())
        return std::nullopt;
    return for_inkscape_.front().since;
}

std::size_t RunFiles::take_hand_off()
{
    const std::size_t index = for_inkscape_.front().index;
    for_inkscape_.pop_front();
    return index;
}

// The file waits, its lines so far kept and later ones held back, until it is redone alone.
void RunFiles::queue_alone(std::size_t index)
{
    Job& job = jobs_[index];
    job.memory_failed = false;
    job.skip = log_.outcome_count(index);
    alone_.push_back(index);
    if (stopping_)
        fail_waiting_alone(std::string(stop_reason));
}

std::size_t RunFiles::take_alone()
{
    const std::size_t index = alone_.front();
    alone_.pop_front();
    return index;
}

void RunFiles::fail_waiting_alone(const std::string& reason)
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
    flush_();
}

void RunFiles::fail_unstarted(const std::string& reason)
{
    while (has_next()) {
        const std::size_t index = take_next();
        log_.dispatched(index);
        for (const PlannedOutput& output : log_.worker_outputs(index))
            log_.add(index, failed(output.step, reason));
        log_.finish(index);
    }
    flush_();
}

void RunFiles::stop()
{
    stopping_ = true;
    log_.stop();
}

}  // namespace vopplet
