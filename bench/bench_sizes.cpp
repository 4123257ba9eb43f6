// SPDX-License-Identifier: MIT
// Three sizes in one run against the rendering those sizes need, on real drawings.
//
// 1,000 icons of bootstrap-icons (npm) at 32, 64 and 128 px (the longer side), and 1,000 emoji of
// twemoji at 1x, 2x and 3x (web pages' sizes), each with PNG and PDF on. Inkscape's examples are
// left out: at 1x one of them is 12,505 x 8,666 px of filters, which librsvg works at for many
// minutes in a process without the workers' memory cap before it gives up. Side by side in interleaved rounds,
// each variant on the round's one core (the worker too):
//   render     what three runs of one size each render, and nothing else of them: for each size,
//              every drawing parsed and its PNG and PDF written (Drawing, write_png, write_pdf), in
//              this process, with no SVG copies, no listing and no worker
//   inproc     the per-file export of the three sizes in this process, one file after the other:
//              the run without its processes
//   one run    the batch runner with one worker, the three sizes in one run: listing, claims,
//              the worker's process, one parse of each drawing, the SVG copies, every output
//   three runs the batch runner with one worker, once for each size
// Prints wall times (medians over rounds) and checks the target, the median over rounds of each
// round's ratio: one run at most 1.2 times render, which only parsing each drawing once for all
// three sizes pays for. three runs over one run shows what the run as a whole saves.
// Exits 1 when the target is missed or an output is missing, 2 when a corpus cannot be had.
//
//   bench_sizes [--rounds N] [--only icons|emoji]   (default 3 rounds, both corpora)

#include "benchinfo.h"
#include "corpus.h"
#include "export.h"
#include "fsutil.h"
#include "render.h"
#include "runner.h"
#include "sizes.h"
#include "testsupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const program = "bench_sizes";
const vopplet::FormatFlags png_and_pdf{vopplet::Step::Png, vopplet::Step::Pdf};

