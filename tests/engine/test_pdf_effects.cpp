// SPDX-License-Identifier: MIT
// Effects in PDF: librsvg turns filter effects and masks into pixels, which in the PDF come at print
// resolution at every scale, while shapes and text stay what they are; a drawing without them gets
// the PDF librsvg and cairo make by themselves, byte for byte; where memory is short the effects
// come coarser (72 per inch at worst) and the note says so, and the PDF is still whole.
#include "export.h"
#include "fsutil.h"
#include "handles.h"
#include "pixeldiff.h"
#include "processes.h"
#include "render.h"
#include "testsupport.h"

#include <gtest/gtest.h>

// The engine keeps cairo's include path to itself; the header finds its siblings on its own.
#include <cairo/cairo.h>
#include <cairo-pdf.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using testsupport::TempDir;
using vopplet::Drawing;

namespace {

fs::path put(const TempDir& dir, const std::string& contents, const std::string& name = "in.svg")
{
    const fs::path path = dir / name;
    testsupport::write_file(path, contents);
    return path;
}

// A blur, a mask and a line of text, on a page small enough to be quick at scale 10.
const std::string effects_svg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='80' height='40' viewBox='0 0 200 100'>"
    "<defs><filter id='b'><feGaussianBlur stdDeviation='4'/></filter>"
    "<mask id='m'><rect width='200' height='100' fill='white'/><circle cx='150' cy='50' r='20'/></mask></defs>"
    "<rect x='20' y='20' width='60' height='60' fill='red' filter='url(#b)'/>"
    "<rect x='110' y='20' width='80' height='60' fill='blue' mask='url(#m)'/>"
    "<text x='10' y='95' font-family='sans-serif' font-size='12'>Print me</text></svg>";

// Shapes, a gradient, group opacity and text: nothing librsvg draws as pixels on a PDF page.
const std::string vector_svg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
    "<linearGradient id='g'><stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/>"
    "</linearGradient><rect x='20' y='20' width='60' height='60' fill='url(#g)' opacity='0.5'/>"
    "<circle cx='140' cy='50' r='30' fill='green' stroke='black' stroke-width='2.5'/>"
    "<text x='10' y='95' font-family='sans-serif' font-size='12'>Print me</text></svg>";

// The same drawing through librsvg onto a plain PDF page, as cairo and librsvg make it by themselves.
void write_plain_pdf(const fs::path& svg, const fs::path& pdf, int scale)
{
    GError* error = nullptr;
    vopplet::GObjectPtr<RsvgHandle> handle(rsvg_handle_new_from_file(vopplet::path_utf8(svg).c_str(), &error));
    ASSERT_TRUE(handle) << (error ? error->message : "");
    rsvg_handle_set_dpi(handle.get(), 96);
    gdouble width = 0, height = 0;
    ASSERT_TRUE(rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height));
    vopplet::CairoSurfacePtr surface(
        cairo_pdf_surface_create(vopplet::path_utf8(pdf).c_str(), width * scale * 0.75, height * scale * 0.75));
    vopplet::CairoPtr cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), 0.75 * scale, 0.75 * scale);
    const RsvgRectangle viewport{0, 0, width, height};
    ASSERT_TRUE(rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error));
    cr.reset();
    cairo_surface_finish(surface.get());
}

struct PdfImage {
    std::string type;  // "image", or "smask" for an image's alpha
    int width = 0;
    double x_ppi = 0;
    double y_ppi = 0;
};

// pdfimages -list: two header lines, then per image its page, number, type, width, height, ...,
// x-ppi and y-ppi in the 13th and 14th columns.
std::vector<PdfImage> pdf_images(const fs::path& pdf)
{
    const testsupport::CommandResult list = testsupport::run_command("pdfimages -list " + testsupport::shell_quote(pdf));
    EXPECT_EQ(list.status, 0) << list.output;
    std::vector<PdfImage> images;
    std::istringstream lines(list.output);
    std::string line;
    for (int header = 0; header < 2 && std::getline(lines, line); ++header) {
    }
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        const std::vector<std::string> parts{std::istream_iterator<std::string>(fields), {}};
        if (parts.size() >= 14)
            images.push_back({parts[2], std::stoi(parts[3]), std::stod(parts[12]), std::stod(parts[13])});
    }
    return images;
}

// The fonts pdffonts names, without the subset tag before '+', which is made afresh for every file.
std::string pdf_fonts(const fs::path& pdf)
{
    const testsupport::CommandResult fonts = testsupport::run_command("pdffonts " + testsupport::shell_quote(pdf));
    std::string names;
    std::istringstream lines(fonts.output);
    std::string line;
    for (int header = 0; header < 2 && std::getline(lines, line); ++header) {
    }
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find(' '));
        names += name.substr(name.find('+') + 1) + "\n";
    }
    return names;
}

std::string without_dates(std::string pdf)
{
    return std::regex_replace(pdf, std::regex("/CreationDate \\([^)]*\\)"), "");
}

