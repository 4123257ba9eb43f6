// SPDX-License-Identifier: MIT
// The PDF step three ways, side by side: effects composed element by element at print resolution
// (the program's PDF), the page with effects drawn whole at print resolution (the program's PDF
// before, and its fallback), and the page at 72 per inch as librsvg and cairo make it by
// themselves; on Inkscape's examples at scale 1 and 4 and 1,000 bootstrap-icons at scale 10. Each
// file is drawn the three ways in turn, the order turning from file to file, so that the machine's
// changing speed falls on all; the figures are per drawing (with its effects) and each way's
// total, the least resolution of any effect's image in each way's PDFs (pdfimages -list; the
// drawing's own bitmaps, embedded as they are, left out), the notes and the sizes. The composed
// PDF draws its images on every core; the other two use one.
// --only examples-x10 runs the examples at scale 10 without the whole page (which takes hours
// there), for the resolution the composed PDF keeps; --only examples-x1 runs the examples at
// scale 1 alone, composed and at 72 ppi; --only effects-x1 (composed and 72 ppi), effects-x4 and
// effects-x10 (composed alone) run the examples whose PDFs have effects librsvg draws at that
// scale, for comparing builds side by side. Each way runs in a child process of its own (on
// Linux), whose peak resident memory is the figure after its time.
//
//   bench_pdf [--rounds N] [--only examples|examples-x1|examples-x10|effects-x1|effects-x4|effects-x10|icons]
//             (N rounds, the median of each way's totals; default 1)
#include "benchinfo.h"
#include "corpus.h"
#include "fsutil.h"
#include "handles.h"
#include "render.h"
#include "testsupport.h"

#include <cairo-pdf.h>
#include <librsvg/rsvg.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

vopplet::GObjectPtr<RsvgHandle> plain_handle(const fs::path& svg)
{
    GError* error = nullptr;
    vopplet::GObjectPtr<GFile> file(g_file_new_for_path(vopplet::path_utf8(svg).c_str()));
    vopplet::GObjectPtr<RsvgHandle> handle(
        rsvg_handle_new_from_gfile_sync(file.get(), RSVG_HANDLE_FLAGS_NONE, nullptr, &error));
    if (!handle)
        vopplet::GErrorPtr owned(error);
    else
        rsvg_handle_set_dpi(handle.get(), 96);
    return handle;
}

cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length)
{
    return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                    : CAIRO_STATUS_WRITE_ERROR;
}

// The PDF as the program made it before: the page at 72 per inch, streamed into a temporary file
// that then takes the output's name.
void plain_pdf(RsvgHandle* handle, vopplet::DrawingSize size, const fs::path& pdf, int scale)
{
    vopplet::TempFile temp{vopplet::OutputTarget(pdf)};
    {
        vopplet::CairoSurfacePtr surface(cairo_pdf_surface_create_for_stream(
            write_to_file, temp.file(), size.width * scale * 0.75, size.height * scale * 0.75));
        vopplet::CairoPtr cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), 0.75 * scale, 0.75 * scale);
        const RsvgRectangle viewport{0, 0, size.width, size.height};
        GError* error = nullptr;
        if (!rsvg_handle_render_document(handle, cr.get(), &viewport, &error))
            vopplet::GErrorPtr owned(error);
        cr.reset();
        cairo_surface_finish(surface.get());
    }
    temp.commit();
}

struct ListedImage {
    long width = 0, height = 0;
    double ppi = 0;
};

// The images of a PDF by pdfimages -list (their alpha left out).
std::vector<ListedImage> listed_images(const fs::path& pdf)
{
    const testsupport::CommandResult list = testsupport::run_command("pdfimages -list " + testsupport::shell_quote(pdf));
    std::istringstream lines(list.output);
    std::string line;
    std::vector<ListedImage> images;
    for (int header = 0; header < 2 && std::getline(lines, line); ++header) {
    }
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        const std::vector<std::string> parts{std::istream_iterator<std::string>(fields), {}};
        if (parts.size() < 14 || parts[2] != "image")
            continue;
        images.push_back({std::atol(parts[3].c_str()), std::atol(parts[4].c_str()),
                          std::min(std::atof(parts[12].c_str()), std::atof(parts[13].c_str()))});
    }
    return images;
}

