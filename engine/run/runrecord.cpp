// SPDX-License-Identifier: MIT
#include "runrecord.h"

#include "text.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace vopplet {

RunRecord::RunRecord(const std::vector<fs::path>& sent, const std::vector<fs::path>& subfolders)
    : sent_(sent), subfolders_(subfolders)
{
}

std::size_t RunRecord::find_up_to_date(const fs::path& output_root, const OutputChoices& choices,
                                       const std::optional<fs::path>& inkscape, const OrderedLog& log)
{
    const std::vector<PlannedOutput> planned = choices.planned();
    // Until this has run, check_ is empty, and note_dispatched() and write() return before they
    // index the vectors sized below.
    check_.emplace(output_root, choices, inkscape);
    up_to_date_.assign(sent_.size(), false);
    stamped_.assign(sent_.size(), false);
    inputs_.assign(sent_.size(), std::nullopt);
    std::size_t left = 0;
    for (std::size_t i = 0; i < sent_.size(); ++i) {
        // Only a drawing a worker would make every output of, at every size, can be up to date.
        up_to_date_[i] = log.worker_outputs(i) == planned && check_->up_to_date(sent_[i], subfolders_[i]);
        // Counts the files still to convert: of three with one up to date, 2.
        left += up_to_date_[i] ? 0 : 1;
    }
    return left;
}

void RunRecord::note_dispatched(std::size_t index)
{
    // A file dispatched again, after a give-back or for a redo, keeps its first stamp: a later one
    // could describe a drawing edited after the first try had already given outcomes.
    if (!check_ || stamped_[index])
        return;
    stamped_[index] = true;
    inputs_[index] = UpToDateCheck::input_stamp(sent_[index]);
}

void RunRecord::write(const OrderedLog& outcomes, const LineSink& log)
{
    if (!check_)
        return;
    for (std::size_t i = 0; i < sent_.size(); ++i) {
        const std::vector<StepOutcome>& made = outcomes.outcomes(i);
        // A file without outcomes counts as untouched too, while a single outcome not marked up to
        // date sends the whole file to made().
        const bool untouched =
            made.empty() || std::all_of(made.begin(), made.end(), [](const StepOutcome& o) { return o.up_to_date; });
        if (untouched)
            check_->keep(sent_[i]);
        else
            check_->made(sent_[i], inputs_[i], made, subfolders_[i]);
    }
    // A std::exception from the write becomes a log line, so it does not reach the caller.
    try {
        check_->write();
    } catch (const std::exception& e) {
        log("\u2717 the record of up-to-date outputs was not written, so the next run converts again "
            "what this one converted: " +
            escape_for_log(e.what()));
    }
}

}  // namespace vopplet
