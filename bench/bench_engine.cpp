// SPDX-License-Identifier: MIT
// What the engine costs on a big batch of icons, against the bare renderer.
//
// Makes 1,000 distinct 24-px line icons, then times side by side, in interleaved rounds:
//   (a) a plain single-threaded loop: librsvg render, cairo's own PNG writer, a cairo PDF surface;
//   (b) the program's batch: export_svg with PNG and PDF on (EPS and AI off), copy included.
// Prints both wall times, the speed-up (target: at least 1.5x), both PNG totals (target: the
// program's at most 2 % larger), a phase breakdown of each, and how far apart the pixels of the two
// PNG sets are. Exits 1 when a target is missed.
//
//   bench_engine [--rounds N]   (N interleaved rounds, median reported; default 3)

#include "benchinfo.h"
#include "export.h"
#include "fsutil.h"
#include "pngwriter.h"
#include "render.h"
#include "testsupport.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Several places lean on these four values. The "240 x 240 px" in the heading is plain text that
// holds for a scale of 10 on 24-px icons, and the "2 %" in the size verdict is plain text for a
// max_size_ratio of 1.02, so change them together.
constexpr int icon_count = 1000;
constexpr int scale = 10;
constexpr double target_speedup = 1.5;
constexpr double max_size_ratio = 1.02;

using HandlePtr = std::unique_ptr<RsvgHandle, decltype([](RsvgHandle* h) { g_object_unref(h); })>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype([](cairo_surface_t* s) { cairo_surface_destroy(s); })>;
using ContextPtr = std::unique_ptr<cairo_t, decltype([](cairo_t* c) { cairo_destroy(c); })>;

// Since this never returns, code after a failed check can rely on the check having passed; load(),
// for instance, never hands back a null handle.
[[noreturn]] void fail(const std::string& what)
{
    benchinfo::fail("bench_engine", what);
}

// The clock is steady, so a change of the system time in the middle of a round cannot bend a
// figure.
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A line icon the way icon sets draw them: a 24-unit grid, 2-unit round strokes, a few paths and
// a translucent filled circle. Every icon differs in its coordinates and colour.
std::string make_icon(std::mt19937& random)
{
    // The ranges keep shapes inside the 24-unit grid: points lie from 3 to 21, which leaves room
    // for the 1 unit by which a 2-unit stroke reaches past its path. Channels stop at 200, so no
    // colour comes near white.
    std::uniform_int_distribution<int> coord(3, 21), size(2, 6), channel(0, 200), segments(2, 5);
    const auto n = [&] { return coord(random); };
    // Seven characters, such as #c80a3f, and the terminating zero fill this exactly. The %02x pads
    // small values, so 10 becomes 0a and the length stays the same.
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", channel(random), channel(random), channel(random));

    // The buffer must hold the whole icon: snprintf returns the length it wanted to write even
    // when it cuts the text, and that sum is both the next write position and the final string
    // length. The longest icon is well below 1024 bytes, but added shapes count against it.
    char text[1024];
    int used = std::snprintf(text, sizeof text,
                             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" "
                             "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\" "
                             "stroke-linecap=\"round\" stroke-linejoin=\"round\">\n  <path d=\"M%d %d",
                             colour, n(), n());
    for (int i = segments(random); i > 0; --i)
        used += std::snprintf(text + used, sizeof text - used, " L%d %d", n(), n());
    // Halving brings the corner to 1 to 10, and the sides are 6 to 10 long, so the far edge is at
    // most 10 + 10 = 20, still on the grid. The bottom edge has a length of its own, 4 to 8, so
    // the closing line is usually slanted.
    const int x = n() / 2, y = n() / 2;
    const int w = size(random) + 4, h = size(random) + 4, back = size(random) + 2;
    used += std::snprintf(text + used, sizeof text - used,
                          "\"/>\n  <path d=\"M%d %d C%d %d %d %d %d %d\"/>\n"
                          "  <path d=\"M%d %d h%d v%d h-%d z\"/>\n"
                          "  <circle cx=\"%d\" cy=\"%d\" r=\"%d\" fill=\"%s\" stroke=\"none\" opacity=\"0.4\"/>\n"
                          "  <circle cx=\"%d\" cy=\"%d\" r=\"1\"/>\n</svg>\n",
                          n(), n(), n(), n(), n(), n(), n(), n(), x, y, w, h, back, n(), n(), size(random), colour,
                          n(), n());
    return std::string(text, used);
}