// The page as librsvg draws it whole, at `factor` times 72 per inch (a device scale that keeps
// shapes where they are and makes the scratch images finer): what composing must look like.
void write_whole_page_pdf(const fs::path& svg, const fs::path& pdf, int scale, double factor)
{
    const Drawing drawing(svg);
    GError* error = nullptr;
    vopplet::GObjectPtr<RsvgHandle> handle(rsvg_handle_new_from_file(vopplet::path_utf8(svg).c_str(), &error));
    ASSERT_TRUE(handle) << (error ? error->message : "");
    rsvg_handle_set_dpi(handle.get(), 96);
    const vopplet::DrawingSize size = drawing.size();
    vopplet::CairoSurfacePtr surface(
        cairo_pdf_surface_create(vopplet::path_utf8(pdf).c_str(), size.width * scale * 0.75, size.height * scale * 0.75));
    cairo_surface_set_device_scale(surface.get(), 1 / factor, 1 / factor);
    vopplet::CairoPtr cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), 0.75 * scale * factor, 0.75 * scale * factor);
    const RsvgRectangle viewport{0, 0, size.width, size.height};
    ASSERT_TRUE(rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error));
    cr.reset();
    cairo_surface_finish(surface.get());
}

// The PDF's page as poppler draws it, at `dpi`, through cairo: poppler's own rasteriser (pdftoppm)
// resamples an image even at its own resolution, by up to a pixel.
pixeldiff::Image rasterised(const fs::path& pdf, int dpi)
{
    const fs::path stem = pdf.parent_path() / (pdf.stem().string() + "-page");
    const testsupport::CommandResult run = testsupport::run_command(
        "pdftocairo -png -singlefile -r " + std::to_string(dpi) + " " + testsupport::shell_quote(pdf) + " " +
        testsupport::shell_quote(stem));
    EXPECT_EQ(run.status, 0) << run.output;
    std::string problem;
    pixeldiff::Image image = pixeldiff::read_png(stem.string() + ".png", problem);
    EXPECT_TRUE(problem.empty()) << problem;
    return image;
}

// Pixels of `a` more than `tolerance` away from `b` in a channel, premultiplied, leaving out those
// beside an edge of `b` (a neighbour more than twice that away): a shape drawn into an image and
// the same shape drawn by poppler differ in their edges' anti-aliasing, and only there.
std::size_t differing_off_edges(const pixeldiff::Image& a, const pixeldiff::Image& b, int tolerance)
{
    const auto channel = [](const pixeldiff::Image& image, int x, int y, int c) {
        const std::uint8_t* p = &image.rgba[(std::size_t(y) * std::size_t(image.width) + std::size_t(x)) * 4];
        return int(p[c]) * int(p[3]) / 255;
    };
    const auto apart = [&](const pixeldiff::Image& i, int x, int y, const pixeldiff::Image& j, int u, int v) {
        int most = 0;
        for (int c = 0; c < 4; ++c)
            most = std::max(most, std::abs(channel(i, x, y, c) - channel(j, u, v, c)));
        return most;
    };
    std::size_t count = 0;
    for (int y = 1; y + 1 < b.height; ++y)
        for (int x = 1; x + 1 < b.width; ++x) {
            if (apart(a, x, y, b, x, y) <= tolerance)
                continue;
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; ++dy)
                for (int dx = -1; dx <= 1 && !edge; ++dx)
                    edge = apart(b, x, y, b, x + dx, y + dy) > 2 * tolerance;
            count += edge ? 0 : 1;
        }
    return count;
}

}  // namespace

class PdfEffects : public ::testing::TestWithParam<int> {};

TEST_P(PdfEffects, ComeAtPrintResolutionWhileTextStaysText)
{
    const int scale = GetParam();
    TempDir dir;
    const fs::path svg = put(dir, effects_svg);
    EXPECT_EQ(Drawing(svg).write_pdf(dir / "out.pdf", scale), "") << "nothing short of print resolution to say";
    write_plain_pdf(svg, dir / "plain.pdf", scale);

    const std::vector<PdfImage> images = pdf_images(dir / "out.pdf");
    const std::vector<PdfImage> plain = pdf_images(dir / "plain.pdf");
    ASSERT_FALSE(images.empty()) << "the blur and the mask are pixels";
    EXPECT_EQ(images.size(), plain.size()) << "the same images, only finer";
    for (const PdfImage& image : images) {
        EXPECT_GE(image.x_ppi, 299) << "scale " << scale;
        EXPECT_GE(image.y_ppi, 299) << "scale " << scale;
    }
    ASSERT_FALSE(plain.empty());
    EXPECT_LT(plain.front().x_ppi, 100) << "what the renderer gives by itself";
    EXPECT_EQ(pdf_fonts(dir / "out.pdf"), pdf_fonts(dir / "plain.pdf"));
    EXPECT_NE(pdf_fonts(dir / "out.pdf"), "") << "the text is set in a font, not drawn as pixels";
    EXPECT_NE(testsupport::pdf_text(dir / "out.pdf").find("Print me"), std::string::npos);
    EXPECT_EQ(testsupport::pdf_page_size(dir / "out.pdf").width, 60 * scale);
    EXPECT_EQ(testsupport::pdf_page_size(dir / "out.pdf").height, 30 * scale);
}

INSTANTIATE_TEST_SUITE_P(Scales, PdfEffects, ::testing::Values(1, 10));

