// SPDX-License-Identifier: MIT
// The program's PNGs against what a browser shows: headless Chromium on the same drawings.
//
// Designers judge their drawings in a browser, so a PNG that looks different from it looks wrong to
// them, whoever is right. Four corpora: Inkscape's examples (.svgz unpacked to .svg, since the
// program lists *.svg only) and N icons each of bootstrap-icons, twemoji and flag-icons (npm).
// Each is converted by svgvopplet-cli at --scale 2 with PNG only, and drawn by Debian's Chromium,
// driven by playwright-core (npm, pinned, fetched into the benchmark cache; it uses that Chromium,
// never a browser of its own) through bench/chromium_shots.js: each drawing an <img> on a
// transparent page at a device scale factor of 2, at the browser's own size, or at the program's
// where the browser's depends on the page (a viewBox alone).
//
// Per file: the share of pixels that differ by more than 24 in any channel, premultiplied by alpha,
// of all pixels and of those drawn in either (a missing line of text on an empty page is little of
// the page); or why there is none (sizes differ, one side drew nothing). Per corpus: the median, the mean and
// the worst files. Exits 2 when Chromium, Node or a corpus cannot be had (saying how to get it),
// else 0: the figures are for reading, there is no target yet.
//
//   bench_browser [--count N] [--keep FOLDER]   (N icons of each set, default 100; --keep copies
//                                                 both PNGs of every file there to look at them)

#include "benchinfo.h"
#include "corpus.h"
#include "fsutil.h"
#include "outputtree.h"
#include "pixeldiff.h"
#include "render.h"
#include "testsupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const program = "bench_browser";

// Pinned so that the figures can be reproduced; any version that drives this Chromium over its
// DevTools protocol would do.
const char* const playwright_version = "1.66.0";
const int scale = 2;
const int tolerance = 24;

// The four Inkscape examples librsvg is known to draw incompletely (textPath; a filtered <use> of
// a transformed element; mesh gradients), named in the figures so later work can show them fall.
const std::vector<std::string> known_incomplete{"text-on-path", "i18n", "rope-3D", "gradient-mesh-experimental"};

std::string first_line(const std::string& text)
{
    const std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? "(no output)" : line;
}

// The program's path on PATH, or empty.
std::string on_path(const std::string& name)
{
    const testsupport::CommandResult found = testsupport::run_command("command -v " + name + " 2>/dev/null");
    return found.status == 0 ? first_line(found.output) : std::string();
}

std::string chromium_program()
{
    if (const char* given = std::getenv("CHROMIUM"); given && *given) {
        std::error_code error;
        if (!fs::is_regular_file(given, error))
            benchinfo::fail(program, std::string("CHROMIUM names ") + given + ", which is not a file");
        return given;
    }
    std::string found = on_path("chromium");
    if (found.empty())
        benchinfo::fail(program, "Chromium is not installed; this benchmark needs Debian's package (apt-get install "
                                 "chromium), or CHROMIUM=/path/to/chrome. It downloads no browser.");
    return found;
}

// playwright-core needs Node 20 or later.
std::string node_program()
{
    const std::string node = on_path("node");
    if (node.empty())
        benchinfo::fail(program, "Node is not installed (Debian: apt-get install nodejs); it runs the script that "
                                 "drives Chromium");
    const std::string version = first_line(testsupport::run_command(testsupport::shell_quote(node) + " --version").output);
    if (version.size() < 2 || version[0] != 'v' || std::atoi(version.c_str() + 1) < 20)
        benchinfo::fail(program, "Node " + version + " is too old for playwright-core " + playwright_version +
                                     ", which needs 20 or later");
    return node;
}