std::vector<fs::path> make_icons(const fs::path& folder)
{
    // The fixed seed gives the same program the same icons on each run, so figures from two runs
    // compare like with like. One generator serves the whole loop, which is what makes the icons
    // differ from one another.
    std::mt19937 random(20240601);
    std::vector<fs::path> icons;
    for (int i = 0; i < icon_count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "icon-%04d.svg", i);
        icons.push_back(folder / name);
        testsupport::write_file(icons.back(), make_icon(random));
    }
    return icons;
}

// Seconds summed over the whole batch, not per icon; print_phases() does the division. A phase
// that a side does not have, such as the copy in plain_loop(), stays at 0.
struct Phases {
    double parse = 0, render = 0, png = 0, pdf = 0, copy = 0;
    double total() const { return parse + render + png + pdf + copy; }
};

// Times the block it is declared in: the destructor adds the elapsed time, so the sum is complete
// only after the closing brace. It adds rather than sets, which lets one field collect the same
// phase over 1,000 icons.
class PhaseTimer {
public:
    explicit PhaseTimer(double& into) : into_(into), start_(Clock::now()) {}
    ~PhaseTimer() { into_ += seconds_since(start_); }

private:
    // A reference, so the variable that receives the time must outlive the timer.
    double& into_;
    Clock::time_point start_;
};

HandlePtr load(const fs::path& svg)
{
    GError* error = nullptr;
    HandlePtr handle(rsvg_handle_new_from_file(svg.string().c_str(), &error));
    if (!handle)
        fail("librsvg: " + std::string(error ? error->message : "cannot load ") + svg.string());
    // The resolution matters for physical units such as mm or in, which librsvg turns into pixels
    // with it. The icons made here have plain pixel sizes and come out at 24 x 24 whatever it is.
    rsvg_handle_set_dpi(handle.get(), 96);
    return handle;
}

// The viewport does the scaling: librsvg fits the drawing into width x height units of the
// context, so 240 x 240 draws a 24-px icon ten times as large.
void render(RsvgHandle* handle, cairo_t* cr, double width, double height)
{
    const RsvgRectangle viewport{0, 0, width, height};
    GError* error = nullptr;
    if (!rsvg_handle_render_document(handle, cr, &viewport, &error))
        fail("librsvg: " + std::string(error ? error->message : "render failed"));
    // A cairo context keeps its first error and ignores later drawing, so one look at the end
    // covers the whole render, even when librsvg itself reported success.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        fail(std::string("cairo: ") + cairo_status_to_string(cairo_status(cr)));
}

SurfacePtr render_image(RsvgHandle* handle, double width, double height)
{
    // Rounded up so that a fractional size loses no edge; the viewport keeps the exact size. For
    // these icons both are 240.
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(width)),
                                                  static_cast<int>(std::ceil(height))));
    ContextPtr cr(cairo_create(surface.get()));
    render(handle, cr.get(), width, height);
    // Cairo wants a flush before pixel memory is read directly, so that pending drawing has
    // reached it.
    cairo_surface_flush(surface.get());
    return surface;
}

// (a): what a developer would write first, straight on librsvg and cairo.
void plain_loop(const std::vector<fs::path>& icons, const fs::path& out, Phases* phases)
{
    // The timers run even when the caller wants no phases and then add to this throwaway, so
    // measured rounds and the profiling pass go through the same code.
    Phases scratch;
    Phases& p = phases ? *phases : scratch;
    fs::create_directories(out / "png");
    fs::create_directories(out / "pdf");
    for (const fs::path& icon : icons) {
        // Declared outside the timed block because the render and the PDF both use the handle
        // after the parse timer has stopped.
        HandlePtr handle;
        double width = 0, height = 0;
        {
            PhaseTimer t(p.parse);
            handle = load(icon);
            if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height))
                fail("no intrinsic size: " + icon.string());
            width *= scale;
            height *= scale;
        }
        SurfacePtr image;
        {
            PhaseTimer t(p.render);
            image = render_image(handle.get(), width, height);
        }
        const std::string stem = icon.stem().string();
        {
            PhaseTimer t(p.png);
            const cairo_status_t status =
                cairo_surface_write_to_png(image.get(), (out / "png" / (stem + ".png")).string().c_str());
            if (status != CAIRO_STATUS_SUCCESS)
                fail(std::string("cairo PNG: ") + cairo_status_to_string(status));
        }
        {
            PhaseTimer t(p.pdf);
            // A PDF surface is measured in points, 72 to the inch, against 96 pixels: 240 px x
            // 0.75 = 180 pt. The context is scaled by the same 0.75, so render() can be given the
            // pixel size and still fill the page exactly.
            SurfacePtr pdf(
                cairo_pdf_surface_create((out / "pdf" / (stem + ".pdf")).string().c_str(), width * 0.75, height * 0.75));
            ContextPtr cr(cairo_create(pdf.get()));
            cairo_scale(cr.get(), 0.75, 0.75);
            render(handle.get(), cr.get(), width, height);
            // The order matters: the context lets go of the surface, finishing writes the rest of
            // the PDF, and only then does the status show a failed write. Checking before the
            // finish would miss errors such as a full disk.
            cr.reset();
            cairo_surface_finish(pdf.get());
            if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS)
                fail(std::string("cairo PDF: ") + cairo_status_to_string(cairo_surface_status(pdf.get())));
        }
    }
}