TEST(PdfEffects, WithoutEffectsThePdfIsTheRenderersOwnByteForByte)
{
    TempDir dir;
    const fs::path svg = put(dir, vector_svg);
    for (int scale : {1, 3, 10}) {
        EXPECT_EQ(Drawing(svg).write_pdf(dir / "out.pdf", scale), "");
        write_plain_pdf(svg, dir / "plain.pdf", scale);
        EXPECT_EQ(without_dates(testsupport::read_file(dir / "out.pdf")),
                  without_dates(testsupport::read_file(dir / "plain.pdf")))
            << "scale " << scale;
    }
}

// A budget too small for an element's image at print resolution, where the image cannot be drawn
// in tiles either, gives that image alone the finest the budget holds, never coarser than the
// page's 72 per inch, and the note names the element.
TEST(PdfEffects, ABudgetShortOfPrintGivesThatElementCoarserEffectsAndNamesIt)
{
    TempDir dir;
    // feTile repeats a part of its input far from where it was: how far the glow's effect carries
    // cannot be told, so its image cannot be drawn in tiles.
    const fs::path svg = put(dir, "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
                                  "<defs><filter id='b'><feGaussianBlur stdDeviation='4'/></filter>"
                                  "<filter id='t'><feGaussianBlur stdDeviation='4'/><feTile/></filter></defs>\n"
                                  "<rect id='glow' x='10' y='10' width='150' height='80' fill='red' filter='url(#t)'/>\n"
                                  "<circle cx='180' cy='20' r='5' filter='url(#b)'/>\n"
                                  "<text x='10' y='95' font-family='sans-serif' font-size='12'>Print me</text></svg>");
    const Drawing drawing(svg);
    const std::string note = drawing.write_pdf(dir / "out.pdf", 4, std::uint64_t{8} << 20);
    std::smatch ppi;
    ASSERT_TRUE(std::regex_match(note, ppi, std::regex("effects at ([0-9]+) ppi for #glow: not enough memory for 300")))
        << note << ": the large element alone, by its id";
    const int noted = std::stoi(ppi[1]);
    EXPECT_GT(noted, 72);
    EXPECT_LT(noted, 300);
    std::vector<PdfImage> images = pdf_images(dir / "out.pdf");
    ASSERT_EQ(images.size(), 4u) << "two images, each with its alpha";
    EXPECT_NEAR(images[0].x_ppi, noted, 1.5) << "the note tells the image's resolution";
    EXPECT_GE(images[2].x_ppi, 295) << "the small one still at print resolution";
    EXPECT_NE(testsupport::pdf_text(dir / "out.pdf").find("Print me"), std::string::npos);

    // With next to nothing, each image comes at the page's own resolution, and an element without
    // an id is named by its line.
    EXPECT_EQ(drawing.write_pdf(dir / "out.pdf", 4, 1), "effects at 72 ppi for #glow: not enough memory for 300; "
                                                      "effects at 72 ppi for <circle> on line 3: not enough memory for 300");
    images = pdf_images(dir / "out.pdf");
    ASSERT_EQ(images.size(), 4u);
    for (const PdfImage& image : images)
        EXPECT_NEAR(image.x_ppi, 72, 1);
    EXPECT_NE(testsupport::pdf_text(dir / "out.pdf").find("Print me"), std::string::npos);
}

struct FactorCase {
    const char* what;
    double page_width;
    double page_height;
    std::size_t images;
    std::uint64_t budget;
    double factor;
};

class EffectsFactor : public ::testing::TestWithParam<FactorCase> {};

TEST_P(EffectsFactor, IsPrintResolutionUnlessMemoryOrCairosSideSaysLess)
{
    const FactorCase& c = GetParam();
    EXPECT_NEAR(vopplet::effects_factor(c.page_width, c.page_height, c.images, c.budget), c.factor, 1e-3) << c.what;
}

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
// (images + 6 working) * 4 bytes * the page's pixels at 72 per inch, times the factor squared.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectsFactor,
    ::testing::Values(FactorCase{"an A4 page with one blur", 595, 842, 1, GiB, 300.0 / 72},
                      FactorCase{"a long page: cairo's 32767 px a side", 10000, 100, 1, 100 * GiB, 32766.0 / 10000},
                      FactorCase{"many effects on a large page", 1000, 1000, 58, GiB,
                                 std::sqrt(double(GiB) / (4.0 * 1000 * 1000 * 64))},
                      FactorCase{"no memory to speak of", 1000, 1000, 1, 1, 1}));

#ifdef __linux__
namespace {

// Run in a child of its own (a death test): warm, then check under an address-space limit this much
// above what the child then uses; the child's exit status is the test's verdict. The warm-up has
// librsvg, fontconfig and pango start their threads, whose stacks and heaps take address space.
void under_address_limit(std::uint64_t extra, const std::function<void()>& warm, const std::function<bool()>& check)
{
    warm();
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (!statm || std::fscanf(statm, "%llu", &pages) != 1)
        std::_Exit(2);
    std::fclose(statm);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + extra;
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(3);
    std::_Exit(check() ? 0 : 1);
}

// A drawing of large pages, so that its effects at print resolution take hundreds of MiB while at
// 72 per inch they take a few.
const std::string large_blur_svg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='1200' height='1200'>"
    "<defs><filter id='b'><feGaussianBlur stdDeviation='8'/></filter></defs>"
    "<circle cx='600' cy='600' r='400' fill='red' filter='url(#b)'/>"
    "<text x='10' y='50' font-family='sans-serif' font-size='40'>Print me</text></svg>";

}  // namespace

