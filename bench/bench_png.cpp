// SPDX-License-Identifier: MIT
// The engine's PNG writer against cairo's own (cairo_surface_write_to_png), on real drawings.
//
// Corpora (see corpus.h): 1,000 bootstrap-icons at scale 10, 300 Twitter emoji at scale 10 and
// Inkscape's example drawings at scale 4. Each drawing is rendered once by librsvg; then, in
// interleaved rounds, both writers encode the same pixels to a file. Prints, for each corpus, both
// PNG totals, both encode times (median over the rounds of the corpus total), their ratios, how
// many drawings each filter choice took, and whether every PNG pair decodes to identical pixels;
// for Inkscape's drawings also one line each. Exits 1 when our PNGs are larger in total than
// cairo's on a corpus or any pair of files decodes differently, 2 when a corpus could not be had.
//
//   bench_png [--rounds N]   (default 3)

#include "benchinfo.h"
#include "corpus.h"
#include "pngwriter.h"
#include "testsupport.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The limit holds for a corpus total, not for one drawing: a PNG larger than cairo's is allowed as
// long as others make up for it, and a total equal to cairo's still passes.
constexpr double max_size_ratio = 1.0;

using HandlePtr = std::unique_ptr<RsvgHandle, decltype([](RsvgHandle* h) { g_object_unref(h); })>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype([](cairo_surface_t* s) { cairo_surface_destroy(s); })>;
using ContextPtr = std::unique_ptr<cairo_t, decltype([](cairo_t* c) { cairo_destroy(c); })>;
using FilePtr = std::unique_ptr<std::FILE, decltype([](std::FILE* f) { std::fclose(f); })>;

// Callers count on this not returning: write_ours goes on to use the file right after its null
// check.
[[noreturn]] void fail(const std::string& what)
{
    benchinfo::fail("bench_png", what);
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sized and drawn as the engine's Drawing does: 96 dpi, intrinsic size else the viewBox, scaled by
// cairo. Empty with `why` set when librsvg cannot draw it.
SurfacePtr render(const fs::path& svg, int scale, std::string& why)
{
    GError* error = nullptr;
    HandlePtr handle(rsvg_handle_new_from_file(svg.string().c_str(), &error));
    // The message has to be built before the GError that owns its text is freed. Failures that set
    // no GError, such as a missing size, give the bare text. Calling this ends render, so the
    // error is freed once.
    const auto failed = [&](const std::string& what) {
        why = what + (error ? std::string(": ") + error->message : std::string());
        if (error)
            g_error_free(error);
        return SurfacePtr();
    };
    if (!handle)
        return failed("cannot load");
    // Has to come before the size is asked for, since physical units are turned into pixels with
    // it: at 96 dpi a width of 25.4mm is 96 px.
    rsvg_handle_set_dpi(handle.get(), 96);
    double width = 0, height = 0;
    // False when width or height cannot be turned into pixels on its own, as with percentages; the
    // viewBox then gives the size, one unit to a pixel.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
        gboolean has_width, has_height, has_viewbox;
        RsvgLength w, h;
        RsvgRectangle viewbox;
        rsvg_handle_get_intrinsic_dimensions(handle.get(), &has_width, &w, &has_height, &h, &has_viewbox, &viewbox);
        if (!has_viewbox)
            return failed("no size");
        width = viewbox.width;
        height = viewbox.height;
    }
    // The 1e-6 keeps floating-point noise from adding an empty row or column: a product of
    // 160.0000000001 gives 160, while 160.5 still gives 161.
    const double w = std::ceil(width * scale - 1e-6), h = std::ceil(height * scale - 1e-6);
    // Put as a negated range so that NaN fails too, every comparison with NaN being false. It has
    // to come before the casts to int below, which are undefined for values an int cannot hold.
    if (!(w >= 1 && h >= 1 && w <= 32767 && h <= 32767)) {
        // A double can print with some 300 digits; snprintf cuts the text to fit the buffer.
        char size[96];
        std::snprintf(size, sizeof size, "output of %.0f x %.0f px is beyond cairo's limit", w, h);
        return failed(size);
    }
    // cairo returns an error surface rather than null when it cannot create one, so the status is
    // what has to be tested, not the pointer.
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return failed(cairo_status_to_string(cairo_surface_status(surface.get())));
    ContextPtr cr(cairo_create(surface.get()));
    // The viewport below stays in unscaled units, as this scale already enlarges it: a 16 x 16
    // drawing at scale 10 fills 160 x 160 px.
    cairo_scale(cr.get(), scale, scale);
    const RsvgRectangle viewport{0, 0, width, height};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error) ||
        cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return failed("cannot render");
    // The context goes first, then the flush completes any pending drawing, because write_ours and
    // the filter choice read the pixel memory directly.
    cr.reset();
    cairo_surface_flush(surface.get());
    return surface;
}

void write_cairo(cairo_surface_t* surface, const fs::path& target)
{
    const cairo_status_t status = cairo_surface_write_to_png(surface, target.string().c_str());
    if (status != CAIRO_STATUS_SUCCESS)
        fail("cairo's writer: " + std::string(cairo_status_to_string(status)) + " for " + target.string());
}