// (b): the program's own batch, exactly as the worker runs it.
void program_batch(const std::vector<fs::path>& icons, const fs::path& out)
{
    const vopplet::FormatFlags flags{vopplet::Step::Png, vopplet::Step::Pdf};
    // A line that does not begin with the tick and a space ends the benchmark, so a batch that
    // skipped work cannot pass for a fast one. Comparing rfind at position 0 with 0 tests for a
    // prefix without searching the line.
    const vopplet::LineSink sink = [](const std::string& line) {
        if (line.rfind("\u2713 ", 0) != 0)
            fail("export failed: " + line);
    };
    for (const fs::path& icon : icons)
        vopplet::export_svg(icon, out, {flags, scale}, sink);
}

// The steps of export_svg, each timed on its own through the engine's own calls. Rendering and
// encoding are one call inside the engine (Drawing::write_png), so the encoder is also timed alone
// on the same picture and the render is what remains.
void program_phases(const std::vector<fs::path>& icons, const fs::path& out, Phases& p)
{
    // One picture serves all the icons. Its side is fixed at 24 * scale and so depends on
    // make_icon() writing 24-px drawings.
    SurfacePtr picture(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 24 * scale, 24 * scale));
    using TempStream = std::unique_ptr<std::FILE, decltype([](std::FILE* f) { std::fclose(f); })>;
    for (const fs::path& icon : icons) {
        const std::string stem = vopplet::output_stem(icon);
        {
            PhaseTimer t(p.copy);
            vopplet::copy_file_with_mode(icon, vopplet::ensure_subdir(out, "SVG Format") / icon.filename());
        }
        // Optional so that the drawing can be built inside the parse timer's block and still be
        // there for the PNG and PDF steps.
        std::optional<vopplet::Drawing> drawing;
        {
            PhaseTimer t(p.parse);
            drawing.emplace(icon);
        }
        // A local sum for this icon alone, since the encoder's share has to be taken off before
        // anything goes into the phases.
        double render_and_encode = 0;
        {
            PhaseTimer t(render_and_encode);
            drawing->write_png(vopplet::ensure_subdir(out, "PNG Format") / (stem + ".png"), scale);
        }
        {
            // This second load and render are not timed; they only prepare the pixels for the
            // encoder.
            HandlePtr handle = load(icon);
            ContextPtr cr(cairo_create(picture.get()));
            // The icons have transparent backgrounds, so without clearing the reused picture the
            // previous icon would show through and the encoder would get different pixels to
            // compress. OVER is set back because CLEAR would erase instead of draw.
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr.get());
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
            render(handle.get(), cr.get(), 24.0 * scale, 24.0 * scale);
            cairo_surface_flush(picture.get());
        }
        double encode = 0;
        {
            // Opened before the timer starts and closed after it stops, as locals are destroyed in
            // reverse order, so neither counts as encoding.
            TempStream stream(std::tmpfile());
            if (!stream)
                fail("no temporary file for the encoder");
            PhaseTimer t(encode);
            const std::string failure = vopplet::write_png(
                stream.get(), cairo_image_surface_get_data(picture.get()), cairo_image_surface_get_width(picture.get()),
                cairo_image_surface_get_height(picture.get()), cairo_image_surface_get_stride(picture.get()));
            if (!failure.empty())
                fail("PNG: " + failure);
        }
        p.png += encode;
        // If write_png took 5 ms and encoding alone 2 ms, 3 ms go to the render. That remainder
        // also holds making the subfolder and the output file.
        p.render += render_and_encode - encode;
        {
            PhaseTimer t(p.pdf);
            drawing->write_pdf(vopplet::ensure_subdir(out, "PDF Format") / (stem + ".pdf"), scale);
        }
    }
}