// The resolution of a PDF's first image, in the child, where the test's expectations do not reach.
double first_image_ppi(const fs::path& pdf)
{
    const testsupport::CommandResult list = testsupport::run_command("pdfimages -list " + testsupport::shell_quote(pdf));
    std::istringstream lines(list.output);
    std::string line;
    for (int header = 0; header < 3 && std::getline(lines, line); ++header) {
    }
    std::istringstream fields(line);
    const std::vector<std::string> parts{std::istream_iterator<std::string>(fields), {}};
    return parts.size() >= 14 ? std::stod(parts[12]) : 0;
}

// The least resolution of a PDF's images and how many there are, alphas left out, in the child.
double least_image_ppi(const fs::path& pdf, int& images)
{
    const testsupport::CommandResult list = testsupport::run_command("pdfimages -list " + testsupport::shell_quote(pdf));
    std::istringstream lines(list.output);
    std::string line;
    double least = 0;
    images = 0;
    for (int header = 0; header < 2 && std::getline(lines, line); ++header) {
    }
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        const std::vector<std::string> parts{std::istream_iterator<std::string>(fields), {}};
        if (parts.size() < 14 || parts[2] != "image")
            continue;
        const double ppi = std::min(std::stod(parts[12]), std::stod(parts[13]));
        least = images++ ? std::min(least, ppi) : ppi;
    }
    return least;
}

// Under a worker's memory limit the PDF is whole: the print-resolution drawing that ran out of
// memory gives way to the 72 per inch one, and the line says so; without a budget of its own the
// export takes its budget from the limit and keeps within it.
TEST(PdfEffectsUnderALimit, RunningOutOfMemoryGivesTheWholePdfAt72PpiAndTheNote)
{
    if (!vopplet::memory_limit_enforced())
        GTEST_SKIP() << "address-space limits do not hold in this build (AddressSanitizer)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body afresh, with a folder of its own, and checks its outputs itself.
    TempDir dir;
    const fs::path svg = put(dir, large_blur_svg);
    const Drawing drawing(svg);
    const auto warm = [&] { drawing.write_pdf(dir / "warm.pdf", 1, 1); };
    constexpr std::uint64_t extra = std::uint64_t{150} << 20;
    // The first drawing, at 72 per inch, needs a few tens of MiB; the second, told it may take
    // 100 GiB, needs several hundred and does not get them.
    EXPECT_EXIT(under_address_limit(extra, warm,
                                    [&] {
                                        const std::string note = drawing.write_pdf(dir / "out.pdf", 1, 100 * GiB);
                                        const double ppi = first_image_ppi(dir / "out.pdf");
                                        std::fprintf(stderr, "note '%s', %g ppi\n", note.c_str(), ppi);
                                        return note == "effects at 72 ppi: not enough memory for 300" &&
                                               std::abs(ppi - 72) < 1 &&
                                               testsupport::pdf_text(dir / "out.pdf").find("Print me") != std::string::npos;
                                    }),
                ::testing::ExitedWithCode(0), "");

    // The export's own budget, half the headroom the limit leaves, is too small for the blurred
    // circle's image at print resolution: it comes in tiles, each within the budget, at print
    // resolution still, without running out, and there is nothing to note.
    EXPECT_EXIT(under_address_limit(extra, warm,
                                    [&] {
                                        const std::vector<std::string> lines = testsupport::export_lines(
                                            svg, dir / "converted", vopplet::FormatFlags{vopplet::Step::Pdf}, 1);
                                        int images = 0;
                                        const double ppi = least_image_ppi(dir / "converted" / "PDF Format" / "in.pdf", images);
                                        std::fprintf(stderr, "line '%s', %d images, least %g ppi\n", lines.back().c_str(),
                                                     images, ppi);
                                        return lines.size() == 2 && lines[1] == "\u2713 PDF  -> PDF Format/in.pdf" &&
                                               images >= 4 && ppi >= 295;
                                    }),
                ::testing::ExitedWithCode(0), "");
}
#endif

namespace {

constexpr const char* compose_root = "width='160' height='120'";

struct ComposeCase {
    const char* label;
    const char* body;  // in a user space of 160 x 120
    const char* root = compose_root;
    // A filter reads what lies behind its element. librsvg takes that from the surface it draws
    // on; on a PDF page cairo gives it the page so far at 72 per inch (replayed into an image its
    // size in points), so the page drawn whole shows what lies behind such an element at 72 ppi,
    // magnified. Its image drawn over what lies behind it at print resolution looks as librsvg's
    // own picture of the page at that resolution does, which is then what it must look like.
    bool reads_backdrop = false;
};

// The page as librsvg draws it into an image at 300 per inch, on white as poppler draws a page.
pixeldiff::Image drawn_at_print_resolution(const fs::path& svg, int scale, int width, int height)
{
    const Drawing drawing(svg);
    GError* error = nullptr;
    vopplet::GObjectPtr<RsvgHandle> handle(rsvg_handle_new_from_file(vopplet::path_utf8(svg).c_str(), &error));
    EXPECT_TRUE(handle) << (error ? error->message : "");
    rsvg_handle_set_dpi(handle.get(), 96);
    vopplet::CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    {
        vopplet::CairoPtr cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), scale * 300.0 / 96, scale * 300.0 / 96);
        const RsvgRectangle viewport{0, 0, drawing.size().width, drawing.size().height};
        EXPECT_TRUE(rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error));
        cairo_identity_matrix(cr.get());
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_DEST_OVER);
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
    }
    cairo_surface_flush(surface.get());
    pixeldiff::Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4)};
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, data + std::size_t(y) * std::size_t(cairo_image_surface_get_stride(surface.get())) + std::size_t(x) * 4, 4);
            std::uint8_t* out = &image.rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            out[0] = std::uint8_t(pixel >> 16);
            out[1] = std::uint8_t(pixel >> 8);
            out[2] = std::uint8_t(pixel);
            out[3] = 255;
        }
    return image;
}

