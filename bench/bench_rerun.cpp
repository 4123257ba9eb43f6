// SPDX-License-Identifier: MIT
// Re-running an unchanged folder with "skip up-to-date drawings": what it costs against the first run.
//
// 1,000 icons of bootstrap-icons (npm) at scale 1, all four formats, one worker per core. The first
// run, skipping on, converts everything and leaves the record; then the same folder is run again,
// unchanged, --rounds times (default 3), and the median re-run is set against the first run. Each
// re-run must find every drawing up to date, so that no worker starts. Beside it, what asking
// Inkscape its version costs, which a re-run spares while Inkscape's program file is unchanged.
// Exits 1 when a re-run takes more than 5 % of the first run or more than 1 s, or converts anything.
//
//   bench_rerun [--rounds N]

#include "benchinfo.h"
#include "corpus.h"
#include "inkscape.h"
#include "listing.h"
#include "runner.h"
#include "testsupport.h"
#include "uptodate.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const program = "bench_rerun";
constexpr int icon_count = 1000;
constexpr double max_share = 0.05;
constexpr double max_seconds = 1.0;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Timed {
    double seconds = 0;
    vopplet::RunSummary summary;
    int failures = 0;
};

Timed timed_run(const fs::path& folder, const vopplet::FormatFlags& flags)
{
    const vopplet::RunPlan plan = vopplet::plan_run(folder);
    if (plan.refusal != vopplet::RunPlan::Refusal::None)
        benchinfo::fail(program, "the folder cannot be converted: " + plan.reason);
    vopplet::RunnerOptions options;
    options.skip_up_to_date = true;
    vopplet::BatchRunner runner(options);
    Timed result;
    const Clock::time_point start = Clock::now();
    result.summary = runner.run(plan.files, plan.out_base, {flags, 1}, [&](const std::string& line) {
        if (line.rfind("\u2717 ", 0) == 0 && ++result.failures <= 5)
            std::fprintf(stderr, "  %s\n", line.c_str());
    });
    result.seconds = seconds_since(start);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = benchinfo::rounds_option(program, argc, argv);
    const std::optional<fs::path> inkscape = vopplet::find_inkscape();
    if (!inkscape)
        benchinfo::fail(program, "Inkscape is not on PATH (Debian: apt-get install inkscape)");

    testsupport::TempDir work;
    const corpus::Corpus icons = corpus::npm_icons(corpus::IconSet::bootstrap, icon_count, work / "icons");
    if (!icons)
        benchinfo::fail(program, "no icons: " + icons.problem);
    std::printf("bench_rerun: %zu icons of %s at x1, all four formats, %s, %s build, %d re-run(s)\n",
                icons.files.size(), icons.source.c_str(), benchinfo::machine_note().c_str(), VOPPLET_BUILD_TYPE,
                rounds);

    const vopplet::FormatFlags all_four{vopplet::Step::Png, vopplet::Step::Pdf, vopplet::Step::Eps, vopplet::Step::Ai};
    const Timed first = timed_run(work / "icons", all_four);
    std::printf("  first run        %8.2f s, %zu converted, %d failed output(s)\n", first.seconds,
                first.summary.done - first.summary.up_to_date, first.failures);
    if (first.failures > 0)
        benchinfo::fail(program, "the first run failed outputs");

    std::vector<double> reruns;
    bool all_skipped = true;
    for (int round = 0; round < rounds; ++round) {
        const Timed again = timed_run(work / "icons", all_four);
        reruns.push_back(again.seconds);
        all_skipped = all_skipped && again.failures == 0 && again.summary.up_to_date == icons.files.size();
        std::printf("  re-run %2d        %8.3f s, %zu up to date\n", round + 1, again.seconds, again.summary.up_to_date);
    }
    const Clock::time_point asked = Clock::now();
    const std::optional<std::string> version = vopplet::inkscape_version(*inkscape);
    const double version_seconds = seconds_since(asked);
    std::printf("  asking Inkscape its version, spared by the record: %.3f s (%s)\n", version_seconds,
                version.value_or("unknown").c_str());

    const double rerun = benchinfo::median(reruns);
    const double share = rerun / first.seconds;
    std::printf("  re-run (median)  %8.3f s = %.1f %% of the first run (limit %.0f %% and %.1f s)\n", rerun,
                100 * share, 100 * max_share, max_seconds);
    benchinfo::print_reproduce(program, argc, argv);
    if (!all_skipped) {
        std::printf("FAIL: a re-run converted drawings or failed outputs\n");
        return 1;
    }
    if (share > max_share || rerun > max_seconds) {
        std::printf("FAIL: over the limit\n");
        return 1;
    }
    return 0;
}
