// SPDX-License-Identifier: MIT
// A run with subfolders against a flat one, on the same real drawings.
//
// 2,000 icons of bootstrap-icons (npm) at scale 10, PNG and PDF: once flat in one folder, once as 50
// subfolders of 40 drawings each, converted with "Include subfolders". Each round times both whole
// runs the way the program does them, the listing and the output root included (plan_run, then
// the batch runner with one worker per core), in an order that alternates between rounds, since the
// machine's speed drifts within seconds. Prints the median times, the time per drawing of each,
// and the ratio the tree is held to, the median of the rounds' own ratios:
//   tree time per drawing over flat time per drawing   <= 1.05
// and, apart, the listing alone (list_svg_tree on the tree against list_svg_files on the flat
// folder, the median of 20). Checks that both runs wrote every output and that the tree's PNGs are
// the flat run's, byte for byte, each in its mirrored folder. Exits 1 when the target is missed or
// an output differs, 2 when the icons cannot be had.
//
//   bench_tree [--rounds N]   (default 3)

#include "benchinfo.h"
#include "corpus.h"
#include "listing.h"
#include "runner.h"
#include "testsupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const program = "bench_tree";
constexpr int folders = 50;
constexpr int per_folder = 40;
constexpr int scale = 10;

struct RunResult {
    double seconds = 0;
    std::size_t files = 0;
    std::size_t with_failures = 0;
};

// The whole run, as the CLI does it.
RunResult convert(const fs::path& folder, bool subfolders)
{
    const auto begin = Clock::now();
    const vopplet::RunPlan plan = vopplet::plan_run(folder, subfolders);
    if (plan.refusal != vopplet::RunPlan::Refusal::None)
        benchinfo::fail(program, "the run over " + folder.string() + " was refused");
    vopplet::RunnerOptions options;
    options.subfolders = subfolders;
    vopplet::BatchRunner runner(options);
    const vopplet::RunSummary summary = runner.run(plan.files, plan.out_base, {vopplet::FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf}, scale},
                                                   [](const std::string&) {});
    return {std::chrono::duration<double>(Clock::now() - begin).count(), summary.total, summary.with_failures};
}

double seconds_of(const std::function<void()>& work)
{
    const auto begin = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// The tree's PNGs that are not the flat run's byte for byte (or are missing).
int differing_pngs(const fs::path& flat, const fs::path& tree, const std::vector<fs::path>& placed)
{
    int differ = 0;
    for (const fs::path& relative : placed) {
        const fs::path name = relative.parent_path() / (vopplet::output_stem(relative) + ".png");
        try {
            differ += testsupport::read_file(flat / "converted" / "PNG Format" / name.filename()) !=
                      testsupport::read_file(tree / "converted" / "PNG Format" / name);
        } catch (const std::exception&) {
            ++differ;
        }
    }
    return differ;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = benchinfo::rounds_option(program, argc, argv);
    testsupport::TempDir scratch;
    std::printf("bench_tree: %s, %s build, worker %s\n", benchinfo::machine_note().c_str(), VOPPLET_BUILD_TYPE,
                vopplet::default_worker_program().string().c_str());
    benchinfo::print_core_speeds("before");

    const fs::path flat = scratch / "flat";
    const corpus::Corpus icons = corpus::npm_icons(corpus::IconSet::bootstrap, folders * per_folder, flat);
    if (!icons)
        benchinfo::fail(program, "no icons: " + icons.problem);
    if (icons.files.size() < static_cast<std::size_t>(folders * per_folder))
        benchinfo::fail(program, "the set has fewer than " + std::to_string(folders * per_folder) + " icons");

    // The same drawings, 40 to a folder, in the flat folder's order.
    const fs::path tree = scratch / "tree";
    std::vector<fs::path> placed;
    for (int i = 0; i < folders * per_folder; ++i) {
        char folder[16];
        std::snprintf(folder, sizeof folder, "set-%02d", i / per_folder);
        const fs::path relative = fs::path(folder) / icons.files[i].filename();
        fs::create_directories(tree / folder);
        fs::copy_file(icons.files[i], tree / relative);
        placed.push_back(relative);
    }

    std::printf("\n%d icons of %s at x%d, PNG + PDF, flat and as %d subfolders of %d, %d round(s):\n",
                folders * per_folder, icons.source.c_str(), scale, folders, per_folder, rounds);
    std::vector<double> flat_times, tree_times, ratios;
    bool complete = true;
    for (int round = 0; round < rounds; ++round) {
        RunResult f, t;
        const auto run_flat = [&] {
            fs::remove_all(flat / "converted");
            f = convert(flat, false);
        };
        const auto run_tree = [&] {
            fs::remove_all(tree / "converted");
            t = convert(tree, true);
        };
        if (round % 2) {
            run_tree();
            run_flat();
        } else {
            run_flat();
            run_tree();
        }
        complete &= f.files == placed.size() && t.files == placed.size() && f.with_failures == 0 && t.with_failures == 0;
        flat_times.push_back(f.seconds);
        tree_times.push_back(t.seconds);
        ratios.push_back((t.seconds / static_cast<double>(t.files)) / (f.seconds / static_cast<double>(f.files)));
        std::printf("  round %d  flat %6.2f s (%zu files)  tree %6.2f s (%zu files)  ratio %.3f\n", round + 1, f.seconds,
                    f.files, t.seconds, t.files, ratios.back());
        std::fflush(stdout);
    }

    std::vector<double> flat_listing, tree_listing;
    for (int i = 0; i < 20; ++i) {
        flat_listing.push_back(seconds_of([&] { (void)vopplet::list_svg_files(flat); }));
        tree_listing.push_back(seconds_of([&] { (void)vopplet::list_svg_tree(tree); }));
    }

    const double flat_median = benchinfo::median(flat_times), tree_median = benchinfo::median(tree_times);
    const double ratio = benchinfo::median(ratios);
    const int differ = differing_pngs(flat, tree, placed);
    std::printf("  flat  %6.2f s, %6.3f ms a drawing; listing %6.2f ms\n", flat_median,
                1000 * flat_median / static_cast<double>(placed.size()), 1000 * benchinfo::median(flat_listing));
    std::printf("  tree  %6.2f s, %6.3f ms a drawing; listing %6.2f ms\n", tree_median,
                1000 * tree_median / static_cast<double>(placed.size()), 1000 * benchinfo::median(tree_listing));
    const bool met = ratio <= 1.05;
    std::printf("  %-44s %7.3f  (target <= 1.05)  %s\n", "tree time a drawing over flat time a drawing", ratio,
                met ? "ok" : "MISSED");
    std::printf("  %-44s %7d  (target 0)  %s\n", "tree PNGs that differ from the flat run's", differ,
                differ == 0 ? "ok" : "MISSED");
    std::printf("  %-44s %7s\n", "every output written in every round", complete ? "yes" : "NO");

    std::printf("\n");
    benchinfo::print_core_speeds("after");
    benchinfo::print_reproduce(program, argc, argv);
    return met && differ == 0 && complete ? 0 : 1;
}