constexpr const char* compose_defs =
    "<defs><filter id='blur'><feGaussianBlur stdDeviation='3'/></filter>"
    "<filter id='shadow' x='-50%' y='-50%' width='200%' height='200%'><feOffset dx='12' dy='9'/>"
    "<feGaussianBlur stdDeviation='2'/></filter>"
    "<filter id='onpage' filterUnits='userSpaceOnUse' x='0' y='0' width='160' height='120'>"
    "<feGaussianBlur stdDeviation='5'/></filter>"
    "<mask id='fade'><rect width='160' height='120' fill='white'/><circle cx='80' cy='60' r='25' fill='#444'/></mask>"
    "<g id='badge'><circle cx='0' cy='0' r='15' fill='orange' filter='url(#blur)'/></g>"
    "<filter id='multiply'><feBlend mode='multiply' in='SourceGraphic' in2='BackgroundImage'/></filter>"
    "<filter id='screen'><feBlend mode='screen' in2='BackgroundImage'/></filter>"
    "<filter id='outside' x='0' y='0' width='1' height='1'>"
    "<feComposite in='SourceGraphic' in2='BackgroundAlpha' operator='out'/></filter>"
    "<g id='tinted'><rect x='-15' y='-15' width='30' height='30' fill='#f80' filter='url(#multiply)'/></g></defs>";

class ComposedPdf : public ::testing::TestWithParam<ComposeCase> {};

}  // namespace

