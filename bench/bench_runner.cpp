// SPDX-License-Identifier: MIT
// The whole batch, worker processes and all, against the plain loop, on real drawings.
//
// Two corpora: 1,000 icons of bootstrap-icons (npm) at scale 10, and Inkscape's example drawings
// at scale 4, each with PNG and PDF on. Side by side in one run, in interleaved rounds:
//   loop      a plain single-threaded loop in this process: librsvg render, cairo's own PNG
//             writer, a cairo PDF surface
//   inproc    the program's per-file export in this process, one file after the other
//   runner/1  the batch runner with one worker process
//   runner    the batch runner with one worker per core
//   threads   (icons only) the program's per-file export on one thread per core in this process,
//             each taking every Nth file: no processes and no pipes, so it shows how far this
//             machine's cores scale at all, which bounds what the runner's workers can reach
// Prints wall times, CPU and page faults (this process and its workers; medians over rounds), PNG
// totals, whether the PNGs decode pixel for pixel like the loop's, and the ratios the program is
// held to, each the median of that ratio within each round:
//   icons:    runner at least 3x faster than loop; runner/1 at least 1.8x slower than runner
//             (on 2 cores and more); runner/1 at most 5 % slower than inproc; PNG total <= loop's
//   examples: runner at most 0.8x loop's time, PNG total <= loop's, page faults <= loop's
// and, beside the icons' targets, inproc over threads and the time a worker takes to start and end
// with no input (the median of 20 starts), which runner/1 pays and inproc does not.
// Exits 1 when a target is missed, 2 when a corpus cannot be had.
//
// With --only one-worker, only inproc and runner/1 run on the icons, N rounds that take turns going
// first: the target closest to this machine's noise, read from more and shorter samples.
//
//   bench_runner [--rounds N] [--only icons|examples|one-worker]   (default 1 round, both corpora;
//                                                                   the median of N rounds is reported)

#include "benchinfo.h"
#include "corpus.h"
#include "export.h"
#include "fsutil.h"
#include "runner.h"
#include "testsupport.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const program = "bench_runner";

using HandlePtr = std::unique_ptr<RsvgHandle, decltype([](RsvgHandle* h) { g_object_unref(h); })>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype([](cairo_surface_t* s) { cairo_surface_destroy(s); })>;
using ContextPtr = std::unique_ptr<cairo_t, decltype([](cairo_t* c) { cairo_destroy(c); })>;

struct Usage {
    double wall = 0, cpu = 0;
    long faults = 0;
};

Usage usage_now()
{
    Usage u;
    u.wall = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
#ifndef _WIN32
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage r{};
        getrusage(who, &r);
        u.cpu += static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                 static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        u.faults += r.ru_minflt + r.ru_majflt;
    }
#endif
    return u;
}

Usage measure(const std::function<void()>& work)
{
    const Usage before = usage_now();
    work();
    const Usage after = usage_now();
    return {after.wall - before.wall, after.cpu - before.cpu, after.faults - before.faults};
}

// What a developer would write first, straight on librsvg and cairo.
void plain_loop(const std::vector<fs::path>& files, const fs::path& out, int scale)
{
    fs::create_directories(out / "PNG Format");
    fs::create_directories(out / "PDF Format");
    for (const fs::path& svg : files) {
        GError* error = nullptr;
        HandlePtr handle(rsvg_handle_new_from_file(svg.string().c_str(), &error));
        if (!handle) {
            g_clear_error(&error);
            continue;
        }
        rsvg_handle_set_dpi(handle.get(), 96);
        double width = 0, height = 0;
        if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
            gboolean has_w, has_h, has_vb;
            RsvgLength w, h;
            RsvgRectangle vb;
            rsvg_handle_get_intrinsic_dimensions(handle.get(), &has_w, &w, &has_h, &h, &has_vb, &vb);
            width = vb.width;
            height = vb.height;
        }
        const RsvgRectangle viewport{0, 0, width, height};
        const std::string stem = vopplet::output_stem(svg);
        {
            SurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(width * scale - 1e-6)),
                                                        static_cast<int>(std::ceil(height * scale - 1e-6))));
            ContextPtr cr(cairo_create(image.get()));
            cairo_scale(cr.get(), scale, scale);
            rsvg_handle_render_document(handle.get(), cr.get(), &viewport, nullptr);
            cr.reset();
            cairo_surface_write_to_png(image.get(), (out / "PNG Format" / (stem + ".png")).string().c_str());
        }
        {
            SurfacePtr pdf(cairo_pdf_surface_create((out / "PDF Format" / (stem + ".pdf")).string().c_str(),
                                                    width * scale * 0.75, height * scale * 0.75));
            ContextPtr cr(cairo_create(pdf.get()));
            cairo_scale(cr.get(), 0.75 * scale, 0.75 * scale);
            rsvg_handle_render_document(handle.get(), cr.get(), &viewport, nullptr);
            cr.reset();
            cairo_surface_finish(pdf.get());
        }
    }
}

