// SPDX-License-Identifier: MIT
// The PDF step with effects at print resolution against the page at 72 per inch, as librsvg and
// cairo make it by themselves (the program's PDF before effects were drawn finer), on Inkscape's
// examples at scale 1 and 4 and 1,000 bootstrap-icons at scale 10. Each file is drawn both ways in
// turn, so that the machine's changing speed falls on both; the figures are each way's total, the
// drawings whose effects come coarser than print (the note in their line) and the largest PDFs.
//
//   bench_pdf [--rounds N] [--only examples|icons]   (N rounds, the median of each way's totals; default 1)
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
#include <cstdlib>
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

struct Totals {
    double plain = 0;
    double program = 0;
    std::uintmax_t plain_bytes = 0;
    std::uintmax_t program_bytes = 0;
    std::vector<std::string> notes;  // "name: note"
    int refused = 0;                 // refused: beyond the renderer's side limit at this scale
};

Totals one_round(const std::vector<fs::path>& files, int scale, int round, const fs::path& out)
{
    Totals totals;
    int turn = 0;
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
            // Whichever goes second finds the heap grown by the first: they take turns going first.
            std::string note;
            double program = 0, plain = 0;
            const auto time_program = [&] {
                const Clock::time_point start = Clock::now();
                note = drawing.write_pdf(program_out, scale);
                program = seconds_since(start);
            };
            const auto time_plain = [&] {
                const Clock::time_point start = Clock::now();
                plain_pdf(handle.get(), drawing.size(), plain_out, scale);
                plain = seconds_since(start);
            };
            if ((++turn + round) % 2) {
                time_program();
                time_plain();
            } else {
                time_plain();
                time_program();
            }
            totals.program += program;
            totals.plain += plain;
            totals.program_bytes += fs::file_size(program_out);
            totals.plain_bytes += fs::file_size(plain_out);
            if (!note.empty())
                totals.notes.push_back(svg.filename().string() + ": " + note);
            // Unbuffered, for following a long run.
            std::fprintf(stderr, "  %s x%d: %.2f s against %.2f s %s\n", svg.filename().string().c_str(), scale, program,
                         plain, note.c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "  %s x%d: %s\n", svg.filename().string().c_str(), scale, e.what());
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
        last = one_round(files, scale, round, work / "out");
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
    int rounds = 1;
    std::string only;
    benchinfo::rounds_and_only_options("bench_pdf", argc, argv, {"examples", "icons"}, rounds, only);
    std::printf("build type %s, %s, %d round(s)\n\n", VOPPLET_BUILD_TYPE, benchinfo::machine_note().c_str(), rounds);
    testsupport::TempDir work;
    const corpus::Corpus examples = only == "icons" ? corpus::Corpus{} : corpus::inkscape_examples(work / "examples");
    if (only == "icons") {
    } else if (examples) {
        run(examples.source.c_str(), examples.files, 1, rounds, work.path());
        run(examples.source.c_str(), examples.files, 4, rounds, work.path());
    } else {
        std::printf("Inkscape's examples: %s\n", examples.problem.c_str());
    }
    const corpus::Corpus icons =
        only == "examples" ? corpus::Corpus{} : corpus::npm_icons(corpus::IconSet::bootstrap, 1000, work / "icons");
    if (only == "examples") {
    } else if (icons)
        run(icons.source.c_str(), icons.files, 10, rounds, work.path());
    else
        std::printf("icons: %s\n", icons.problem.c_str());
    benchinfo::print_reproduce("bench_pdf", argc, argv);
    std::printf("Machine at the end: %s\n", benchinfo::machine_note().c_str());
    return 0;
}