// Each element with an effect drawn alone into its own image and the rest as vectors, in paint
// order, looks as the page drawn whole with its effects at the same resolution: poppler draws the
// two PDFs to the same pixels, but for anti-aliased edges.
TEST_P(ComposedPdf, LooksAsTheWholePageDrawnAtOnce)
{
    const ComposeCase& c = GetParam();
    TempDir dir;
    const std::string text = std::string("<svg xmlns='http://www.w3.org/2000/svg' "
                                         "xmlns:xlink='http://www.w3.org/1999/xlink' ") + c.root + ">" +
                             compose_defs + c.body + "</svg>";
    const fs::path svg = put(dir, text);
    for (int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        EXPECT_EQ(Drawing(svg).write_pdf(dir / "composed.pdf", scale), "");
        const pixeldiff::Image composed = rasterised(dir / "composed.pdf", 300);
        write_whole_page_pdf(svg, dir / "whole.pdf", scale, 300.0 / 72);
        const pixeldiff::Image whole = c.reads_backdrop
                                           ? drawn_at_print_resolution(svg, scale, composed.width, composed.height)
                                           : rasterised(dir / "whole.pdf", 300);
        const pixeldiff::Difference difference = pixeldiff::compare(composed, whole, 12);
        ASSERT_TRUE(difference.same_size);
        EXPECT_GT(difference.drawn, 0u);
        EXPECT_LT(difference.share(), 0.02) << difference.differing << " of " << difference.pixels << " pixels differ";
        EXPECT_LT(differing_off_edges(composed, whole, 12), difference.pixels / 2000) << "away from edges";
        for (const PdfImage& image : pdf_images(dir / "composed.pdf")) {
            EXPECT_GE(image.x_ppi, 295);
            EXPECT_GE(image.y_ppi, 295);
        }
    }
    EXPECT_EQ(testsupport::read_file(svg), text) << "ids are added to the worker's copy only";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposedPdf,
    ::testing::Values(
        ComposeCase{"blur_between_shapes_without_ids",
                    "<rect x='5' y='5' width='150' height='50' fill='#9cf'/>"
                    "<rect x='30' y='30' width='50' height='40' fill='red' filter='url(#blur)'/>"
                    "<circle cx='60' cy='60' r='20' fill='green'/>"},
        ComposeCase{"drop_shadow_beyond_its_element",
                    "<rect x='20' y='20' width='40' height='30' fill='navy' filter='url(#shadow)'/>"
                    "<rect x='100' y='20' width='30' height='30' fill='gold'/>"},
        ComposeCase{"filter_in_a_transformed_group",
                    "<g transform='translate(80 60) rotate(30) scale(1.5)'><rect x='-20' y='-10' width='40' height='20' "
                    "fill='purple' filter='url(#blur)'/><rect x='-5' y='-30' width='10' height='60' fill='teal'/></g>"},
        ComposeCase{"group_opacity_over_an_effect",
                    "<g opacity='0.5'><rect x='20' y='20' width='60' height='60' fill='red' filter='url(#blur)'/>"
                    "<rect x='50' y='40' width='60' height='60' fill='blue'/></g>"},
        ComposeCase{"mask_and_blur_nested",
                    "<g mask='url(#fade)'><rect x='10' y='10' width='140' height='100' fill='#c60'/>"
                    "<circle cx='80' cy='60' r='30' fill='white' filter='url(#blur)'/></g>"},
        ComposeCase{"region_on_the_whole_page",
                    "<rect x='60' y='40' width='40' height='40' fill='black' filter='url(#onpage)'/>"
                    "<rect x='0' y='100' width='160' height='20' fill='#ccc'/>"},
        ComposeCase{"effect_reached_through_use",
                    "<rect width='160' height='120' fill='#eee'/><use xlink:href='#badge' x='40' y='40'/>"
                    "<use xlink:href='#badge' x='120' y='80'/>"},
        ComposeCase{"blend_mode_on_an_effect",
                    "<rect x='10' y='10' width='100' height='100' fill='#0c0'/>"
                    "<rect x='50' y='30' width='80' height='60' fill='#f0f' filter='url(#blur)' "
                    "style='mix-blend-mode:multiply'/>"},
        // librsvg measures an image by its logical rectangle alone.
        ComposeCase{"filtered_image_and_a_filtered_use_of_it",
                    "<image id='dot' x='10' y='10' width='40' height='40' preserveAspectRatio='none' "
                    "xlink:href='data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAF"
                    "BQIAX8jx0gAAAABJRU5ErkJggg==' filter='url(#blur)'/>"
                    "<use xlink:href='#dot' x='70' y='50' style='filter:url(#shadow)'/>"},
        ComposeCase{"page_smaller_than_its_viewbox",
                    "<rect x='20' y='20' width='60' height='60' fill='red' filter='url(#blur)'/>"
                    "<rect x='90' y='20' width='60' height='60' fill='blue' mask='url(#fade)'/>",
                    "width='80' height='60' viewBox='0 0 160 120'"},
        ComposeCase{"percentage_width_and_a_viewbox_with_margins",
                    "<rect width='100%' height='100%' fill='#ffe'/>"
                    "<circle cx='80' cy='60' r='30' fill='maroon' filter='url(#shadow)'/>",
                    "width='100%' height='40mm' viewBox='-20 -10 200 140'"},
        // librsvg's BackgroundImage and BackgroundAlpha are what the page shows behind the element.
        ComposeCase{"filter_reading_what_lies_behind",
                    "<rect width='60' height='80' fill='blue'/><rect x='100' y='0' width='60' height='120' fill='#ff0'/>"
                    "<rect x='30' y='20' width='100' height='40' fill='red' filter='url(#multiply)'/>",
                    compose_root, true},
        ComposeCase{"what_lies_behind_half_transparent",
                    "<rect x='10' y='10' width='80' height='80' fill='green' fill-opacity='0.4'/>"
                    "<circle cx='60' cy='50' r='35' fill='#f0f' filter='url(#screen)'/>",
                    compose_root, true},
        ComposeCase{"overlapping_readers_over_a_blur",
                    "<rect x='0' y='0' width='160' height='120' fill='#fff'/>"
                    "<rect x='10' y='10' width='70' height='70' fill='navy' filter='url(#blur)'/>"
                    "<circle cx='70' cy='60' r='30' fill='red' filter='url(#screen)'/>"
                    "<circle cx='95' cy='60' r='30' fill='lime' filter='url(#screen)'/>"
                    "<circle cx='80' cy='80' r='25' fill='cyan' filter='url(#multiply)'/>",
                    compose_root, true},
        ComposeCase{"background_alpha_only_where_nothing_lies",
                    "<circle cx='50' cy='60' r='40' fill='gray'/>"
                    "<rect x='30' y='20' width='100' height='80' fill='crimson' filter='url(#outside)'/>",
                    compose_root, true},
        ComposeCase{"a_reader_reached_through_use",
                    "<rect x='20' y='20' width='120' height='30' fill='#09f'/>"
                    "<use xlink:href='#tinted' x='50' y='40'/><use xlink:href='#tinted' x='110' y='90'/>",
                    compose_root, true},
        ComposeCase{"an_id_of_the_drawing_like_one_added",
                    "<rect id='vopplet-element-1' x='10' y='10' width='40' height='40' fill='olive'/>"
                    "<rect x='60' y='60' width='40' height='40' fill='red' filter='url(#blur)'/>"}),
    [](const ::testing::TestParamInfo<ComposeCase>& info) { return std::string(info.param.label); });

// Each effect's image is the size of its element, not of the page: that is what bounds its cost.
TEST(ComposedPdf, EachImageIsTheSizeOfItsEffect)
{
    TempDir dir;
    const fs::path svg = put(dir, "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='600'>"
                                  "<defs><filter id='b'><feGaussianBlur stdDeviation='2'/></filter></defs>"
                                  "<rect x='10' y='10' width='40' height='20' filter='url(#b)'/>"
                                  "<circle cx='700' cy='500' r='30' filter='url(#b)'/>"
                                  "<defs><g id='dot'><rect width='50' height='10' filter='url(#b)'/></g></defs>"
                                  "<use href='#dot' x='300' y='300'/></svg>");
    EXPECT_EQ(Drawing(svg).write_pdf(dir / "out.pdf", 10), "");
    std::vector<PdfImage> images = pdf_images(dir / "out.pdf");
    std::erase_if(images, [](const PdfImage& image) { return image.type != "image"; });
    ASSERT_EQ(images.size(), 3u);
    // 40 px, 60 px and the use's 50 px with the filter region's 10 % each side, at 300 ppi and
    // scale 10.
    EXPECT_NEAR(images[0].width, 48 * 10 * 300 / 96, 6);
    EXPECT_NEAR(images[1].width, 72 * 10 * 300 / 96, 6);
    EXPECT_NEAR(images[2].width, 60 * 10 * 300 / 96, 6);
    for (const PdfImage& image : images)
        EXPECT_GE(image.x_ppi, 295);
}