std::uintmax_t png_total(const fs::path& out)
{
    std::uintmax_t total = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(out / "PNG Format"))
        total += entry.file_size();
    return total;
}

// The number of the program's PNGs that do not decode to the loop's pixels (or are missing).
int pixel_differences(const fs::path& loop_out, const fs::path& program_out)
{
    int differ = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(loop_out / "PNG Format")) {
        try {
            const testsupport::Image a = testsupport::read_png(entry.path());
            const testsupport::Image b = testsupport::read_png(program_out / "PNG Format" / entry.path().filename());
            differ += a.width != b.width || a.height != b.height || a.rgba != b.rgba;
        } catch (const std::exception&) {
            ++differ;
        }
    }
    return differ;
}

struct Variant {
    const char* name;
    // The threads variant is run on the icons alone: on the examples one process's threads fight
    // over its heap (84 s against the loop's 72 s, 9 million page faults), which says nothing about
    // the cores.
    bool on_examples;
    std::function<void(const std::vector<fs::path>&, const fs::path& folder, const fs::path& out, int scale)> run;
};

void export_on_threads(const std::vector<fs::path>& files, const fs::path& out, int scale)
{
    fs::create_directories(out);
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < count; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < files.size(); i += count)
                vopplet::export_svg(files[i], out, {vopplet::FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf}, scale},
                                    [](const std::string&) {});
        });
    for (std::thread& thread : threads)
        thread.join();
}

// Wall seconds for the worker to start, find no input and end; negative when it cannot be started.
double worker_start_seconds()
{
    const std::string program = vopplet::default_worker_program().string();
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        gchar* argv[] = {const_cast<gchar*>(program.c_str()), nullptr};
        gint status = 0;
        const auto begin = Clock::now();
        if (!g_spawn_sync(nullptr, argv, nullptr,
                          static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                   G_SPAWN_STDERR_TO_DEV_NULL),
                          nullptr, nullptr, nullptr, nullptr, &status, nullptr))
            return -1;
        times.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
    }
    return benchinfo::median(times);
}

void runner_batch(unsigned jobs, const std::vector<fs::path>& files, const fs::path& out, int scale)
{
    vopplet::RunnerOptions options;
    options.jobs = jobs;
    vopplet::BatchRunner runner(options);
    fs::create_directories(out);
    runner.run(files, out, {vopplet::FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf}, scale}, [](const std::string&) {});
}

// The round under way: inproc and runner/1's worker run on the same core in a round, a different
// core each round.
int current_round = 0;

void inproc_batch(const std::vector<fs::path>& files, const fs::path& out, int scale)
{
    const benchinfo::CorePin pin(static_cast<unsigned>(current_round));
    fs::create_directories(out);
    for (const fs::path& svg : files)
        vopplet::export_svg(svg, out, {vopplet::FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf}, scale}, [](const std::string&) {});
}

// The worker is started on the round's core, and stays there; the runner is let go once the first
// line shows that the worker has been started, so that it runs on any core, as in the program.
void one_worker_batch(const std::vector<fs::path>& files, const fs::path& out, int scale)
{
    vopplet::RunnerOptions options;
    options.jobs = 1;
    vopplet::BatchRunner runner(options);
    fs::create_directories(out);
    benchinfo::CorePin pin(static_cast<unsigned>(current_round));
    runner.run(files, out, {vopplet::FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf}, scale},
               [&pin](const std::string&) { pin.release(); });
}

const std::vector<Variant> variants{
    {"loop", true, [](const auto& files, const fs::path&, const fs::path& out, int scale) { plain_loop(files, out, scale); }},
    {"inproc", true, [](const auto& files, const fs::path&, const fs::path& out, int scale) { inproc_batch(files, out, scale); }},
    {"runner/1", true, [](const auto& files, const fs::path&, const fs::path& out, int scale) { one_worker_batch(files, out, scale); }},
    {"runner", true, [](const auto& files, const fs::path&, const fs::path& out, int scale) { runner_batch(0, files, out, scale); }},
    {"threads", false, [](const auto& files, const fs::path&, const fs::path& out, int scale) { export_on_threads(files, out, scale); }},
};

struct Figures {
    std::map<std::string, std::vector<Usage>> rounds;
    std::map<std::string, std::uintmax_t> png_bytes;
    std::map<std::string, int> pixel_diffs;