void write_ours(cairo_surface_t* surface, const fs::path& target)
{
    // Opening and closing belong to the timed work, since cairo's writer is given a path and does
    // both itself. "wb" also empties the file left by the previous drawing.
    FilePtr file(std::fopen(target.string().c_str(), "wb"));
    if (!file)
        fail("cannot create " + target.string());
    // The stride goes along because a row in memory may be longer than its pixels. An empty string
    // back means success.
    const std::string failure = vopplet::write_png(file.get(), cairo_image_surface_get_data(surface),
                                                   cairo_image_surface_get_width(surface),
                                                   cairo_image_surface_get_height(surface),
                                                   cairo_image_surface_get_stride(surface));
    // fclose is tested because buffered bytes may reach the file only then, for instance on a full
    // disk. release() keeps the deleter from closing a second time; after a failure it is not
    // reached and the file stays with its pointer.
    if (!failure.empty() || std::fclose(file.release()) != 0)
        fail("our writer: " + failure + " for " + target.string());
}

struct Drawing {
    std::string name;
    int width = 0, height = 0;
    std::uintmax_t cairo_bytes = 0, our_bytes = 0;
    // Index r is the same round in both vectors, and totals relies on each having exactly one
    // entry for every round.
    std::vector<double> cairo_s, our_s;  // one a round
    bool adaptive = false;
    bool identical = false;
};

struct CorpusResult {
    std::string title;
    std::string problem;  // set when not measured
    std::vector<Drawing> drawings;
    std::vector<std::string> skipped;
};

CorpusResult measure(const std::string& title, const corpus::Corpus& drawings, int scale, int rounds,
                     const fs::path& work)
{
    CorpusResult result{title + ": " + drawings.source + ", scale " + std::to_string(scale), {}, {}, {}};
    if (!drawings) {
        result.problem = drawings.problem;
        return result;
    }
    const fs::path out = work / "out";
    fs::create_directories(out);
    // Every drawing and round overwrites these two files, so sizes and pixels must be read before
    // the next drawing.
    const fs::path cairo_png = out / "cairo.png", our_png = out / "ours.png";
    for (const fs::path& svg : drawings.files) {
        std::string why;
        const SurfacePtr surface = render(svg, scale, why);
        // A drawing that cannot be rendered is left out for both writers, so their totals cover
        // the same drawings.
        if (!surface) {
            result.skipped.push_back(svg.filename().string() + " (" + why + ")");
            continue;
        }
        Drawing d;
        d.name = svg.filename().string();
        d.width = cairo_image_surface_get_width(surface.get());
        d.height = cairo_image_surface_get_height(surface.get());
        // Alternating which writer goes first: the second one finds the pixels in the cache.
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                // Round 0 runs cairo then ours, round 1 ours then cairo. With 3 rounds cairo goes
                // first twice.
                const bool cairo_turn = (turn == 0) == (round % 2 == 0);
                const auto start = Clock::now();
                if (cairo_turn)
                    write_cairo(surface.get(), cairo_png);
                else
                    write_ours(surface.get(), our_png);
                (cairo_turn ? d.cairo_s : d.our_s).push_back(seconds_since(start));
            }
        }
        // From here on nothing is timed. The files are those of the last round.
        d.cairo_bytes = fs::file_size(cairo_png);
        d.our_bytes = fs::file_size(our_png);
        // The choice is worked out again for the report, as write_png does not return it.
        d.adaptive = vopplet::choose_png_filters(cairo_image_surface_get_data(surface.get()), d.width, d.height,
                                                 cairo_image_surface_get_stride(surface.get())) ==
                     vopplet::PngFilters::adaptive;
        const testsupport::Image a = testsupport::read_png(cairo_png), b = testsupport::read_png(our_png);
        d.identical = a.width == b.width && a.height == b.height && a.rgba == b.rgba;
        result.drawings.push_back(std::move(d));
    }
    return result;
}

struct Totals {
    std::uintmax_t cairo_bytes = 0, our_bytes = 0;
    double cairo_s = 0, our_s = 0;  // median over the rounds of the corpus total
    int identical = 0, adaptive = 0;
};

// Adds up each round over all drawings first, then takes the median, which differs from adding
// medians: times of 1, 2, 9 and 9, 1, 2 give round totals 10, 3, 11 and so 10, where the two
// medians would add up to 4.
Totals totals(const CorpusResult& corpus, int rounds)
{
    Totals t;
    std::vector<double> cairo_rounds(static_cast<std::size_t>(rounds)), our_rounds(static_cast<std::size_t>(rounds));
    for (const Drawing& d : corpus.drawings) {
        t.cairo_bytes += d.cairo_bytes;
        t.our_bytes += d.our_bytes;
        t.identical += d.identical;
        t.adaptive += d.adaptive;
        for (int r = 0; r < rounds; ++r) {
            cairo_rounds[static_cast<std::size_t>(r)] += d.cairo_s[static_cast<std::size_t>(r)];
            our_rounds[static_cast<std::size_t>(r)] += d.our_s[static_cast<std::size_t>(r)];
        }
    }
    t.cairo_s = benchinfo::median(cairo_rounds);
    t.our_s = benchinfo::median(our_rounds);
    return t;
}