// The drawing's own bitmaps, which every way embeds as they are: the images of the 72 ppi PDF but
// for its effects, each drawn into an image the page's size.
std::vector<ListedImage> own_bitmaps(const fs::path& plain_pdf, vopplet::DrawingSize size, int scale)
{
    std::vector<ListedImage> own = listed_images(plain_pdf);
    const auto page_sized = [&](const ListedImage& image) {
        return std::abs(double(image.width) - size.width * scale * 0.75) <= 2 &&
               std::abs(double(image.height) - size.height * scale * 0.75) <= 2;
    };
    std::erase_if(own, page_sized);
    return own;
}

// The least resolution of the effects' images in a PDF, the drawing's own bitmaps left out; 0
// without any.
double least_effect_ppi(const fs::path& pdf, const std::vector<ListedImage>& own, int& images)
{
    std::vector<ListedImage> effects = listed_images(pdf);
    for (const ListedImage& bitmap : own) {
        const auto same = std::find_if(effects.begin(), effects.end(), [&](const ListedImage& image) {
            return image.width == bitmap.width && image.height == bitmap.height;
        });
        if (same != effects.end())
            effects.erase(same);
    }
    images = int(effects.size());
    double least = 0;
    for (std::size_t i = 0; i < effects.size(); ++i)
        least = i ? std::min(least, effects[i].ppi) : effects[i].ppi;
    return least;
}

// One way's PDF in a child process, for its peak memory apart from the others': its time, its
// peak resident set and the note it gave; false where it failed (its message in `note`).
struct Measured {
    double seconds = 0;
    long peak_mib = 0;
    std::string note;
    bool ok = false;
};