    Usage median(const std::string& name) const
    {
        std::vector<double> wall, cpu, faults;
        for (const Usage& u : rounds.at(name)) {
            wall.push_back(u.wall);
            cpu.push_back(u.cpu);
            faults.push_back(static_cast<double>(u.faults));
        }
        return {benchinfo::median(wall), benchinfo::median(cpu), static_cast<long>(benchinfo::median(faults))};
    }

    // The median over rounds of one variant's time over another's in the same round: the
    // variants of a round run minutes apart at most, rounds further apart, and the machine's speed
    // drifts between them.
    double ratio(const std::string& numerator, const std::string& denominator) const
    {
        std::vector<double> ratios;
        const std::vector<Usage>& a = rounds.at(numerator);
        const std::vector<Usage>& b = rounds.at(denominator);
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            ratios.push_back(a[i].wall / b[i].wall);
        return benchinfo::median(ratios);
    }
};

enum class Mode { icons, examples, one_worker };

// In one_worker mode every other round runs runner/1 first: the machine's speed changes within
// seconds, so neither may always follow the other.
Figures measure_corpus(const corpus::Corpus& drawings, int scale, int rounds, const fs::path& scratch, Mode mode)
{
    Figures figures;
    for (int round = 0; round < rounds; ++round) {
        current_round = round;
        std::vector<const Variant*> order;
        for (const Variant& variant : variants) {
            const std::string name = variant.name;
            if (mode == Mode::one_worker ? name == "inproc" || name == "runner/1"
                                         : mode == Mode::icons || variant.on_examples)
                order.push_back(&variant);
        }
        if (mode == Mode::one_worker && round % 2)
            std::reverse(order.begin(), order.end());
        for (const Variant* listed : order) {
            const Variant& variant = *listed;
            const fs::path out = scratch / (std::string(variant.name) == "runner/1" ? "runner1" : variant.name);
            fs::remove_all(out);
            figures.rounds[variant.name].push_back(
                measure([&] { variant.run(drawings.files, drawings.files.front().parent_path(), out, scale); }));
            std::printf("  round %d %-9s %7.2f s\n", round + 1, variant.name, figures.rounds[variant.name].back().wall);
            std::fflush(stdout);
        }
    }
    for (const Variant& variant : variants) {
        if (mode == Mode::one_worker || !figures.rounds.count(variant.name))
            continue;
        const fs::path out = scratch / (std::string(variant.name) == "runner/1" ? "runner1" : variant.name);
        figures.png_bytes[variant.name] = png_total(out);
        figures.pixel_diffs[variant.name] = pixel_differences(scratch / "loop", out);
    }
    return figures;
}

void print_figures(const Figures& f)
{
    std::printf("  %-9s %9s %9s %11s %13s %10s\n", "", "wall s", "cpu s", "faults", "PNG bytes", "px differ");
    for (const Variant& v : variants) {
        if (!f.rounds.count(v.name))
            continue;
        const Usage u = f.median(v.name);
        std::printf("  %-9s %9.2f %9.2f %11ld", v.name, u.wall, u.cpu, u.faults);
        if (f.png_bytes.count(v.name))
            std::printf(" %13ju %10d\n", f.png_bytes.at(v.name), f.pixel_diffs.at(v.name));
        else
            std::printf(" %13s %10s\n", "-", "-");
    }
}

bool check(bool ok, const char* what, double value, const char* target)
{
    std::printf("  %-44s %7.3f  (target %s)  %s\n", what, value, target, ok ? "ok" : "MISSED");
    return ok;
}

