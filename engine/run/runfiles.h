// SPDX-License-Identifier: MIT
// The files of one run as its coordinator hands them to workers: their order (the list, with files
// given back by a worker that died first, and the files to redo alone after), the up-to-date ones
// passed in their turn, the request for each, what each has given so far, and what a file's steps
// get when its worker ends, cannot be started or is stopped. Which worker takes a file is the
// coordinator's business (coordinator.h); the lines go to the run's OrderedLog.
#pragma once

#include "choices.h"
#include "orderedlog.h"
#include "runrecord.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vopplet {

class RunFiles {
public:
    // sent and subfolders as RunRecord's; sizes: which of the run's sizes each file is made at
    // (see claim_outputs). flush: hands the log's finished lines on, after lines were added.
    RunFiles(const std::vector<std::filesystem::path>& sent, const std::vector<std::filesystem::path>& subfolders,
             const std::filesystem::path& out_base_sent, const OutputChoices& choices,
             std::vector<std::vector<std::size_t>> sizes, OrderedLog& log, RunRecord& record,
             std::function<void()> flush);

    bool has_next() const { return !for_inkscape_.empty() || !requeued_.empty() || next_ < jobs_.size(); }
    // Whether a file is waiting that a worker may take: the files handed off go only to a worker
    // that keeps Inkscape and may take one now (hand_offs).
    bool has_next_for(bool hand_offs) const
    {
        return !requeued_.empty() || next_ < jobs_.size() || (!for_inkscape_.empty() && hand_offs);
    }
    // The next file for a worker: those handed off first (when hand_offs), then those given back,
    // then the list's next, after which the up-to-date ones are passed.
    std::size_t take_next(bool hand_offs = true);
    // The up-to-date drawings from the next in the list on are done without a worker, in their
    // turn, so that a stop leaves out those after the last file begun as it leaves out any other.
    void pass_up_to_date();
    // A worker takes the file from now on.
    void dispatch(std::size_t index);
    std::string request(std::size_t index) const;
    // How many files a worker holds at most, of regular_workers.
    std::size_t queue_depth(std::size_t regular_workers) const;

    // An outcome of the file by its worker; may_redo: a failure for memory is redone alone.
    void add(std::size_t index, StepOutcome outcome, bool may_redo);
    // Its worker is done with it.
    void done(std::size_t index);
    // Its worker ended while it held the file: how the worker ended, and whether the file may be
    // redone alone.
    void abandoned(std::size_t index, const std::string& killed_for, const std::string& end_text,
                   const std::string& left_behind, bool may_redo);
    // Files a worker held but never began, first to last: another takes them, or nobody.
    void give_back(std::deque<std::size_t>& files);
    // Nothing of the file was made: it waits for a worker that keeps Inkscape, ahead of any other
    // file such a worker has not been sent yet.
    void hand_off(std::size_t index);
    // Nothing of the file was made, and its worker started Inkscape for it: it waits for that
    // worker alone, which the coordinator sends it again (PoolWorker::reserved).
    void hand_back(std::size_t index);
    // Since when the longest waiting file handed off has waited; none waits: nullopt.
    std::optional<std::chrono::steady_clock::time_point> hand_off_waiting_since() const;
    // The longest waiting file handed off, for the worker that is to keep Inkscape for it.
    std::size_t take_hand_off();
    // The file was handed off, or handed back: only Inkscape makes its PNG or PDF.
    bool needs_inkscape(std::size_t index) const { return jobs_[index].needs_inkscape; }

    bool has_alone() const { return !alone_.empty(); }
    std::size_t take_alone();
    // The files waiting to be redone alone never will be: the steps they have no outcome for fail.
    void fail_waiting_alone(const std::string& reason);
    // Every file not yet begun fails for reason, no worker being left to take it.
    void fail_unstarted(const std::string& reason);

    void stop();
    bool stopping() const { return stopping_; }
    // Nothing is left to hand out nor waiting, and every file's lines are in.
    bool all_done() const { return !has_next() && alone_.empty() && log_.all_finished(); }

private:
    struct Job {
        // This try failed for memory under the shared cap: what it reports from then on is
        // dropped, and the file is redone alone.
        bool memory_failed = false;
        std::size_t skip = 0;  // outcomes of the redo that the first try already gave
        std::vector<std::size_t> sizes;
        bool needs_inkscape = false;  // see needs_inkscape()
    };
    struct HandOff {
        std::size_t index;
        std::chrono::steady_clock::time_point since;
    };

    void queue_alone(std::size_t index);

    const std::vector<std::filesystem::path>& sent_;
    const std::vector<std::filesystem::path>& subfolders_;
    const std::filesystem::path& out_base_sent_;
    const OutputChoices& choices_;
    OrderedLog& log_;
    RunRecord& record_;
    const std::function<void()> flush_;
    std::vector<Job> jobs_;
    std::size_t next_ = 0;
    std::deque<std::size_t> requeued_;
    std::deque<HandOff> for_inkscape_;  // handed off, for a worker that keeps Inkscape
    std::deque<std::size_t> alone_;  // files to redo alone, in list order
    bool stopping_ = false;
};

}  // namespace vopplet
