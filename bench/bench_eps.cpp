// SPDX-License-Identifier: MIT
// What EPS costs the program beyond Inkscape itself, on real icons.
//
// 200 icons of bootstrap-icons (npm) at scale 10, side by side in interleaved rounds:
//   (a) one `inkscape --shell` session doing the 200 exports, one command line each, the way the
//       program words them (file-open, export-filename, export-type, export-area-drawing,
//       export-dpi, export-do, file-close);
//   (b) the program's batch runner with only EPS on (the SVG copy comes with it), one worker per
//       core, each with its own Inkscape shell.
// Then checks that the program's EPS files are those of a one-process export of the same file but
// for their creation date (a spread sample by default, every file with --all), and times a run
// with all four formats on 1,000 icons against a PNG + PDF run of the same icons. Last, the check
// for references outside the drawing's folder that comes before every Inkscape step, timed alone
// on those icons and on Inkscape's examples.
// Exits 1 when (b) takes more than 1.2 times (a), an export failed or an EPS differs.
//
//   bench_eps [--rounds N] [--all]   (default 3 rounds, 20 files compared)

#include "benchinfo.h"
#include "corpus.h"
#include "export.h"
#include "fsutil.h"
#include "inkscape.h"
#include "references.h"
#include "runner.h"
#include "testsupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const program = "bench_eps";
constexpr int eps_icons = 200;
constexpr int all_formats_icons = 1000;
constexpr int scale = 10;
constexpr double max_ratio = 1.2;

[[noreturn]] void fail(const std::string& what)
{
    benchinfo::fail(program, what);
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string without_creation_date(const std::string& text)
{
    std::string kept;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 16, "%%CreationDate: ") != 0)
            kept.append(text, start, end - start);
        start = end;
    }
    return kept;
}

struct RunResult {
    double seconds = 0;
    int failures = 0;
};

