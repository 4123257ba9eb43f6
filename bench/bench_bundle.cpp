// SPDX-License-Identifier: MIT
// JPEG and WebP against sharp, DXF against one Inkscape shell.
//
// JPEG and WebP: 1,000 bootstrap-icons (npm) at x10, quality 90, converted by svgvopplet-cli with
// one format only (--formats jpg or webp; the SVG copies come along, as in every run) and by sharp
// (npm, pinned, installed into the benchmark cache; libvips with its own librsvg) through
// bench/sharp_convert.js: all cores on both sides (the CLI's workers; sharp one drawing per libvips
// thread, as many at once as there are cores), at the same pixel size. JPEG on both is flattened
// onto white, progressive, 4:4:4 at quality 90. Rounds take turns at going first; the median wall
// time of each and the bytes of what each wrote are printed side by side. Target: the program's
// time at most sharp's, its bytes within 10 % of sharp's.
//
// DXF: Inkscape's examples through svgvopplet-cli --formats dxf against one `inkscape --shell`
// started with the same DXF writer and given the same command for every drawing, one after the
// other, started again after a drawing that makes it crash. No target: the figures say what the
// workers' shells gain.
//
// Exits 2 when Node, npm, sharp, the icons or Inkscape cannot be had (saying why), 1 when a side
// fails or a target is missed, else 0.
//
//   bench_bundle [--rounds N] [--only jpeg|webp|dxf]

#include "benchinfo.h"
#include "corpus.h"
#include "inkscape.h"
#include "testsupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const program = "bench_bundle";
// Pinned so that the figures can be reproduced.
const char* const sharp_version = "0.35.6";
constexpr int icon_count = 1000;
constexpr int scale = 10;
constexpr int quality = 90;
constexpr double max_time_ratio = 1.0;
constexpr double max_bytes_difference = 0.10;

std::string first_line(const std::string& text)
{
    const std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? "(no output)" : line;
}

