// What the EPS step costs beyond Inkscape itself.
//
// Makes 50 distinct icons, then times side by side, in interleaved rounds:
//   (a) a shell loop: /bin/sh runs, one file after the other, the very command line the program
//       builds for Inkscape (output discarded), writing straight to the .eps names;
//   (b) the program's batch: export_svg with only EPS on (the SVG copy comes with it).
// Prints both wall times (median of the rounds), their ratio, and the command that reproduces
// them. Exits 1 when the program takes more than 1.1 times the shell loop or an export failed.
//
//   bench_eps [--rounds N]   (default 3)

#include "export.h"
#include "fsutil.h"
#include "inkscape.h"
#include "benchinfo.h"
#include "testsupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int icon_count = 50;
constexpr double max_ratio = 1.1;

[[noreturn]] void fail(const std::string& what)
{
    benchinfo::fail("bench_eps", what);
}

// A 48-px badge: a rounded square, a ring and a bar, placed and coloured by the icon's number.
std::string make_icon(int i)
{
    char text[768];
    const int hue = (i * 37) % 256, x = 6 + i % 9, y = 6 + (i / 9) % 9;
    const int used = std::snprintf(
        text, sizeof text,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">\n"
        "  <rect x=\"2\" y=\"2\" width=\"44\" height=\"44\" rx=\"8\" fill=\"#%02x%02x80\"/>\n"
        "  <circle cx=\"%d\" cy=\"%d\" r=\"%d\" fill=\"none\" stroke=\"#fff\" stroke-width=\"3\"/>\n"
        "  <path d=\"M8 %d h32\" stroke=\"#222\" stroke-width=\"2\" stroke-linecap=\"round\" opacity=\"0.6\"/>\n"
        "</svg>\n",
        hue, 255 - hue, 14 + x, 14 + y, 5 + i % 6, 30 + i % 12);
    return std::string(text, used);
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The loop the shell runs: the program's own argument list for each file, quoted, output discarded.
std::string shell_loop(const fs::path& inkscape, const std::vector<fs::path>& icons, const fs::path& folder)
{
    std::string script;
    for (const fs::path& icon : icons) {
        const fs::path target = folder / vopplet::path_from_utf8(vopplet::output_stem(icon) + ".eps");
        for (const std::string& argument :
             vopplet::inkscape_arguments(inkscape, icon, target, "eps", vopplet::base_dpi))
            script += testsupport::shell_quote(vopplet::path_from_utf8(argument)) + " ";
        script += ">/dev/null 2>&1 || echo failed: " + testsupport::shell_quote(icon) + " >&2\n";
    }
    return script;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = benchinfo::rounds_option("bench_eps", argc, argv);

    const std::optional<fs::path> inkscape = vopplet::find_inkscape();
    if (!inkscape)
        fail("Inkscape is not on PATH (Debian: apt-get install inkscape)");

    testsupport::TempDir work;
    const fs::path input = work / "icons in";
    fs::create_directories(input);
    std::vector<fs::path> icons;
    for (int i = 0; i < icon_count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "icon-%02d.svg", i);
        icons.push_back(input / name);
        testsupport::write_file(icons.back(), make_icon(i));
    }

    const fs::path shell_folder = work / "shell out" / "EPS Format";
    fs::create_directories(shell_folder);
    const fs::path script = work / "loop.sh";
    testsupport::write_file(script, shell_loop(*inkscape, icons, shell_folder));
    const std::string shell_command = "/bin/sh " + testsupport::shell_quote(script);

    const fs::path out_base = work / "icons in" / "converted";
    const vopplet::FormatFlags eps_only(false, false, true, false);
    int failed = 0;
    const auto sink = [&failed](const std::string& line) {
        if (line.rfind("\u2713 ", 0) != 0) {
            ++failed;
            std::fprintf(stderr, "  %s\n", line.c_str());
        }
    };

    std::printf("%d icons of 48 px, EPS at scale 1 with %s, %d interleaved round(s)\n", icon_count,
                vopplet::path_utf8(*inkscape).c_str(), rounds);
    // Inkscape's first start reads fonts and caches; keep that out of both figures.
    vopplet::export_svg(icons.front(), work / "warm-up", eps_only, sink, 1);

    std::vector<double> shell_times, program_times;
    for (int round = 0; round < rounds; ++round) {
        Clock::time_point start = Clock::now();
        if (std::system(shell_command.c_str()) != 0)
            fail("the shell loop did not run: " + shell_command);
        shell_times.push_back(seconds_since(start));

        start = Clock::now();
        for (const fs::path& icon : icons)
            vopplet::export_svg(icon, out_base, eps_only, sink, 1);
        program_times.push_back(seconds_since(start));
        std::printf("  round %d: shell loop %.2f s, program %.2f s\n", round + 1, shell_times.back(),
                    program_times.back());
    }

    int shell_written = 0;
    for (const fs::path& icon : icons) {
        std::error_code error;
        if (fs::file_size(shell_folder / vopplet::path_from_utf8(vopplet::output_stem(icon) + ".eps"), error) > 0 &&
            !error)
            ++shell_written;
    }

    const double shell_s = benchinfo::median(shell_times), program_s = benchinfo::median(program_times);
    const double ratio = program_s / shell_s;
    const bool within = ratio <= max_ratio;
    std::printf("\nWall time for %d EPS exports (median of %d):\n", icon_count, rounds);
    std::printf("  (a) shell loop running the same Inkscape command: %7.2f s (%.0f ms a file)\n", shell_s,
                shell_s * 1e3 / icon_count);
    std::printf("  (b) program batch (export_svg, EPS only):         %7.2f s (%.0f ms a file)\n", program_s,
                program_s * 1e3 / icon_count);
    std::printf("  ratio (b)/(a): %.3f (limit %.1f): %s\n", ratio, max_ratio, within ? "within" : "OVER");
    std::printf("  EPS files written: shell %d of %d; program failures: %d\n", shell_written, icon_count, failed);

    benchinfo::print_reproduce("bench_eps", argc, argv);

    const bool ok = within && failed == 0 && shell_written == icon_count;
    std::printf("\nResult: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
