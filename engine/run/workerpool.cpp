// SPDX-License-Identifier: MIT
#include "workerpool.h"

#include "names.h"
#include "processes.h"
#include "protocol.h"
#include "running.h"
#include "text.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

// The text uses the largest unit that divides the limit exactly, so no fraction is ever needed:
// 120000 ms gives "2 minutes", 90000 ms "90 seconds" and 1500 ms "1500 milliseconds".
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

// One path shared by the setter and the lookup below. It is built at the first call, so it does
// not depend on the order in which statics of other files are initialized.
fs::path& worker_program_override()
{
    static fs::path program;
    return program;
}

}  // namespace

// An eighth of physical memory, but at least 1 GiB: 16 GiB leaves 2 GiB free, while 8 GiB and
// anything smaller leave 1 GiB.
std::uint64_t memory_margin(std::uint64_t physical)
{
    return std::max<std::uint64_t>(physical / 8, std::uint64_t{1} << 30);
}

MemoryCaps memory_caps(std::uint64_t physical, std::size_t workers, std::uint64_t full_limit)
{
    if (full_limit == 0)
        return {};
    // Physical memory is unknown, so nothing can be divided. Equal caps also mean that the pool
    // gets no alone worker.
    if (physical == 0)
        return {full_limit, full_limit};
    // The values are unsigned: without the comparison, a machine with less memory than the margin
    // would wrap to a huge usable amount.
    const std::uint64_t usable = physical > memory_margin(physical) ? physical - memory_margin(physical) : 0;
    // The floor lifts a small share first and the full limit is applied last, so a full limit
    // below the floor still wins.
    const auto capped = [&](std::uint64_t share) {
        return std::min(full_limit, std::max(worker_memory_floor, share));
    };
    return {capped(usable / std::max<std::size_t>(workers, 1)), capped(usable)};
}

void set_default_worker_program(fs::path program)
{
    worker_program_override() = std::move(program);
}

// The program set by set_default_worker_program wins unchecked; otherwise the running program's
// own folder is tried before the libexec one. An empty result is what WorkerPool::start reports as
// not installed.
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

// The smallest of three bounds: 8 jobs for 3 files give 3 workers if the system allows them. No
// files still counts as one.
std::size_t worker_count(unsigned jobs, std::size_t to_convert, bool may_start_inkscape)
{
    const unsigned cores = usable_cores();
    // More than the system lets this process run would fail for descriptors or processes.
    return std::min<std::size_t>({jobs ? jobs : cores, std::max<std::size_t>(to_convert, 1),
                                  max_workers(process_limits(), may_start_inkscape)});
}

// Workers are held by pointer, so the reference each process has to its PoolWorker, and
// alone_worker_, stay valid as the vector grows.
WorkerPool::WorkerPool(PoolEvents& run, GMainContext* context, const fs::path& output_root, std::size_t count,
                       MemoryCaps caps, WorkerLaunch launch)
    : launch_(std::move(launch))
{
    for (std::size_t i = 0; i < count; ++i) {
        workers_.push_back(std::make_unique<PoolWorker>(run, context, output_root));
        workers_.back()->memory_cap = caps.shared;
    }
    if (caps.shared < caps.alone) {
        workers_.push_back(std::make_unique<PoolWorker>(run, context, output_root));
        alone_worker_ = workers_.back().get();
        alone_worker_->alone = true;
        alone_worker_->memory_cap = caps.alone;
    }
}

std::string WorkerPool::start(PoolWorker& worker)
{
    if (launch_.program.empty())
        return "the converter's worker program (" + executable_name("svgvopplet-worker", host_platform()) +
               ") is not installed beside this program";
    // Both describe the Inkscape of the previous process, which a restarted worker no longer has.
    worker.inkscape_ready = false;
    worker.warming_since.reset();
    const std::string error = worker.process.start(launch_.program, launch_.arguments, worker.memory_cap,
                                                   launch_.shared_journal, launch_.sandbox);
    if (error.empty()) {
        // A new process knows nothing of what its predecessor was told. The alone worker is told
        // too, since it must make everything itself.
        if (launch_.hands_off && (worker.alone || worker.keeps_inkscape))
            worker.process.tell(protocol::keeps_inkscape_line);
        return {};
    }
    worker.retired = true;
    return "the converter's worker program cannot be started: " + error;
}

