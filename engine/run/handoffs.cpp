// SPDX-License-Identifier: MIT
// The coordinator's side of the drawings only Inkscape can draw: they are handed off to a worker
// that keeps its Inkscape running, and more such workers are made when hand-offs queue up.
#include "coordinator.h"

#include <algorithm>
#include <utility>

namespace vopplet {

void RunCoordinator::on_file_handed_off(PoolWorker& worker)
{
    const std::size_t index = worker.files.front();
    worker.files.pop_front();
    // A worker told to keep Inkscape hands a file back only having started its Inkscape for it (or
    // one sent before it was told, whose next try starts it): the file waits for it alone.
    if ((worker.keeps_inkscape || worker.alone) && !worker.reserved) {
        files_.hand_back(index);
        worker.reserved = index;
        if (!worker.inkscape_ready && !worker.warming_since)
            worker.warming_since = std::chrono::steady_clock::now();
    } else {
        files_.hand_off(index);
    }
    begin_first(worker);
    pool_->inkscape_keeper();
    for (const auto& other : pool_->workers())
        if (other->keeps_inkscape && other.get() != &worker)
            feed(*other);
}

void RunCoordinator::on_inkscape_ready(PoolWorker& worker)
{
    worker.inkscape_ready = true;
    keeper_ready_since_ = std::chrono::steady_clock::now();
    if (worker.warming_since)
        inkscape_start_ = std::max(inkscape_start_, keeper_ready_since_ - *std::exchange(worker.warming_since, std::nullopt));
}

bool RunCoordinator::holds_hand_off(const PoolWorker& worker) const
{
    return worker.reserved ||
           std::any_of(worker.files.begin(), worker.files.end(), [&](std::size_t i) { return files_.needs_inkscape(i); });
}

// A drawing handed off that has waited as long as starting an Inkscape takes, while every worker
// that keeps one is busy with another (or holds files before it), gets a worker of its own: the
// one with the fewest files, which starts its Inkscape for that drawing. Only while no keeper's
// Inkscape is starting, and counting from when the last came up: a drawing waiting for a start is
// served no sooner by another, and keepers are added one at a time.
void RunCoordinator::spread_hand_offs(std::chrono::steady_clock::time_point now)
{
    const auto since = files_.hand_off_waiting_since();
    if (files_.stopping() || !since || !pool_->keepers_ready() ||
        now - std::max(*since, keeper_ready_since_) <
            std::max<std::chrono::steady_clock::duration>(hand_off_patience, inkscape_start_))
        return;
    PoolWorker* keeper = pool_->next_keeper();
    if (!keeper)
        return;
    pool_->keep_inkscape(*keeper);
    keeper->reserved = files_.take_hand_off();
    feed(*keeper);
}

}  // namespace vopplet
