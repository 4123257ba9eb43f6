// SPDX-License-Identifier: MIT
// How right the time left is, on real runs: each run's progress is taken as the window and the
// command line take it (elapsed time, files done, their bytes, at every file and every report of a
// wait), and at each point the estimate is set beside the time the run really took from there.
//
// Runs: 1,000 icons of bootstrap-icons (npm) in all four formats (Inkscape makes EPS and AI, and
// its start is the first file's wait), the same as PNG and PDF only, and 1,000 icons followed by
// Inkscape's example drawings of under 200 KB, PNG and PDF (a change of kind late in the run). Prints, per run,
// the points where an estimate is shown, the largest ratio of estimate to truth and of truth to
// estimate after the first tenth of the run, and the first point an estimate is shown. With
// --record FOLDER it writes each run's points there (pace-<run>.txt: "elapsed_ms files bytes" a
// line, then "end elapsed_ms total_files total_bytes"), which tests/engine/test_timeleft.cpp replays.
//
//   bench_timeleft [--record FOLDER]

#include "benchinfo.h"
#include "corpus.h"
#include "listing.h"
#include "runner.h"
#include "testsupport.h"
#include "timeleft.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const program = "bench_timeleft";

struct Recorded {
    std::vector<vopplet::PacePoint> points;
    std::int64_t end_ms = 0;
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
};

Recorded record(const fs::path& folder, const vopplet::FormatFlags& flags)
{
    const vopplet::RunPlan plan = vopplet::plan_run(folder);
    if (plan.refusal != vopplet::RunPlan::Refusal::None)
        benchinfo::fail(program, "the run over " + folder.string() + " was refused");
    Recorded run;
    run.points.push_back({});
    vopplet::BatchRunner runner;
    const auto begin = Clock::now();
    const vopplet::RunSummary summary = runner.run(
        plan.files, plan.out_base, {flags, 1}, [](const std::string&) {},
        [&](const vopplet::RunProgress& progress) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
            vopplet::note_pace(run.points, {ms, static_cast<std::int64_t>(progress.done), progress.bytes_done});
        });
    run.end_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    run.files = static_cast<std::int64_t>(summary.total);
    run.bytes = summary.bytes_total;
    return run;
}

void report(const char* name, const Recorded& run, const fs::path& record_folder)
{
    std::size_t shown = 0;
    double over = 0, under = 0;
    std::int64_t first_shown = -1;
    std::vector<vopplet::PacePoint> so_far;
    for (const vopplet::PacePoint& point : run.points) {
        so_far.push_back(point);
        const std::optional<std::int64_t> left = vopplet::estimate_ms_left(so_far, run.files, run.bytes);
        if (!left)
            continue;
        ++shown;
        if (first_shown < 0)
            first_shown = point.elapsed_ms;
        const double truth = static_cast<double>(std::max<std::int64_t>(run.end_ms - point.elapsed_ms, 1000));
        if (point.elapsed_ms * 10 >= run.end_ms) {
            over = std::max(over, static_cast<double>(*left) / truth);
            under = std::max(under, truth / std::max<double>(static_cast<double>(*left), 1000));
        }
    }
    std::printf("  %-22s %5.1f s, %zu points, %zu with an estimate, the first at %.1f s; after the first tenth "
                "at most %.2fx the truth and at least 1/%.2f of it\n",
                name, static_cast<double>(run.end_ms) / 1000, run.points.size(), shown,
                static_cast<double>(first_shown) / 1000, over, under);
    if (record_folder.empty())
        return;
    std::ofstream out(record_folder / ("pace-" + std::string(name) + ".txt"));
    for (const vopplet::PacePoint& point : run.points)
        out << point.elapsed_ms << ' ' << point.files << ' ' << point.bytes << '\n';
    out << "end " << run.end_ms << ' ' << run.files << ' ' << run.bytes << '\n';
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path record_folder;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--record" && i + 1 < argc)
            record_folder = argv[++i];
        else
            benchinfo::fail(program, std::string("unknown argument ") + argv[i] + " (usage: " + program +
                                         " [--record FOLDER])");
    }
    testsupport::TempDir scratch;
    std::printf("%s: %s, %s build, worker %s\n", program, benchinfo::machine_note().c_str(), VOPPLET_BUILD_TYPE,
                vopplet::default_worker_program().string().c_str());
    const fs::path icons_folder = scratch / "icons";
    const corpus::Corpus icons = corpus::npm_icons(corpus::IconSet::bootstrap, 1000, icons_folder);
    if (!icons)
        benchinfo::fail(program, "no icons: " + icons.problem);
    const fs::path mixed = scratch / "mixed";
    fs::create_directories(mixed);
    for (const fs::path& icon : icons.files)
        fs::copy_file(icon, mixed / ("a-" + icon.filename().string()));
    const corpus::Corpus examples = corpus::inkscape_examples(scratch / "examples");
    // The examples of under 200 KB: a few of the larger ones keep the renderer busy for minutes.
    for (const fs::path& example : examples.files)
        if (example.extension() == ".svg" && fs::file_size(example) < 200 * 1024)
            fs::copy_file(example, mixed / ("z-" + example.filename().string()));

    std::printf("\n%s, one worker per core:\n", icons.source.c_str());
    report("icons-all-formats", record(icons_folder, vopplet::FormatFlags::defaults()), record_folder);
    fs::remove_all(icons_folder / "converted");
    report("icons-png-pdf", record(icons_folder, vopplet::FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf}), record_folder);
    if (examples)
        report("icons-then-examples", record(mixed, vopplet::FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf}), record_folder);
    return 0;
}
