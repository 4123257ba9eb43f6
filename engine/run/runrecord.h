// SPDX-License-Identifier: MIT
// The record of up-to-date outputs as one run uses it (see uptodate.h): which of its drawings are
// up to date before it begins, what each drawing was just before a worker took it, and the record
// the run leaves. A run that does not skip up-to-date drawings neither reads nor writes it.
#pragma once

#include "choices.h"
#include "orderedlog.h"
#include "uptodate.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace vopplet {

class RunRecord {
public:
    // sent: the run's files as its workers are given them, subfolders: where below the format
    // folders each one's outputs go; both outlive the record.
    RunRecord(const std::vector<std::filesystem::path>& sent, const std::vector<std::filesystem::path>& subfolders);

    // Which drawings are up to date; how many are left to convert. A drawing with an output
    // refused before any work is never up to date: that output fails.
    std::size_t find_up_to_date(const std::filesystem::path& output_root, const OutputChoices& choices,
                                const std::optional<std::filesystem::path>& inkscape, const OrderedLog& log);
    bool up_to_date(std::size_t index) const { return index < up_to_date_.size() && up_to_date_[index]; }
    // Notes what the drawing is just before a worker first takes it.
    void note_dispatched(std::size_t index);
    // The record the run leaves: what this run made, and for the drawings it did not convert (up
    // to date, or never begun after a stop) what was recorded before. A record that cannot be
    // written costs only skipping in the next run, and log says so.
    void write(const OrderedLog& outcomes, const LineSink& log);

private:
    const std::vector<std::filesystem::path>& sent_;
    const std::vector<std::filesystem::path>& subfolders_;
    std::optional<UpToDateCheck> check_;
    std::vector<char> up_to_date_;
    std::vector<char> stamped_;
    std::vector<std::optional<FileStamp>> inputs_;
};

}  // namespace vopplet