double seconds(const std::function<void()>& work)
{
    const auto begin = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// What three runs of one size each render, and nothing else of them: for each size, each drawing
// parsed and its PNG and PDF written, in this process, one after the other.
double render_alone(const std::vector<fs::path>& files, const fs::path& out, const vopplet::SizeList& sizes,
                    unsigned round)
{
    const benchinfo::CorePin pin(round);
    fs::create_directories(out);
    const fs::path png = vopplet::ensure_subdir(out, "PNG Format"), pdf = vopplet::ensure_subdir(out, "PDF Format");
    return seconds([&] {
        for (const vopplet::NamedSize& size : sizes)
            for (const fs::path& file : files) {
                const std::string stem = vopplet::output_stem(file) + size.suffix;
                // Drawings librsvg refuses, and sizes past the limit, fail alike in the runs.
                try {
                    const vopplet::Drawing drawing(file);
                    drawing.write_png(png / vopplet::path_from_utf8(stem + ".png"), size.size);
                    drawing.write_pdf(pdf / vopplet::path_from_utf8(stem + ".pdf"), size.size);
                } catch (const std::exception&) {
                }
            }
    });
}

// One worker, started on the round's core; the runner itself is let go once the first line shows
// that the worker has been started, as in the program.
double runner_batch(const std::vector<fs::path>& files, const fs::path& out, const vopplet::SizeList& sizes,
                    unsigned round)
{
    vopplet::RunnerOptions options;
    options.jobs = 1;
    vopplet::BatchRunner runner(options);
    fs::create_directories(out);
    return seconds([&] {
        benchinfo::CorePin pin(round);
        runner.run(files, out, {png_and_pdf, sizes}, [&pin](const std::string&) { pin.release(); });
    });
}

// The per-file export in this process, one file after the other: the run without its processes.
double inproc_batch(const std::vector<fs::path>& files, const fs::path& out, const vopplet::SizeList& sizes,
                    unsigned round)
{
    const benchinfo::CorePin pin(round);
    fs::create_directories(out);
    return seconds([&] {
        for (const fs::path& svg : files)
            vopplet::export_file(svg, out, {png_and_pdf, sizes}, [](const vopplet::StepOutcome&) {});
    });
}

std::size_t count_files(const fs::path& folder)
{
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

struct Figures {
    std::map<std::string, std::vector<double>> rounds;
    double ratio(const std::string& a, const std::string& b) const
    {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < rounds.at(a).size(); ++i)
            ratios.push_back(rounds.at(a)[i] / rounds.at(b)[i]);
        return benchinfo::median(ratios);
    }
};

bool measure(const corpus::Corpus& drawings, const std::string& size_text, int rounds, const fs::path& scratch)
{
    std::string error;
    const vopplet::SizeList sizes = *vopplet::SizeList::parse(size_text, error);
    std::printf("\n%zu drawings of %s at %s, PNG + PDF, %d round(s):\n", drawings.files.size(),
                drawings.source.c_str(), size_text.c_str(), rounds);
    Figures f;
    bool complete = true;
    for (int round = 0; round < rounds; ++round) {
        const auto core = static_cast<unsigned>(round);
        // Each round takes its turn at going first: the machine's speed drifts within seconds.
        std::vector<std::pair<std::string, std::function<double()>>> variants{
            {"render", [&] { return render_alone(drawings.files, scratch / "render", sizes, core); }},
            {"one run", [&] { return runner_batch(drawings.files, scratch / "one", sizes, core); }},
            {"inproc", [&] { return inproc_batch(drawings.files, scratch / "inproc", sizes, core); }},
            {"three runs", [&] {
                 double total = 0;
                 for (const vopplet::NamedSize& size : sizes)
                     total += runner_batch(drawings.files, scratch / "three", vopplet::SizeList::named({size}), core);
                 return total;
             }}};
        std::rotate(variants.begin(), variants.begin() + round % variants.size(), variants.end());
        for (auto& [name, run] : variants) {
            for (const char* folder : {"render", "one", "three", "inproc"})
                fs::remove_all(scratch / folder);
            f.rounds[name].push_back(run());
            std::printf("  round %d %-10s %7.2f s\n", round + 1, name.c_str(), f.rounds[name].back());
            std::fflush(stdout);
            if (name == "one run") {
                // A PNG at each size for every drawing (as many as rendering alone wrote, when it ran).
                const std::size_t pngs = count_files(scratch / "one" / "PNG Format");
                if (pngs < drawings.files.size()) {
                    std::printf("  only %zu PNGs for %zu drawings\n", pngs, drawings.files.size());
                    complete = false;
                }
            }
        }
    }
    for (const char* name : {"render", "inproc", "one run", "three runs"})
        std::printf("  %-10s %7.2f s (median)\n", name, benchinfo::median(f.rounds[name]));
    const double one_over_render = f.ratio("one run", "render");
    const bool met = one_over_render <= 1.2;
    std::printf("  %-44s %7.3f  (target <= 1.2)  %s\n", "one run of three sizes over their rendering",
                one_over_render, met ? "ok" : "MISSED");
    std::printf("  %-44s %7.3f\n", "three runs over one run", f.ratio("three runs", "one run"));
    return met && complete;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    std::string only;
    benchinfo::rounds_and_only_options(program, argc, argv, {"icons", "emoji"}, rounds, only);
    testsupport::TempDir scratch;
    std::printf("bench_sizes: %s, %s build, worker %s\n", benchinfo::machine_note().c_str(), VOPPLET_BUILD_TYPE,
                vopplet::default_worker_program().string().c_str());
    benchinfo::print_core_speeds("before");
    bool ok = true;
    if (only != "emoji") {
        const corpus::Corpus icons = corpus::npm_icons(corpus::IconSet::bootstrap, 1000, scratch / "icons");
        if (!icons)
            benchinfo::fail(program, "no icons: " + icons.problem);
        ok &= measure(icons, "32,64,128", rounds, scratch / "out-icons");
    }
    if (only != "icons") {
        const corpus::Corpus emoji = corpus::npm_icons(corpus::IconSet::twemoji, 1000, scratch / "emoji");
        if (!emoji)
            benchinfo::fail(program, "no emoji: " + emoji.problem);
        ok &= measure(emoji, "1x,2x,3x", rounds, scratch / "out-emoji");
    }
    std::printf("\n");
    benchinfo::print_core_speeds("after");
    benchinfo::print_reproduce(program, argc, argv);
    return ok ? 0 : 1;
}