std::chrono::steady_clock::time_point WorkerPool::begin_first(PoolWorker& worker) const
{
    const auto now = std::chrono::steady_clock::now();
    worker.deadline = now + launch_.time_limit;
    return now;
}

// An idle worker's deadline is left over from an earlier file, so only workers holding files are
// checked. One already being killed keeps its first reason.
void WorkerPool::enforce_deadlines(std::chrono::steady_clock::time_point now)
{
    for (auto& worker : workers_)
        if (!worker->files.empty() && worker->process.alive() && worker->process.kill_reason().empty() &&
            now >= worker->deadline)
            worker->process.kill("took longer than the limit of " + duration_text(launch_.time_limit) +
                                 " per file and was stopped");
}

void WorkerPool::kill_all(const std::string& reason)
{
    for (auto& worker : workers_)
        worker->process.kill(reason);
}

void WorkerPool::end_idle(bool keep_alone)
{
    for (auto& worker : workers_)
        if (worker->process.alive() && worker->files.empty() && !worker->reserved && !(worker->alone && keep_alone))
            worker->process.kill({});
}

// Asking may itself appoint a keeper: when no regular keeper is left, the first regular worker not
// retired becomes one. Among several keepers the last in the pool is returned.
PoolWorker* WorkerPool::inkscape_keeper()
{
    if (!launch_.hands_off)
        return nullptr;
    PoolWorker* keeper = nullptr;
    for (auto& worker : workers_)
        if (!worker->alone && worker->keeps_inkscape && !worker->retired)
            keeper = worker.get();
    if (keeper)
        return keeper;
    for (auto& worker : workers_) {
        if (worker->alone || worker->retired)
            continue;
        keep_inkscape(*worker);
        return worker.get();
    }
    return nullptr;
}

// A worker that is not running is only marked here; start() tells its process later.
void WorkerPool::keep_inkscape(PoolWorker& worker)
{
    worker.keeps_inkscape = true;
    if (worker.process.alive())
        worker.process.tell(protocol::keeps_inkscape_line);
}

bool WorkerPool::keepers_ready() const
{
    return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) {
        return w->alone || w->retired || !w->keeps_inkscape || w->inkscape_ready;
    });
}

// The strict comparison keeps the earlier worker on a tie: with 2, 1 and 1 files held, the second
// is chosen.
PoolWorker* WorkerPool::next_keeper() const
{
    if (!launch_.hands_off)
        return nullptr;
    PoolWorker* next = nullptr;
    for (const auto& worker : workers_)
        if (!worker->alone && !worker->retired && !worker->keeps_inkscape &&
            (!next || worker->files.size() < next->files.size()))
            next = worker.get();
    return next;
}

// A failure of the alone worker itself is final, as no worker has a higher cap.
bool WorkerPool::may_redo_alone(const PoolWorker& worker) const
{
    return !worker.alone && alone_worker_ && !alone_worker_->retired;
}

bool WorkerPool::others_busy(const PoolWorker& worker) const
{
    return std::any_of(workers_.begin(), workers_.end(), [&](const auto& other) {
        return other.get() != &worker && (!other->process.quiet() || !other->files.empty());
    });
}

bool WorkerPool::all_regular_retired() const
{
    return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->alone || w->retired; });
}

bool WorkerPool::no_files_held() const
{
    return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->files.empty(); });
}

bool WorkerPool::quiet() const
{
    return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->process.quiet(); });
}

}  // namespace vopplet