RunResult run_batch(const std::vector<fs::path>& files, const fs::path& out, const vopplet::FormatFlags& flags)
{
    fs::remove_all(out);
    fs::create_directories(out);
    RunResult result;
    vopplet::BatchRunner runner;
    const Clock::time_point start = Clock::now();
    runner.run(files, out, {flags, scale}, [&](const std::string& line) {
        if (line.rfind("\u2717 ", 0) == 0) {
            ++result.failures;
            std::fprintf(stderr, "  %s\n", line.c_str());
        }
    });
    result.seconds = seconds_since(start);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    bool compare_all = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--all") == 0)
            compare_all = true;
        else
            fail(std::string("unknown argument ") + argv[i] + " (usage: bench_eps [--rounds N] [--all])");
    }

    const std::optional<fs::path> inkscape = vopplet::find_inkscape();
    if (!inkscape)
        fail("Inkscape is not on PATH (Debian: apt-get install inkscape)");
    if (!vopplet::offers_shell(*inkscape))
        fail("this Inkscape offers no --shell: " + inkscape->string());

    testsupport::TempDir work;
    const corpus::Corpus icons = corpus::npm_icons(corpus::IconSet::bootstrap, eps_icons, work / "icons");
    if (!icons)
        fail("no icons: " + icons.problem);
    std::printf("bench_eps: %zu icons of %s at x%d, EPS with %s, %s, %s build, %d interleaved round(s)\n",
                icons.files.size(), icons.source.c_str(), scale, inkscape->string().c_str(),
                benchinfo::machine_note().c_str(), VOPPLET_BUILD_TYPE, rounds);

    const fs::path shell_out = work / "shell out";
    fs::create_directories(shell_out);
    std::string commands;
    for (const fs::path& icon : icons.files) {
        const fs::path target = shell_out / vopplet::path_from_utf8(vopplet::output_stem(icon) + ".eps");
        const std::optional<std::string> command =
            vopplet::shell_command(icon, target, "eps", scale * vopplet::base_dpi);
        if (!command)
            fail("a name the shell cannot take: " + icon.string());
        commands += *command;
    }
    const fs::path script = work / "commands.txt";
    testsupport::write_file(script, commands + "quit\n");
    const std::string shell_session = testsupport::shell_quote(*inkscape) + " --shell < " +
                                      testsupport::shell_quote(script) + " > /dev/null 2>&1";

    // Inkscape's first start on a machine reads fonts and builds caches; keep that out of the figures.
    if (std::system(shell_session.c_str()) != 0)
        std::fprintf(stderr, "bench_eps: the warm-up session of Inkscape's shell failed\n");

    const fs::path out = work / "icons" / "converted";
    const vopplet::FormatFlags eps_only{vopplet::Step::Eps};
    std::vector<double> shell_times, program_times;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(shell_out);
        fs::create_directories(shell_out);
        const Clock::time_point start = Clock::now();
        if (std::system(shell_session.c_str()) != 0)
            fail("the shell session did not run: " + shell_session);
        shell_times.push_back(seconds_since(start));

        const RunResult batch = run_batch(icons.files, out, eps_only);
        program_times.push_back(batch.seconds);
        failures += batch.failures;
        std::printf("  round %d: Inkscape shell session %.2f s, program %.2f s\n", round + 1, shell_times.back(),
                    program_times.back());
    }

    // The same EPS as one Inkscape process per file would have made.
    int compared = 0, differ = 0;
    const std::size_t step = compare_all ? 1 : std::max<std::size_t>(1, icons.files.size() / 20);
    const fs::path single_out = work / "single";
    fs::create_directories(single_out);
    for (std::size_t i = 0; i < icons.files.size(); i += step) {
        const fs::path& icon = icons.files[i];
        const fs::path name = vopplet::path_from_utf8(vopplet::output_stem(icon) + ".eps");
        if (!vopplet::inkscape_export(icon, single_out / name, "eps", scale * vopplet::base_dpi))
            fail("the one-process export failed: " + icon.string());
        ++compared;
        differ += without_creation_date(testsupport::read_file(single_out / name)) !=
                  without_creation_date(testsupport::read_file(out / "EPS Format" / name));
    }

    const double shell_s = benchinfo::median(shell_times), program_s = benchinfo::median(program_times);
    const double ratio = program_s / shell_s;
    std::printf("\nWall time for %zu EPS exports (median of %d):\n", icons.files.size(), rounds);
    std::printf("  (a) one Inkscape shell session:              %7.2f s (%.1f ms a file)\n", shell_s,
                shell_s * 1e3 / icons.files.size());
    std::printf("  (b) the program (%u workers, EPS only):        %7.2f s (%.1f ms a file)\n",
                std::max(1u, std::thread::hardware_concurrency()), program_s, program_s * 1e3 / icons.files.size());
    std::printf("  ratio (b)/(a): %.3f (limit %.1f): %s\n", ratio, max_ratio, ratio <= max_ratio ? "within" : "OVER");
    std::printf("  failed exports: %d; EPS unlike the one-process export but for the date: %d of %d compared\n",
                failures, differ, compared);

    const corpus::Corpus many = corpus::npm_icons(corpus::IconSet::bootstrap, all_formats_icons, work / "many");
    if (!many)
        fail("no icons: " + many.problem);
    const RunResult png_pdf = run_batch(many.files, work / "many" / "converted", vopplet::FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf});
    const RunResult all_four = run_batch(many.files, work / "many" / "converted", vopplet::FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf, vopplet::Step::Eps, vopplet::Step::Ai});
    std::printf("\n%zu icons at x%d through the program: PNG + PDF %.2f s, all four formats %.2f s (%.2fx); "
                "failures %d and %d\n",
                many.files.size(), scale, png_pdf.seconds, all_four.seconds, all_four.seconds / png_pdf.seconds,
                png_pdf.failures, all_four.failures);

    // The check before each file's first Inkscape step, alone: nearly every icon passes the byte
    // pre-check, while Inkscape's examples (gradients by reference, embedded images) are parsed.
    const corpus::Corpus examples = corpus::inkscape_examples(work / "examples");
    for (const corpus::Corpus* set : {&many, &examples}) {
        if (!*set) {
            std::printf("reference check: no drawings (%s)\n", set->problem.c_str());
            continue;
        }
        int parsed = 0;
        for (const fs::path& file : set->files)
            parsed += vopplet::may_refer_to_files(testsupport::read_file(file));
        constexpr int check_rounds = 5;
        std::vector<std::string> refusals;
        const Clock::time_point start = Clock::now();
        for (int round = 0; round < check_rounds; ++round)
            for (const fs::path& file : set->files)
                if (std::optional<std::string> refusal = vopplet::inkscape_refusal(file); refusal && round == 0)
                    refusals.push_back(file.filename().string() + ": " + *refusal);
        const double per_file = seconds_since(start) / check_rounds / static_cast<double>(set->files.size());
        std::printf("reference check on %zu drawings of %s: %.1f us a file (read included), %d parsed, %zu refused\n",
                    set->files.size(), set->source.c_str(), per_file * 1e6, parsed, refusals.size());
        for (const std::string& refusal : refusals)
            std::printf("  %s\n", refusal.c_str());
    }

    benchinfo::print_reproduce(program, argc, argv);
    const bool ok = ratio <= max_ratio && failures == 0 && differ == 0 && png_pdf.failures == 0 && all_four.failures == 0;
    std::printf("\nResult: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