bool check_one_worker(const Figures& f)
{
    const bool met = check(f.ratio("runner/1", "inproc") <= 1.05, "runner/1 time over in-process time",
                           f.ratio("runner/1", "inproc"), "<= 1.05");
    if (const double start = worker_start_seconds(); start >= 0)
        std::printf("  %-44s %7.1f ms (paid by runner/1, not by inproc)\n", "a worker's start and end, no input",
                    1000 * start);
    else
        std::printf("  %-44s (the worker could not be started)\n", "a worker's start and end, no input");
    return met;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 1;
    std::string only;
    benchinfo::rounds_and_only_options(program, argc, argv, {"icons", "examples", "one-worker"}, rounds, only);

    testsupport::TempDir scratch;
    std::printf("bench_runner: %s, %s build, worker %s\n", benchinfo::machine_note().c_str(), VOPPLET_BUILD_TYPE,
                vopplet::default_worker_program().string().c_str());
    benchinfo::print_core_speeds("before");

    if (only == "one-worker") {
        const corpus::Corpus icons = corpus::npm_icons(corpus::IconSet::bootstrap, 1000, scratch / "icons");
        if (!icons)
            benchinfo::fail(program, "no icons: " + icons.problem);
        std::printf("\n%zu icons of %s at x10, PNG + PDF, in process and with one worker, %d round(s):\n",
                    icons.files.size(), icons.source.c_str(), rounds);
        const Figures a = measure_corpus(icons, 10, rounds, scratch / "out-icons", Mode::one_worker);
        print_figures(a);
        std::vector<double> ratios;
        for (std::size_t i = 0; i < a.rounds.at("inproc").size(); ++i)
            ratios.push_back(a.rounds.at("runner/1")[i].wall / a.rounds.at("inproc")[i].wall);
        std::sort(ratios.begin(), ratios.end());
        std::printf("  runner/1 over inproc in each round, sorted:");
        for (double r : ratios)
            std::printf(" %.3f", r);
        std::printf("\n");
        const bool met = check_one_worker(a);
        std::printf("\n");
        benchinfo::print_core_speeds("after");
        benchinfo::print_reproduce(program, argc, argv);
        return met ? 0 : 1;
    }
    const bool with_icons = only != "examples", with_examples = only != "icons";
    const corpus::Corpus icons =
        with_icons ? corpus::npm_icons(corpus::IconSet::bootstrap, 1000, scratch / "icons") : corpus::Corpus{};
    const corpus::Corpus examples = with_examples ? corpus::inkscape_examples(scratch / "examples") : corpus::Corpus{};
    if (with_icons && !icons)
        benchinfo::fail(program, "no icons: " + icons.problem);
    if (with_examples && !examples)
        benchinfo::fail(program, "no Inkscape examples: " + examples.problem);
    // The loop cannot read compressed drawings; keep the corpus the same for every variant.
    std::vector<fs::path> plain_examples;
    for (const fs::path& file : examples.files)
        if (file.extension() == ".svg")
            plain_examples.push_back(file);
    corpus::Corpus svg_examples{examples.source, plain_examples, {}};

    bool ok = true;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    if (with_icons) {
        std::printf("\n%zu icons of %s at x10, PNG + PDF, %d round(s):\n", icons.files.size(), icons.source.c_str(), rounds);
        const Figures a = measure_corpus(icons, 10, rounds, scratch / "out-icons", Mode::icons);
        print_figures(a);
        ok &= check(a.ratio("loop", "runner") >= 3.0, "runner speed-up over the plain loop", a.ratio("loop", "runner"),
                    ">= 3");
        if (cores >= 2)
            ok &= check(a.ratio("runner/1", "runner") >= 1.8, "runner/1 time over runner time",
                        a.ratio("runner/1", "runner"), ">= 1.8");
        ok &= check_one_worker(a);
        std::printf("  %-44s %7.3f  (the cores' own scaling, for comparison)\n", "inproc time over threads time",
                    a.ratio("inproc", "threads"));
        ok &= check(static_cast<double>(a.png_bytes.at("runner")) / a.png_bytes.at("loop") <= 1.0,
                    "runner PNG total over loop PNG total",
                    static_cast<double>(a.png_bytes.at("runner")) / a.png_bytes.at("loop"), "<= 1.00");
        ok &= check(a.pixel_diffs.at("runner") == 0, "PNGs whose pixels differ from the loop's", a.pixel_diffs.at("runner"),
                    "0");
    }
    if (with_examples) {
        std::printf("\n%zu drawings of %s at x4, PNG + PDF, %d round(s):\n", svg_examples.files.size(),
                    svg_examples.source.c_str(), rounds);
        const Figures b = measure_corpus(svg_examples, 4, rounds, scratch / "out-examples", Mode::examples);
        print_figures(b);
        ok &= check(b.ratio("runner", "loop") <= 0.8, "runner time over loop time", b.ratio("runner", "loop"), "<= 0.8");
        ok &= check(static_cast<double>(b.png_bytes.at("runner")) / b.png_bytes.at("loop") <= 1.0,
                    "runner PNG total over loop PNG total",
                    static_cast<double>(b.png_bytes.at("runner")) / b.png_bytes.at("loop"), "<= 1.00");
        ok &= check(static_cast<double>(b.median("runner").faults) / b.median("loop").faults <= 1.0,
                    "runner page faults over loop page faults",
                    static_cast<double>(b.median("runner").faults) / b.median("loop").faults, "<= 1.00");
        ok &= check(b.pixel_diffs.at("runner") == 0, "PNGs whose pixels differ from the loop's", b.pixel_diffs.at("runner"),
                    "0");
    }

    std::printf("\n");
    benchinfo::print_core_speeds("after");
    benchinfo::print_reproduce(program, argc, argv);
    return ok ? 0 : 1;
}