// Counts the folder's direct entries and does not descend. A missing PNG would merely lower the
// sum; main() notices it because compare_pngs() opens both files of each icon.
std::uintmax_t total_size(const fs::path& folder)
{
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        total += entry.file_size();
    return total;
}

struct PixelComparison {
    int identical = 0;
    int largest_difference = 0;  // over every channel of every pixel, premultiplied as decoded
};

// Both writers store straight (unpremultiplied) RGBA of the same drawing; decoded, they should match.
PixelComparison compare_pngs(const std::vector<fs::path>& icons, const fs::path& plain, const fs::path& ours)
{
    PixelComparison result;
    for (const fs::path& icon : icons) {
        const std::string name = icon.stem().string() + ".png";
        SurfacePtr a(cairo_image_surface_create_from_png((plain / name).string().c_str()));
        SurfacePtr b(cairo_image_surface_create_from_png((ours / name).string().c_str()));
        // Cairo reports a missing or damaged file through the surface's status, not a null
        // pointer; success is 0, so any other value means failure.
        if (cairo_surface_status(a.get()) || cairo_surface_status(b.get()))
            fail("cannot read back " + name);
        const int w = cairo_image_surface_get_width(a.get()), h = cairo_image_surface_get_height(a.get());
        // One stride serves both images because the widths are checked to be equal before any
        // pixel is read.
        const int stride = cairo_image_surface_get_stride(a.get());
        if (w != cairo_image_surface_get_width(b.get()) || h != cairo_image_surface_get_height(b.get()))
            fail("different PNG sizes for " + name);
        const unsigned char* pa = cairo_image_surface_get_data(a.get());
        const unsigned char* pb = cairo_image_surface_get_data(b.get());
        // The inner loop goes over bytes, four to a pixel, so a 240-px row takes 960 steps and
        // alpha is compared like the colours. Bytes of 200 and 197 give 3; a single such byte
        // keeps the pair from counting as identical.
        int largest = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 4; ++x)
                largest = std::max(largest, std::abs(pa[y * stride + x] - pb[y * stride + x]));
        result.identical += largest == 0;
        result.largest_difference = std::max(result.largest_difference, largest);
    }
    return result;
}