// An element whose filter reads what lies behind it is an image of its own size too, drawn over
// what lies behind it there, rather than the page drawn whole.
TEST(ComposedPdf, AnElementReadingWhatLiesBehindItIsAnImageOfItsOwnSize)
{
    TempDir dir;
    const fs::path svg = put(dir, "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='600'>"
                                  "<defs><filter id='m'><feBlend mode='multiply' in2='BackgroundImage'/></filter></defs>"
                                  "<rect width='800' height='600' fill='#fe8'/><rect x='300' y='200' width='100' height='80' fill='blue'/>"
                                  "<rect x='360' y='240' width='40' height='20' fill='red' filter='url(#m)'/></svg>");
    EXPECT_EQ(Drawing(svg).write_pdf(dir / "out.pdf", 2), "");
    std::vector<PdfImage> images = pdf_images(dir / "out.pdf");
    std::erase_if(images, [](const PdfImage& image) { return image.type != "image"; });
    ASSERT_EQ(images.size(), 1u);
    // 40 px with the filter region's 10 % each side, at 300 ppi and scale 2.
    EXPECT_NEAR(images[0].width, 48 * 2 * 300 / 96, 6);
    EXPECT_GE(images[0].x_ppi, 295);
}

// Where the look depends on the page drawn whole (an effect on the root, a style sheet that may
// give effects), the page is drawn whole, as before: the very PDF librsvg makes of the page at
// print resolution.
TEST(ComposedPdf, WhatOnlyTheWholePageShowsIsDrawnWhole)
{
    const char* const cases[] = {
        "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='80' filter='url(#b)'><defs><filter id='b'>"
        "<feGaussianBlur stdDeviation='2'/></filter></defs><rect x='30' y='20' width='40' height='40'/></svg>",
        "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='80'><style>.soft { filter: url(#b) }</style>"
        "<defs><filter id='b'><feGaussianBlur stdDeviation='2'/></filter></defs>"
        "<rect class='soft' x='30' y='20' width='40' height='40'/><rect x='0' y='0' width='10' height='10' "
        "filter='url(#b)'/></svg>",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        TempDir dir;
        const fs::path svg = put(dir, text);
        EXPECT_EQ(Drawing(svg).write_pdf(dir / "out.pdf", 1), "");
        write_whole_page_pdf(svg, dir / "whole.pdf", 1, 300.0 / 72);
        EXPECT_EQ(without_dates(testsupport::read_file(dir / "out.pdf")),
                  without_dates(testsupport::read_file(dir / "whole.pdf")));
    }
}

namespace {

struct TileCase {
    const char* label;
    const char* body;  // in a user space of 400 x 300
};

constexpr const char* tile_defs =
    "<defs><filter id='blur'><feGaussianBlur stdDeviation='6'/></filter>"
    "<filter id='shadow' x='-50%' y='-50%' width='200%' height='200%'><feOffset dx='30' dy='-20'/>"
    "<feGaussianBlur stdDeviation='3'/></filter>"
    "<filter id='ripple'><feTurbulence type='fractalNoise' baseFrequency='0.05' numOctaves='2' result='noise'/>"
    "<feDisplacementMap in='SourceGraphic' in2='noise' scale='25' xChannelSelector='R' yChannelSelector='G'/></filter>"
    "<filter id='emboss'><feMorphology operator='dilate' radius='4'/><feGaussianBlur stdDeviation='2' result='soft'/>"
    "<feDiffuseLighting in='soft' surfaceScale='5'><feDistantLight azimuth='45' elevation='40'/></feDiffuseLighting>"
    "<feComposite in2='SourceAlpha' operator='in'/></filter>"
    "<filter id='onpage' filterUnits='userSpaceOnUse' x='0' y='0' width='400' height='300'>"
    "<feGaussianBlur stdDeviation='5'/></filter>"
    "<mask id='fade'><rect width='400' height='300' fill='white'/><circle cx='200' cy='150' r='90' fill='#333'/></mask>"
    "<filter id='multiply'><feBlend mode='multiply' in2='BackgroundImage'/></filter>"
    "<rect id='brick' x='5' y='5' width='110' height='80' fill='#a50' filter='url(#blur)'/></defs>";

class TiledImages : public ::testing::TestWithParam<TileCase> {};

// The images of a PDF, alphas left out.
std::vector<PdfImage> colour_images(const fs::path& pdf)
{
    std::vector<PdfImage> images = pdf_images(pdf);
    std::erase_if(images, [](const PdfImage& image) { return image.type != "image"; });
    return images;
}

std::string tile_drawing(const char* body)
{
    return std::string("<svg xmlns='http://www.w3.org/2000/svg' width='400' height='300'>") + tile_defs + body + "</svg>";
}

// What one element's image may take, drawing included: about half of what these need whole.
constexpr std::uint64_t tile_budget = std::uint64_t{16} << 20;

}  // namespace