// sharp with its prebuilt libvips, installed with npm into the benchmark cache once (sharp's
// native parts come in packages of their own, which `npm pack` alone would not fetch).
fs::path sharp_folder()
{
    const fs::path folder = corpus::cache_folder() / "npm-install" / (std::string("sharp-") + sharp_version);
    std::error_code error;
    if (fs::exists(folder / ".installed", error))
        return folder;
    if (testsupport::run_command("command -v npm >/dev/null 2>&1").status != 0)
        benchinfo::fail(program, "npm is not installed (Debian: apt-get install npm); it installs sharp");
    const fs::path partial = folder.string() + ".partial";
    fs::remove_all(partial, error);
    fs::create_directories(partial, error);
    testsupport::write_file(partial / "package.json", "{\"private\": true}\n");
    const testsupport::CommandResult installed = testsupport::run_command(
        "cd " + testsupport::shell_quote(partial) + " && npm install --loglevel=error --no-audit --no-fund sharp@" +
        sharp_version + " 2>&1");
    if (installed.status != 0)
        benchinfo::fail(program, "npm install sharp@" + std::string(sharp_version) + " failed (no network?): " +
                                     first_line(installed.output));
    testsupport::write_file(partial / ".installed", "");
    fs::remove_all(folder, error);
    fs::rename(partial, folder);
    return folder;
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Side {
    std::vector<double> seconds;
    std::uintmax_t bytes = 0;
    std::size_t files = 0;
};

std::uintmax_t folder_bytes(const fs::path& folder, std::size_t& files)
{
    std::uintmax_t bytes = 0;
    files = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        if (it->is_regular_file()) {
            bytes += it->file_size();
            ++files;
        }
    return bytes;
}

// One timed command; its output is kept to say why when it fails.
double timed(const std::string& command, const char* what)
{
    const Clock::time_point start = Clock::now();
    const testsupport::CommandResult result = testsupport::run_command(command + " 2>&1");
    const double seconds = seconds_since(start);
    if (result.status != 0) {
        std::printf("FAIL: %s exited with %d: %s\n", what, result.status, first_line(result.output).c_str());
        std::exit(1);
    }
    return seconds;
}

std::string cli_command(const fs::path& folder, const std::string& format)
{
    std::string command = testsupport::shell_quote(VOPPLET_CLI) + " " + testsupport::shell_quote(folder) +
                          " --formats " + format + " > /dev/null";
    if (format != "dxf")
        command = testsupport::shell_quote(VOPPLET_CLI) + " " + testsupport::shell_quote(folder) + " --formats " +
                  format + " --scale " + std::to_string(scale) + " --quality " + std::to_string(quality) +
                  " > /dev/null";
    return command;
}

struct Pair {
    Side program;
    Side other;
};

void print_pair(const char* name, const Pair& pair, const char* other_name)
{
    const double ours = benchinfo::median(pair.program.seconds), theirs = benchinfo::median(pair.other.seconds);
    std::printf("  %-5s program %7.2f s %9.2f MB (%zu files)   %s %7.2f s %9.2f MB (%zu files)   time %.2fx",
                name, ours, pair.program.bytes / 1e6, pair.program.files, other_name, theirs, pair.other.bytes / 1e6,
                pair.other.files, ours / theirs);
    if (pair.other.bytes)
        std::printf(", bytes %+.1f %%", 100.0 * (double(pair.program.bytes) / double(pair.other.bytes) - 1));
    std::printf("\n");
}

Pair raster_against_sharp(const fs::path& icons, const fs::path& sharp, const std::string& format, int rounds,
                          unsigned cores)
{
    const std::string key = format == "jpeg" ? "jpg" : "webp";
    const fs::path converted = icons / "converted";
    const fs::path sharp_out = icons.parent_path() / ("sharp-" + format);
    const std::string sharp_command = "UV_THREADPOOL_SIZE=" + std::to_string(cores) + " node " +
                                      testsupport::shell_quote(fs::path(VOPPLET_SOURCE_DIR) / "bench" / "sharp_convert.js") +
                                      " " + testsupport::shell_quote(sharp) + " " + testsupport::shell_quote(icons) + " " +
                                      testsupport::shell_quote(sharp_out) + " " + format + " " + std::to_string(quality) +
                                      " " + std::to_string(scale) + " " + std::to_string(cores) + " > /dev/null";
    Pair pair;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours = (turn == 0) == (round % 2 == 0);
            std::error_code error;
            fs::remove_all(ours ? converted : sharp_out, error);
            if (ours)
                pair.program.seconds.push_back(timed(cli_command(icons, key), "svgvopplet-cli"));
            else
                pair.other.seconds.push_back(timed(sharp_command, "sharp"));
        }
    }
    pair.program.bytes = folder_bytes(converted / (key == "jpg" ? "JPG Format" : "WEBP Format"), pair.program.files);
    pair.other.bytes = folder_bytes(sharp_out, pair.other.files);
    return pair;
}

// One shell, started with the DXF writer, given each drawing's command in turn. A drawing that
// makes Inkscape crash ends the shell; as the program's workers do, a new one takes the drawings
// after it (the one it crashed on has no DXF), and the restarts count in the time; likewise after
// one that hangs it.
struct ShellRun {
    double seconds = 0;
    int restarts = 0;
};