// The per-icon figures divide by icon_count, so the phases must come from a pass over the full
// set: 0.5 s in all is 500 us an icon.
void print_phases(const char* title, const Phases& p)
{
    const double total = p.total();
    std::printf("  %s (%.0f ms in all, %.0f us an icon)\n", title, total * 1e3, total * 1e6 / icon_count);
    const std::pair<const char*, double> rows[] = {
        {"parse", p.parse}, {"render", p.render}, {"PNG encode", p.png}, {"PDF", p.pdf}, {"SVG copy", p.copy}};
    // The copy row is left out when it is zero, as for the plain loop, which copies nothing. The
    // other rows are printed whatever their value.
    for (const auto& [name, value] : rows)
        if (value > 0 || std::strcmp(name, "SVG copy") != 0)
            std::printf("    %-11s %8.0f ms  %5.1f %%  %6.0f us/icon\n", name, value * 1e3, 100 * value / total,
                        value * 1e6 / icon_count);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = benchinfo::rounds_option("bench_engine", argc, argv);

    testsupport::TempDir work;
    const fs::path input = work / "icons";
    fs::create_directory(input);
    const std::vector<fs::path> icons = make_icons(input);
    std::printf("%d icons of 24 px (line icons: paths, round strokes, a translucent circle) in %s\n", icon_count,
                input.string().c_str());
    std::printf("scale %d (240 x 240 px, PNG + PDF), %d interleaved round(s), build type %s, %s\n\n", scale,
                rounds, VOPPLET_BUILD_TYPE, benchinfo::machine_note().c_str());

    // Warm-up: fonts, caches and lazily loaded code would otherwise count against whichever runs first.
    plain_loop({icons.begin(), icons.begin() + 20}, work / "warm-a", nullptr);
    // The warm-up has output folders of its own, so its files stay out of the PNG totals and the
    // pixel comparison. It takes the first 20 icons, so icon_count must not go below 20.
    program_batch({icons.begin(), icons.begin() + 20}, work / "warm-b");

    std::vector<double> plain_times, program_times, plain_cpu, program_cpu;
    const fs::path plain_out = work / "plain", program_out = work / "program";
    for (int round = 0; round < rounds; ++round) {
        // The sides swap places each round, so that a machine growing slower or warmer does not
        // always burden the same one. In the second round plain_first is false, turn 0 gives plain
        // = false, and the program starts.
        const bool plain_first = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool plain = (turn == 0) == plain_first;
            const fs::path out = plain ? plain_out : program_out;
            // Both sides start from an empty folder, and the clearing happens before the clocks
            // start. The error is ignored since there may be nothing to remove in the first round.
            std::error_code ignored;
            fs::remove_all(out, ignored);
            fs::create_directories(out);
            const auto start = Clock::now();
            // Processor time of this process, which leaves out waiting and other programs' work.
            // It is printed for reading and has no part in the verdict.
            const std::clock_t cpu_start = std::clock();
            if (plain)
                plain_loop(icons, out, nullptr);
            else
                program_batch(icons, out);
            (plain ? plain_times : program_times).push_back(seconds_since(start));
            (plain ? plain_cpu : program_cpu)
                .push_back(static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
        }
        std::printf("  round %d: plain loop %.3f s (CPU %.3f s), program %.3f s (CPU %.3f s)\n", round + 1,
                    plain_times.back(), plain_cpu.back(), program_times.back(), program_cpu.back());
    }

    // These read what the last round left behind, so they must come after the loop, which empties
    // both folders at the start of each turn.
    const std::uintmax_t plain_png = total_size(plain_out / "png");
    const std::uintmax_t program_png = total_size(program_out / "PNG Format");
    const PixelComparison pixels = compare_pngs(icons, plain_out / "png", program_out / "PNG Format");

    // The trailing underscore keeps the variable from hiding the function program_phases(), which
    // is called just below.
    Phases plain_phases, program_phases_;
    plain_loop(icons, work / "profile-plain", &plain_phases);
    program_phases(icons, work / "profile-program", program_phases_);

    // The median keeps one disturbed round from deciding: of 2.0, 2.1 and 3.5 s it takes 2.1. The
    // profiling passes are not among these times.
    const double plain_s = benchinfo::median(plain_times), program_s = benchinfo::median(program_times);
    const double speedup = plain_s / program_s;
    // With 1,000,000 bytes from cairo and 1,015,000 from the program this is 1.015, printed as
    // +1.50 %, and meets the limit. A value exactly on either target counts as met.
    const double ratio = static_cast<double>(program_png) / static_cast<double>(plain_png);
    const bool fast_enough = speedup >= target_speedup;
    const bool small_enough = ratio <= max_size_ratio;

    std::printf("\nWall time for %d icons (median of %d):\n", icon_count, rounds);
    std::printf("  (a) plain loop (librsvg + cairo_surface_write_to_png + cairo PDF): %8.3f s\n", plain_s);
    std::printf("  (b) program batch (export_svg, PNG + PDF + SVG copy):            %8.3f s\n", program_s);
    std::printf("  CPU time (a) %.3f s, (b) %.3f s: %.2fx (wall time is the figure; CPU time shows how much\n"
                "  of it other load on the machine took)\n",
                benchinfo::median(plain_cpu), benchinfo::median(program_cpu),
                benchinfo::median(plain_cpu) / benchinfo::median(program_cpu));
    std::printf("  speed-up: %.2fx (target >= %.1fx): %s\n", speedup, target_speedup,
                fast_enough ? "met" : "MISSED");
    std::printf("\nPNG files together:\n");
    std::printf("  (a) cairo's writer: %10ju bytes\n", plain_png);
    std::printf("  (b) program:        %10ju bytes\n", program_png);
    std::printf("  ratio (b)/(a): %.4f, %+.2f %%: %s\n", ratio, (ratio - 1) * 100,
                small_enough ? "the program's PNGs are not more than 2 % larger"
                             : "the program's PNGs are MORE than 2 % larger");
    std::printf("  decoded pixels identical in %d of %d PNG pairs; largest channel difference %d of 255\n",
                pixels.identical, icon_count, pixels.largest_difference);

    std::printf("\nWhere the time goes (one extra pass each, phases timed one by one):\n");
    print_phases("(a) plain loop", plain_phases);
    print_phases("(b) program", program_phases_);

    benchinfo::print_reproduce("bench_engine", argc, argv);

    // Only speed and size decide the exit status. Differing pixels are reported above but do not
    // fail the run.
    const bool ok = fast_enough && small_enough;
    std::printf("Machine at the end: %s\n", benchinfo::machine_note().c_str());
    std::printf("\nResult: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