// An element too large for the budget at print resolution is drawn in tiles, each within the
// budget and with as much around it as its effects reach, placed side by side: the page has the
// very pixels of the element drawn whole, with no seam, and stays at print resolution.
TEST_P(TiledImages, MeetWithoutSeamsAtPrintResolution)
{
    TempDir dir;
    const fs::path svg = put(dir, tile_drawing(GetParam().body));
    const Drawing drawing(svg);
    EXPECT_EQ(drawing.write_pdf(dir / "whole.pdf", 1, GiB), "");
    EXPECT_EQ(drawing.write_pdf(dir / "tiled.pdf", 1, tile_budget), "") << "nothing short of print resolution";
    const std::vector<PdfImage> whole = colour_images(dir / "whole.pdf"), tiled = colour_images(dir / "tiled.pdf");
    EXPECT_GE(tiled.size(), whole.size() + 3) << "the element in tiles";
    for (const PdfImage& image : tiled) {
        EXPECT_GE(image.x_ppi, 295);
        EXPECT_GE(image.y_ppi, 295);
    }
    const pixeldiff::Image a = rasterised(dir / "tiled.pdf", 300), b = rasterised(dir / "whole.pdf", 300);
    const pixeldiff::Difference difference = pixeldiff::compare(a, b, 2);
    ASSERT_TRUE(difference.same_size);
    EXPECT_GT(difference.drawn, 0u);
    EXPECT_LT(difference.differing, difference.pixels / 10000)
        << difference.differing << " of " << difference.pixels << " pixels differ";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiledImages,
    ::testing::Values(
        TileCase{"blur", "<rect x='40' y='40' width='320' height='220' fill='#c30' filter='url(#blur)'/>"
                         "<circle cx='200' cy='150' r='60' fill='#036'/>"},
        TileCase{"shadow_thrown_across_tiles",
                 "<g filter='url(#shadow)'><rect x='60' y='60' width='260' height='180' fill='navy'/>"
                 "<rect x='100' y='100' width='40' height='120' fill='gold'/></g>"},
        TileCase{"blur_in_an_enlarged_group",
                 "<g transform='translate(20 15) scale(3)'><rect x='10' y='10' width='100' height='70' fill='purple' "
                 "filter='url(#blur)'/></g>"},
        TileCase{"displaced_by_noise", "<rect x='30' y='30' width='340' height='240' fill='teal' filter='url(#ripple)'/>"
                                       "<rect x='150' y='0' width='20' height='300' fill='black' filter='url(#ripple)'/>"},
        TileCase{"lit_relief", "<g filter='url(#emboss)'><circle cx='140' cy='150' r='100' fill='#888'/>"
                               "<rect x='220' y='60' width='140' height='180' rx='20' fill='#bbb'/></g>"},
        TileCase{"reading_what_lies_behind",
                 "<rect width='400' height='300' fill='#9cf'/><circle cx='150' cy='150' r='100' fill='#fc3' fill-opacity='0.6'/>"
                 "<rect x='40' y='40' width='320' height='220' fill='#c30' filter='url(#multiply)'/>"},
        TileCase{"region_on_the_whole_page", "<rect x='150' y='100' width='100' height='100' fill='black' "
                                             "filter='url(#onpage)'/>"},
        TileCase{"enlarged_use_of_a_blurred_shape", "<use href='#brick' transform='scale(3)'/>"},
        TileCase{"blur_inside_a_mask",
                 "<g mask='url(#fade)'><rect x='10' y='10' width='380' height='280' fill='#c60'/>"
                 "<circle cx='200' cy='150' r='110' fill='white' filter='url(#blur)'/></g>"}),
    [](const ::testing::TestParamInfo<TileCase>& info) { return std::string(info.param.label); });

// At a larger scale the tiles wait for the page deflated; the page still looks as the page drawn
// whole at print resolution.
TEST(TiledImages, KeptDeflatedTheyLookAsThePageDrawnWhole)
{
    TempDir dir;
    const fs::path svg = put(dir, tile_drawing("<rect x='40' y='40' width='320' height='220' fill='#c30' "
                                               "filter='url(#blur)'/><circle cx='200' cy='150' r='60' fill='#036'/>"));
    constexpr int scale = 2;
    // Tiles of about 600 px a side, each above the size from which images are kept deflated.
    EXPECT_EQ(Drawing(svg).write_pdf(dir / "tiled.pdf", scale, std::uint64_t{96} << 20), "");
    write_whole_page_pdf(svg, dir / "whole.pdf", scale, 300.0 / 72);
    EXPECT_GE(colour_images(dir / "tiled.pdf").size(), 4u);
    const pixeldiff::Image tiled = rasterised(dir / "tiled.pdf", 300 * scale);
    const pixeldiff::Image whole = rasterised(dir / "whole.pdf", 300 * scale);
    const pixeldiff::Difference difference = pixeldiff::compare(tiled, whole, 12);
    ASSERT_TRUE(difference.same_size);
    EXPECT_GT(difference.drawn, difference.pixels / 2);
    EXPECT_LT(difference.share(), 0.02) << difference.differing << " of " << difference.pixels << " pixels differ";
    EXPECT_LT(differing_off_edges(tiled, whole, 12), difference.pixels / 2000) << "away from edges";
}
