// SPDX-License-Identifier: MIT
// The PDF step with effects at print resolution against the page at 72 per inch, as librsvg and
// cairo make it by themselves (the program's PDF before effects were drawn finer), on Inkscape's
// examples at scale 1 and 4 and 1,000 bootstrap-icons at scale 10. Each file is drawn both ways in
// turn, so that the machine's changing speed falls on both; the figures are each way's total, the
// drawings whose effects come coarser than print (the note in their line) and the largest PDFs.
//
//   bench_pdf [--rounds N]   (N rounds, the median of each way's totals; default 1)
#include "benchinfo.h"
#include "corpus.h"
#include "fsutil.h"
#include "handles.h"
#include "render.h"
#include "testsupport.h"

#include <cairo-pdf.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// The PDF as the renderer made it before: the page at 72 per inch, straight to the file.
void plain_pdf(RsvgHandle* handle, vopplet::DrawingSize size, const fs::path& pdf, int scale)
{
    vopplet::CairoSurfacePtr surface(cairo_pdf_surface_create(vopplet::path_utf8(pdf).c_str(),
                                                              size.width * scale * 0.75, size.height * scale * 0.75));
    vopplet::CairoPtr cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), 0.75 * scale, 0.75 * scale);
    const RsvgRectangle viewport{0, 0, size.width, size.height};
    GError* error = nullptr;
    if (!rsvg_handle_render_document(handle, cr.get(), &viewport, &error))
        vopplet::GErrorPtr owned(error);
    cr.reset();
    cairo_surface_finish(surface.get());
}

struct Totals {
    double plain = 0;
    double program = 0;
    std::uintmax_t plain_bytes = 0;
    std::uintmax_t program_bytes = 0;
    std::vector<std::string> notes;  // "name: note"
    int refused = 0;                 // refused: beyond the renderer's side limit at this scale
};

Totals one_round(const std::vector<fs::path>& files, int scale, const fs::path& out)
{
    Totals totals;
    fs::create_directories(out);
    for (const fs::path& svg : files) {
        const fs::path plain_out = out / (svg.stem().string() + ".plain.pdf");
        const fs::path program_out = out / (svg.stem().string() + ".pdf");
        try {
            // Parsed before the clocks start: only the PDF step is timed.
            const vopplet::Drawing drawing(svg);
            const vopplet::GObjectPtr<RsvgHandle> handle = plain_handle(svg);
            if (!handle)
                throw std::runtime_error("not parsed");
            Clock::time_point start = Clock::now();
            const std::string note = drawing.write_pdf(program_out, scale);
            totals.program += seconds_since(start);
            start = Clock::now();
            plain_pdf(handle.get(), drawing.size(), plain_out, scale);
            totals.plain += seconds_since(start);
            totals.program_bytes += fs::file_size(program_out);
            totals.plain_bytes += fs::file_size(plain_out);
            if (!note.empty())
                totals.notes.push_back(svg.filename().string() + ": " + note);
        } catch (const std::exception&) {
            ++totals.refused;
        }
        std::error_code ignored;
        fs::remove(plain_out, ignored);
        fs::remove(program_out, ignored);
    }
    return totals;
}

void run(const char* title, const std::vector<fs::path>& files, int scale, int rounds, const fs::path& work)
{
    std::vector<double> plain, program;
    Totals last;
    for (int round = 0; round < rounds; ++round) {
        last = one_round(files, scale, work / "out");
        plain.push_back(last.plain);
        program.push_back(last.program);
    }
    std::printf("%s, scale %d: %zu files (%d beyond the renderer's side limit)\n", title, scale, files.size(),
                last.refused);
    std::printf("  PDF step now %.2f s, at 72 ppi as before %.2f s (%.2fx); PDFs %.1f MB against %.1f MB\n",
                benchinfo::median(program), benchinfo::median(plain),
                benchinfo::median(program) / std::max(benchinfo::median(plain), 1e-9), last.program_bytes / 1e6,
                last.plain_bytes / 1e6);
    for (const std::string& note : last.notes)
        std::printf("    %s\n", note.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? benchinfo::rounds_option("bench_pdf", argc, argv) : 1;
    std::printf("build type %s, %s, %d round(s)\n\n", VOPPLET_BUILD_TYPE, benchinfo::machine_note().c_str(), rounds);
    testsupport::TempDir work;
    const corpus::Corpus examples = corpus::inkscape_examples(work / "examples");
    if (examples) {
        run(examples.source.c_str(), examples.files, 1, rounds, work.path());
        run(examples.source.c_str(), examples.files, 4, rounds, work.path());
    } else {
        std::printf("Inkscape's examples: %s\n", examples.problem.c_str());
    }
    const corpus::Corpus icons = corpus::npm_icons(corpus::IconSet::bootstrap, 1000, work / "icons");
    if (icons)
        run(icons.source.c_str(), icons.files, 10, rounds, work.path());
    else
        std::printf("icons: %s\n", icons.problem.c_str());
    benchinfo::print_reproduce("bench_pdf", argc, argv);
    std::printf("Machine at the end: %s\n", benchinfo::machine_note().c_str());
    return 0;
}