Measured in_child(const std::function<std::string()>& make)
{
    Measured m;
#ifdef _WIN32
    // No fork: in this process, without a peak of its own.
    const Clock::time_point start = Clock::now();
    try {
        m.note = make();
        m.ok = true;
    } catch (const std::exception& e) {
        m.note = e.what();
    }
    m.seconds = seconds_since(start);
    return m;
#else
    int channel[2];
    if (pipe(channel) != 0)
        throw std::runtime_error("pipe");
    std::fflush(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork");
    if (child == 0) {
        close(channel[0]);
        int status = 0;
        std::string said;
        try {
            said = make();
        } catch (const std::exception& e) {
            said = e.what();
            status = 1;
        }
        for (std::size_t at = 0; at < said.size();) {
            const ssize_t put = write(channel[1], said.data() + at, said.size() - at);
            if (put <= 0)
                break;
            at += std::size_t(put);
        }
        _exit(status);
    }
    close(channel[1]);
    char buffer[4096];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        m.note.append(buffer, std::size_t(got));
    close(channel[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    m.seconds = seconds_since(start);
    m.peak_mib = usage.ru_maxrss / 1024;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!m.ok && m.note.empty())
        m.note = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "failed";
    return m;
#endif
}

struct Way {
    const char* name;
    double seconds = 0;
    std::uintmax_t bytes = 0;
    double least_ppi = 0;  // over the drawings with images
    bool any_images = false;
};

struct Totals {
    Way composed{"composed"}, whole{"whole page"}, plain{"72 ppi"};
    std::vector<std::string> lines;  // per drawing
    std::vector<std::string> notes;  // "name: note"
    int refused = 0;                 // refused: beyond the renderer's side limit at this scale
};

// The ways to run, as bits: 1 composed, 2 whole page, 4 at 72 ppi.
Totals one_round(const std::vector<fs::path>& files, int scale, int round, const fs::path& out, unsigned ways)
{
    Totals totals;
    int turn = 0;
    fs::create_directories(out);
    for (const fs::path& svg : files) {
        const fs::path outputs[3] = {out / (svg.stem().string() + ".composed.pdf"), out / (svg.stem().string() + ".whole.pdf"),
                                     out / (svg.stem().string() + ".plain.pdf")};
        try {
            // Parsed before the clocks start: only the PDF step is timed.
            const vopplet::Drawing drawing(svg);
            const vopplet::GObjectPtr<RsvgHandle> handle = plain_handle(svg);
            if (!handle)
                throw std::runtime_error("not parsed");
            std::string note;
            double seconds[3] = {0, 0, 0};
            long peaks[3] = {0, 0, 0};
            const auto time = [&](int way) {
                const Measured m = in_child([&] {
                    if (way == 0)
                        return drawing.write_pdf(outputs[0], scale);
                    if (way == 1)
                        drawing.write_pdf(outputs[1], scale, 0, true);
                    else
                        plain_pdf(handle.get(), drawing.size(), outputs[2], scale);
                    return std::string();
                });
                if (!m.ok)
                    throw std::runtime_error(std::string(way == 0 ? "composed" : way == 1 ? "whole page" : "72 ppi") +
                                             ": " + m.note);
                if (way == 0)
                    note = m.note;
                seconds[way] = m.seconds;
                peaks[way] = m.peak_mib;
            };
            // Whichever goes later finds the heap grown by the ones before: the order turns.
            const int first = (++turn + round) % 3;
            for (int k = 0; k < 3; ++k)
                if (ways & (1u << ((first + k) % 3)))
                    time((first + k) % 3);
            Way* done[3] = {&totals.composed, &totals.whole, &totals.plain};
            double ppi[3] = {0, 0, 0};
            int images[3] = {0, 0, 0};
            const std::vector<ListedImage> own = own_bitmaps(outputs[2], drawing.size(), scale);
            for (int way = 0; way < 3; ++way) {
                if (!(ways & (1u << way)))
                    continue;
                done[way]->seconds += seconds[way];
                done[way]->bytes += fs::file_size(outputs[way]);
                ppi[way] = least_effect_ppi(outputs[way], own, images[way]);
                if (images[way]) {
                    done[way]->least_ppi = done[way]->any_images ? std::min(done[way]->least_ppi, ppi[way]) : ppi[way];
                    done[way]->any_images = true;
                }
            }
            if (!note.empty())
                totals.notes.push_back(svg.filename().string() + ": " + note);
            char own_note[60] = "";
            if (!own.empty())
                std::snprintf(own_note, sizeof own_note, "  (%zu own bitmaps left out)", own.size());
            char line[400];
            std::snprintf(line, sizeof line,
                          "%-34s composed %7.2f s %5ld MiB (%3d images, least %3.0f ppi)  whole %7.2f s %5ld MiB (%3.0f ppi)  "
                          "72 ppi %6.2f s %5ld MiB%s",
                          svg.filename().string().c_str(), seconds[0], peaks[0], images[0], ppi[0], seconds[1], peaks[1],
                          ppi[1], seconds[2], peaks[2], own_note);
            totals.lines.push_back(line);
            // Unbuffered, for following a long run.
            std::fprintf(stderr, "  x%d %s\n", scale, line);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "  %s x%d: %s\n", svg.filename().string().c_str(), scale, e.what());
            ++totals.refused;
        }
        std::error_code ignored;
        for (const fs::path& output : outputs)
            fs::remove(output, ignored);
    }
    return totals;
}

void run(const char* title, const std::vector<fs::path>& files, int scale, int rounds, const fs::path& work,
         unsigned ways = 7)
{
    std::vector<double> composed, whole, plain;
    Totals last;
    for (int round = 0; round < rounds; ++round) {
        last = one_round(files, scale, round, work / "out", ways);
        composed.push_back(last.composed.seconds);
        whole.push_back(last.whole.seconds);
        plain.push_back(last.plain.seconds);
    }
    std::printf("%s, scale %d: %zu files (%d beyond the renderer's side limit)\n", title, scale, files.size(),
                last.refused);
    for (const std::string& line : last.lines)
        std::printf("    %s\n", line.c_str());
    const double at_72 = std::max(benchinfo::median(plain), 1e-9);
    std::printf("  total: composed %.2f s", benchinfo::median(composed));
    if (ways & 4)
        std::printf(" (%.2fx the 72 ppi PDF)", benchinfo::median(composed) / at_72);
    if (ways & 2)
        std::printf(", whole page %.2f s (%.2fx)", benchinfo::median(whole), benchinfo::median(whole) / at_72);
    if (ways & 4)
        std::printf(", 72 ppi %.2f s", at_72);
    std::printf("\n");
    std::printf("  least resolution of any effect's image: composed %.0f ppi", last.composed.least_ppi);
    if (ways & 2)
        std::printf(", whole page %.0f ppi", last.whole.least_ppi);
    std::printf("; PDFs %.1f MB composed, %.1f MB whole page, %.1f MB at 72 ppi\n", last.composed.bytes / 1e6,
                last.whole.bytes / 1e6, last.plain.bytes / 1e6);
    for (const std::string& note : last.notes)
        std::printf("    %s\n", note.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 1;
    std::string only;
    benchinfo::rounds_and_only_options(
        "bench_pdf", argc, argv, {"examples", "examples-x1", "examples-x10", "effects-x1", "effects-x4", "effects-x10", "icons"},
        rounds, only);
    std::printf("build type %s, %s, %d round(s)\n\n", VOPPLET_BUILD_TYPE, benchinfo::machine_note().c_str(), rounds);
    testsupport::TempDir work;
    const corpus::Corpus examples = only == "icons" ? corpus::Corpus{} : corpus::inkscape_examples(work / "examples");
    if (only == "icons") {
    } else if (examples && only == "examples-x10") {
        run(examples.source.c_str(), examples.files, 10, rounds, work.path(), 1 | 4);
    } else if (examples && only == "examples-x1") {
        run(examples.source.c_str(), examples.files, 1, rounds, work.path(), 1 | 4);
    } else if (examples && only.starts_with("effects")) {
        // The examples whose PDFs have effects librsvg draws (filters.svg is drawn as a whole page,
        // beyond any budget).
        std::vector<fs::path> effects;
        for (const fs::path& file : examples.files)
            for (const char* name : {"blend_modes.svg", "car.svgz", "gallardo.svgz", "gradient-mesh-experimental.svgz",
                                     "lighting_filters.svg", "replace-hue.svg", "rope-3D.svg", "turbulence_filters.svg"})
                if (file.filename() == name)
                    effects.push_back(file);
        if (only == "effects-x1")
            run(examples.source.c_str(), effects, 1, rounds, work.path(), 1 | 4);
        else
            run(examples.source.c_str(), effects, only == "effects-x4" ? 4 : 10, rounds, work.path(), 1);
    } else if (examples) {
        run(examples.source.c_str(), examples.files, 1, rounds, work.path());
        run(examples.source.c_str(), examples.files, 4, rounds, work.path());
    } else {
        std::printf("Inkscape's examples: %s\n", examples.problem.c_str());
    }
    const bool examples_only = only == "examples" || only == "examples-x1" || only == "examples-x10" || only.starts_with("effects");
    const corpus::Corpus icons =
        examples_only ? corpus::Corpus{} : corpus::npm_icons(corpus::IconSet::bootstrap, 1000, work / "icons");
    if (examples_only) {
    } else if (icons)
        run(icons.source.c_str(), icons.files, 10, rounds, work.path());
    else
        std::printf("icons: %s\n", icons.problem.c_str());
    benchinfo::print_reproduce("bench_pdf", argc, argv);
    std::printf("Machine at the end: %s\n", benchinfo::machine_note().c_str());
    return 0;
}