// An .svgz is unpacked beside it as .svg: the program lists *.svg files only, and Chromium takes a
// compressed drawing only from a server that says it is compressed.
void unpack_compressed(corpus::Corpus& drawings)
{
    std::vector<fs::path> files;
    for (const fs::path& file : drawings.files) {
        if (file.extension() != ".svgz") {
            files.push_back(file);
            continue;
        }
        fs::path plain = file;
        plain.replace_extension(".svg");
        if (fs::exists(plain))
            plain = file.string() + ".svg";
        const testsupport::CommandResult unpacked = testsupport::run_command(
            "gzip -dc < " + testsupport::shell_quote(file) + " > " + testsupport::shell_quote(plain) + " 2>/dev/null");
        fs::remove(file);
        if (unpacked.status == 0)
            files.push_back(plain);
        else
            std::printf("  (%s is left out: gzip cannot unpack it)\n", file.filename().string().c_str());
    }
    std::sort(files.begin(), files.end());
    drawings.files = files;
}

std::string json_string(const std::string& text)
{
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

struct File {
    std::string set;  // the corpus' short name
    fs::path svg;
    vopplet::DrawingSize size;  // the program's, zero when it cannot read the drawing
    // Filled in from Chromium's results:
    std::string sizing;  // "own" or "program"
    double css_width = 0, css_height = 0;
    int shot_width = 0, shot_height = 0;
    std::string chromium_error;
    // The comparison:
    bool compared = false;
    double share = 0, drawn_share = 0;
    std::string note;  // why there is no share, or what to know about it
};

struct Set {
    std::string name;  // e.g. "inkscape"
    corpus::Corpus drawings;
};

fs::path program_png(const fs::path& svg)
{
    return svg.parent_path() / std::string(vopplet::output_root_name) / "PNG Format" / (vopplet::output_stem(svg) + ".png");
}

void run_program(const fs::path& folder)
{
    const std::string command = testsupport::shell_quote(VOPPLET_CLI) + " " + testsupport::shell_quote(folder) +
                                " --scale " + std::to_string(scale) + " --formats png > /dev/null 2>&1";
    const testsupport::CommandResult run = testsupport::run_command(command);
    if (run.status != 0 && run.status != 1)
        benchinfo::fail(program, "svgvopplet-cli refused " + folder.string() + " (status " +
                                     std::to_string(run.status) + ")");
}

void run_chromium(std::vector<File>& files, const fs::path& scratch, const std::string& node,
                  const std::string& chromium, const fs::path& playwright)
{
    const fs::path shots = scratch / "chromium";
    fs::create_directories(shots);
    {
        std::ofstream jobs(scratch / "jobs.json");
        jobs << "{\"shots\": " << json_string(shots.string()) << ", \"jobs\": [\n";
        for (std::size_t i = 0; i < files.size(); ++i)
            jobs << (i ? ",\n" : "") << "{\"svg\": " << json_string(files[i].svg.string())
                 << ", \"width\": " << files[i].size.width << ", \"height\": " << files[i].size.height << "}";
        jobs << "]}\n";
    }
    const fs::path results = scratch / "chromium.tsv";
    const std::string command = testsupport::shell_quote(node) + " " +
                                testsupport::shell_quote(fs::path(VOPPLET_SOURCE_DIR) / "bench" / "chromium_shots.js") +
                                " " + testsupport::shell_quote(playwright) + " " + testsupport::shell_quote(chromium) +
                                " " + testsupport::shell_quote(scratch / "jobs.json") + " " +
                                testsupport::shell_quote(results) + " >&2";
    if (testsupport::run_command(command).status != 0)
        benchinfo::fail(program, "the Chromium script failed (its words are above)");

    std::ifstream table(results);
    for (std::string line; std::getline(table, line);) {
        std::vector<std::string> cells;
        std::stringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');)
            cells.push_back(cell);
        cells.resize(7);
        const std::size_t index = std::strtoul(cells[0].c_str(), nullptr, 10);
        if (index >= files.size())
            continue;
        File& file = files[index];
        file.sizing = cells[1];
        file.css_width = std::atof(cells[2].c_str());
        file.css_height = std::atof(cells[3].c_str());
        file.shot_width = std::atoi(cells[4].c_str());
        file.shot_height = std::atoi(cells[5].c_str());
        file.chromium_error = cells[1].empty() ? (cells[6].empty() ? "no result" : cells[6]) : "";
    }
}

void compare_file(File& file, std::size_t index, const fs::path& scratch, const fs::path& keep)
{
    if (!file.chromium_error.empty()) {
        file.note = "Chromium drew nothing: " + file.chromium_error;
        return;
    }
    const fs::path ours_path = program_png(file.svg);
    std::string problem;
    const pixeldiff::Image ours = pixeldiff::read_png(ours_path.string(), problem);
    if (ours.rgba.empty()) {
        file.note = "the program wrote no PNG";
        return;
    }
    const fs::path shot_path = scratch / "chromium" / (std::to_string(index) + ".png");
    const pixeldiff::Image shot = pixeldiff::read_png(shot_path.string(), problem);
    if (shot.rgba.empty()) {
        file.note = "no screenshot: " + problem;
        return;
    }
    // The screenshot covers whole CSS pixels; past the drawing's own ceil(size x 2) there is nothing.
    const pixeldiff::Image browser = pixeldiff::cropped(shot, file.shot_width, file.shot_height);
    if (!keep.empty()) {
        const fs::path folder = keep / file.set;
        fs::create_directories(folder);
        fs::copy_file(ours_path, folder / (vopplet::output_stem(file.svg) + ".program.png"),
                      fs::copy_options::overwrite_existing);
        fs::copy_file(shot_path, folder / (vopplet::output_stem(file.svg) + ".chromium.png"),
                      fs::copy_options::overwrite_existing);
    }
    const pixeldiff::Difference difference = pixeldiff::compare(ours, browser, tolerance);
    if (!difference.same_size) {
        char text[200];
        std::snprintf(text, sizeof text, "sizes differ: the program's %d x %d px, Chromium's %d x %d px (%g x %g CSS px)",
                      ours.width, ours.height, browser.width, browser.height, file.css_width, file.css_height);
        file.note = text;
        return;
    }
    file.compared = true;
    file.share = difference.share();
    file.drawn_share = difference.drawn_share();
    if (file.sizing == "program")
        file.note = "at the program's size";
}

void print_set(const Set& set, std::vector<File*> files)
{
    std::sort(files.begin(), files.end(), [](const File* a, const File* b) {
        if (a->compared != b->compared)
            return !a->compared;
        return a->share > b->share || (a->share == b->share && a->svg < b->svg);
    });
    std::printf("\n%s, %zu drawings at x%d; pixels differing, of all and of those drawn in either:\n",
                set.drawings.source.c_str(), files.size(), scale);
    std::vector<double> shares, drawn_shares;
    for (const File* file : files) {
        const std::string name = file->svg.filename().string();
        if (file->compared) {
            shares.push_back(100 * file->share);
            drawn_shares.push_back(100 * file->drawn_share);
            std::printf("  %7.2f %% %7.2f %%  %s%s%s\n", 100 * file->share, 100 * file->drawn_share, name.c_str(),
                        file->note.empty() ? "" : "  ", file->note.c_str());
        } else {
            std::printf("  %9s %9s  %s  %s\n", "-", "-", name.c_str(), file->note.c_str());
        }
    }
    if (shares.empty()) {
        std::printf("  nothing compared\n");
        return;
    }
    const double mean = std::accumulate(shares.begin(), shares.end(), 0.0) / static_cast<double>(shares.size());
    const double drawn_mean =
        std::accumulate(drawn_shares.begin(), drawn_shares.end(), 0.0) / static_cast<double>(drawn_shares.size());
    std::printf("  summary: %zu compared, %zu not; of all pixels median %.2f %%, mean %.2f %%; of those drawn median "
                "%.2f %%, mean %.2f %%; worst:",
                shares.size(), files.size() - shares.size(), benchinfo::median(shares), mean,
                benchinfo::median(drawn_shares), drawn_mean);
    int listed = 0;
    for (const File* file : files)
        if (file->compared && listed++ < 5)
            std::printf("%s %s %.1f %%", listed > 1 ? "," : "", vopplet::output_stem(file->svg).c_str(),
                        100 * file->share);
    std::printf("\n");
}

// The known incomplete examples against the fully drawn rest of the corpus.
void print_known(const std::vector<File*>& files)
{
    std::vector<double> rest, drawn_rest;
    std::printf("  librsvg's known incomplete drawings (of all, of drawn):");
    for (const File* file : files) {
        const std::string stem = vopplet::output_stem(file->svg);
        const bool known = std::find(known_incomplete.begin(), known_incomplete.end(), stem) != known_incomplete.end();
        if (known && file->compared)
            std::printf(" %s %.1f %% %.1f %%", stem.c_str(), 100 * file->share, 100 * file->drawn_share);
        else if (known)
            std::printf(" %s (-)", stem.c_str());
        else if (file->compared) {
            rest.push_back(100 * file->share);
            drawn_rest.push_back(100 * file->drawn_share);
        }
    }
    if (!rest.empty())
        std::printf("; the other %zu: median %.2f %% %.2f %%", rest.size(), benchinfo::median(rest),
                    benchinfo::median(drawn_rest));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    int count = 100;
    fs::path keep;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--count" && i + 1 < argc)
            count = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--keep" && i + 1 < argc)
            keep = fs::absolute(argv[++i]);
        else
            benchinfo::fail(program, "unknown argument " + argument + " (usage: bench_browser [--count N] [--keep FOLDER])");
    }
    // Before any fetch: without them nothing can be measured.
    const std::string chromium = chromium_program();
    const std::string node = node_program();
    std::string problem;
    const fs::path playwright = corpus::npm_package("playwright-core", playwright_version, problem);
    if (playwright.empty())
        benchinfo::fail(program, "no playwright-core: " + problem);
    const std::string chromium_version =
        first_line(testsupport::run_command(testsupport::shell_quote(chromium) + " --version 2>/dev/null").output);

    testsupport::TempDir scratch;
    std::vector<Set> sets;
    sets.push_back({"inkscape", corpus::inkscape_examples(scratch / "inkscape")});
    sets.push_back({"bootstrap", corpus::npm_icons(corpus::IconSet::bootstrap, count, scratch / "bootstrap")});
    sets.push_back({"twemoji", corpus::npm_icons(corpus::IconSet::twemoji, count, scratch / "twemoji")});
    sets.push_back({"flags", corpus::npm_icons(corpus::IconSet::flags, count, scratch / "flags")});
    for (const Set& set : sets)
        if (!set.drawings)
            benchinfo::fail(program, "no " + set.name + " drawings: " + set.drawings.problem);

    std::printf("bench_browser: %s, %s build, %s, playwright-core %s; a pixel differs when a premultiplied channel "
                "is more than %d apart\n",
                benchinfo::machine_note().c_str(), VOPPLET_BUILD_TYPE, chromium_version.c_str(), playwright_version,
                tolerance);
    std::vector<File> files;
    for (Set& set : sets) {
        unpack_compressed(set.drawings);
        run_program(set.drawings.files.front().parent_path());
        for (const fs::path& svg : set.drawings.files) {
            File file;
            file.set = set.name;
            file.svg = svg;
            try {
                file.size = vopplet::Drawing(svg).size();
            } catch (const vopplet::RenderError&) {
            }
            files.push_back(file);
        }
    }
    run_chromium(files, scratch.path(), node, chromium, playwright);
    for (std::size_t i = 0; i < files.size(); ++i)
        compare_file(files[i], i, scratch.path(), keep);

    for (const Set& set : sets) {
        std::vector<File*> in_set;
        for (File& file : files)
            if (file.set == set.name)
                in_set.push_back(&file);
        print_set(set, in_set);
        if (set.name == "inkscape")
            print_known(in_set);
    }
    if (!keep.empty())
        std::printf("\nBoth PNGs of each file are in %s/<set>/<name>.{program,chromium}.png\n", keep.string().c_str());
    benchinfo::print_reproduce(program, argc, argv);
    return 0;
}