void print_drawings(const CorpusResult& corpus)
{
    std::printf("  %-36s %11s %11s %11s %6s %8s %8s %s\n", "drawing", "px", "cairo B", "ours B", "ratio",
                "cairo ms", "ours ms", "filters");
    for (const Drawing& d : corpus.drawings) {
        const std::string px = std::to_string(d.width) + "x" + std::to_string(d.height);
        // These medians are taken for each drawing, so the time columns need not add up to the
        // corpus times.
        std::printf("  %-36s %11s %11ju %11ju %6.3f %8.0f %8.0f %s%s\n", d.name.c_str(), px.c_str(), d.cairo_bytes,
                    d.our_bytes, static_cast<double>(d.our_bytes) / static_cast<double>(d.cairo_bytes),
                    benchinfo::median(d.cairo_s) * 1e3, benchinfo::median(d.our_s) * 1e3,
                    d.adaptive ? "adaptive" : "none", d.identical ? "" : "  PIXELS DIFFER");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = benchinfo::rounds_option("bench_png", argc, argv);
    testsupport::TempDir work;
    std::printf("PNG writers on real drawings: cairo_surface_write_to_png vs the engine's write_png\n");
    std::printf("%d interleaved round(s), build type %s, %s; corpus cache %s\n\n", rounds, VOPPLET_BUILD_TYPE,
                benchinfo::machine_note().c_str(), corpus::cache_folder().string().c_str());

    struct Plan {
        const char* title;
        corpus::Corpus drawings;
        int scale;
        bool per_drawing;
    };
    // All corpora are fetched before the first measurement. One that could not be had stays in the
    // list, and measure passes its problem on.
    std::vector<Plan> plans;
    plans.push_back({"icons", corpus::npm_icons(corpus::IconSet::bootstrap, 1000, work / "bootstrap"), 10, false});
    plans.push_back({"emoji", corpus::npm_icons(corpus::IconSet::twemoji, 300, work / "twemoji"), 10, false});
    plans.push_back({"drawings", corpus::inkscape_examples(work / "inkscape"), 4, true});

    bool ok = true, complete = true;
    std::vector<std::pair<std::string, Totals>> summary;
    for (const Plan& plan : plans) {
        const fs::path scratch = work / (std::string("run-") + plan.title);
        const CorpusResult corpus = measure(plan.title, plan.drawings, plan.scale, rounds, scratch);
        std::printf("%s\n", corpus.title.c_str());
        // Also catches a corpus whose drawings were all skipped, which would otherwise divide zero
        // by zero below. It is left out of the summary too.
        if (!corpus.problem.empty() || corpus.drawings.empty()) {
            std::printf("  cannot measure: %s\n\n",
                        corpus.problem.empty() ? "no drawing could be rendered" : corpus.problem.c_str());
            complete = false;
            continue;
        }
        const Totals t = totals(corpus, rounds);
        const double size_ratio = static_cast<double>(t.our_bytes) / static_cast<double>(t.cairo_bytes);
        const int n = static_cast<int>(corpus.drawings.size());
        if (plan.per_drawing)
            print_drawings(corpus);
        for (const std::string& skipped : corpus.skipped)
            std::printf("  skipped %s\n", skipped.c_str());
        std::printf("  %d drawings; filters: none on %d, adaptive on %d\n", n, n - t.adaptive, t.adaptive);
        // The verdict uses the unrounded ratio: 1.00004 prints as 1.0000 and is still OVER.
        std::printf("  PNG bytes:   cairo %12ju   ours %12ju   ratio %.4f (limit %.2f): %s\n", t.cairo_bytes,
                    t.our_bytes, size_ratio, max_size_ratio, size_ratio <= max_size_ratio ? "within" : "OVER");
        std::printf("  encode time: cairo %10.3f s   ours %10.3f s   ratio %.3f (median of %d rounds)\n", t.cairo_s,
                    t.our_s, t.our_s / t.cairo_s, rounds);
        std::printf("  decoded pixels identical in %d of %d pairs\n\n", t.identical, n);
        // Once false, it stays false for the later corpora. Encode time is reported but does not
        // count.
        ok = ok && size_ratio <= max_size_ratio && t.identical == n;
        summary.emplace_back(corpus.title, t);
    }

    std::printf("Summary (ours / cairo):\n");
    for (const auto& [title, t] : summary)
        std::printf("  %-75s size %.3fx  time %.3fx\n", title.c_str(),
                    static_cast<double>(t.our_bytes) / static_cast<double>(t.cairo_bytes), t.our_s / t.cairo_s);

    benchinfo::print_reproduce("bench_png", argc, argv);
    std::printf("Machine at the end: %s\n", benchinfo::machine_note().c_str());
    // A failure outranks a missing corpus: with one over the limit and another not measured, the
    // result is FAIL and the exit code 1.
    std::printf("\nResult: %s\n", !ok ? "FAIL" : complete ? "PASS" : "INCOMPLETE (a corpus could not be measured)");
    return !ok ? 1 : complete ? 0 : 2;
}