ShellRun one_shell_dxf(const fs::path& examples, const fs::path& out, const fs::path& inkscape)
{
    fs::create_directories(out);
    std::error_code error;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(examples, error); !error && it != fs::directory_iterator(); it.increment(error))
        if (it->path().extension() == ".svg")
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    const auto output = [&](const fs::path& file) { return out / (file.stem().string() + ".dxf"); };
    std::string shell;
    for (const std::string& argument : vopplet::shell_arguments(inkscape, true))
        shell += testsupport::shell_quote(argument) + " ";
    const fs::path commands_file = out.parent_path() / "commands.txt";
    ShellRun run;
    const Clock::time_point start = Clock::now();
    for (std::size_t first = 0; first < files.size();) {
        std::string commands;
        for (std::size_t i = first; i < files.size(); ++i)
            commands += *vopplet::shell_command(files[i], output(files[i]), "dxf", vopplet::base_dpi);
        testsupport::write_file(commands_file, commands + "quit\n");
        // A shell that hangs is killed once the program's own wait limit has passed, as a worker's
        // is (here for the shell's whole list, as one shell gives no sign of where it is).
        const long limit = std::chrono::duration_cast<std::chrono::seconds>(vopplet::inkscape_wait_limit).count();
        const testsupport::CommandResult result =
            testsupport::run_command("timeout -s KILL " + std::to_string(limit) + " " + shell + "< " +
                                     testsupport::shell_quote(commands_file) + " > /dev/null 2>&1");
        if (result.status == 0)
            break;
        // It died on the drawing after the last one it wrote.
        std::size_t last_written = files.size();
        for (std::size_t i = first; i < files.size(); ++i)
            if (fs::exists(output(files[i]), error))
                last_written = i;
        first = last_written == files.size() ? first + 1 : last_written + 2;
        ++run.restarts;
    }
    run.seconds = seconds_since(start);
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    std::string only;
    benchinfo::rounds_and_only_options(program, argc, argv, {"jpeg", "webp", "dxf"}, rounds, only);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    testsupport::TempDir work;
    std::printf("bench_bundle: %s, %s build, %d round(s)\n", benchinfo::machine_note().c_str(), VOPPLET_BUILD_TYPE,
                rounds);
    bool missed = false;

    if (only.empty() || only == "jpeg" || only == "webp") {
        if (testsupport::run_command("command -v node >/dev/null 2>&1").status != 0)
            benchinfo::fail(program, "Node is not installed (Debian: apt-get install nodejs); it runs sharp");
        const fs::path sharp = sharp_folder();
        const corpus::Corpus icons = corpus::npm_icons(corpus::IconSet::bootstrap, icon_count, work / "icons");
        if (!icons)
            benchinfo::fail(program, "no icons: " + icons.problem);
        std::printf("  %zu icons of %s at x%d, quality %d, %u cores; sharp %s\n", icons.files.size(),
                    icons.source.c_str(), scale, quality, cores, sharp_version);
        for (const std::string format : {"jpeg", "webp"}) {
            if (!only.empty() && only != format)
                continue;
            const Pair pair = raster_against_sharp(work / "icons", sharp, format, rounds, cores);
            print_pair(format.c_str(), pair, "sharp");
            const double ratio = benchinfo::median(pair.program.seconds) / benchinfo::median(pair.other.seconds);
            const double bytes = std::abs(double(pair.program.bytes) / double(pair.other.bytes) - 1);
            if (ratio > max_time_ratio || bytes > max_bytes_difference || pair.program.files != icons.files.size()) {
                std::printf("  MISSED: %s takes at most sharp's time with bytes within %.0f %% of sharp's\n",
                            format.c_str(), 100 * max_bytes_difference);
                missed = true;
            }
        }
    }

    if (only.empty() || only == "dxf") {
        const std::optional<fs::path> inkscape = vopplet::find_inkscape();
        if (!inkscape)
            benchinfo::fail(program, "Inkscape is not on PATH (Debian: apt-get install inkscape)");
        const corpus::Corpus examples = corpus::inkscape_examples(work / "examples");
        if (!examples)
            benchinfo::fail(program, "no examples: " + examples.problem);
        std::printf("  %s, DXF\n", examples.source.c_str());
        Pair pair;
        int restarts = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool ours = (turn == 0) == (round % 2 == 0);
                std::error_code error;
                fs::remove_all(ours ? work / "examples" / "converted" : work / "shell-dxf", error);
                if (ours) {
                    // A drawing Inkscape cannot make a DXF of fails its line, not the benchmark.
                    const Clock::time_point start = Clock::now();
                    testsupport::run_command(cli_command(work / "examples", "dxf"));
                    pair.program.seconds.push_back(seconds_since(start));
                } else {
                    const ShellRun shell = one_shell_dxf(work / "examples", work / "shell-dxf" / "out", *inkscape);
                    pair.other.seconds.push_back(shell.seconds);
                    restarts = shell.restarts;
                }
            }
        }
        pair.program.bytes = folder_bytes(work / "examples" / "converted" / "DXF Format", pair.program.files);
        pair.other.bytes = folder_bytes(work / "shell-dxf" / "out", pair.other.files);
        print_pair("dxf", pair, "one shell");
        std::printf("  (the one shell was started again %d time(s) after a drawing made it crash)\n", restarts);
    }
    benchinfo::print_reproduce(program, argc, argv);
    return missed ? 1 : 0;
}
