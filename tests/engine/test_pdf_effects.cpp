// SPDX-License-Identifier: MIT
// Effects in PDF: librsvg turns filter effects and masks into pixels, which in the PDF come at print
// resolution at every scale, while shapes and text stay what they are; a drawing without them gets
// the PDF librsvg and cairo make by themselves, byte for byte; where memory is short the effects
// come coarser (72 per inch at worst) and the note says so, and the PDF is still whole.
#include "export.h"
#include "fsutil.h"
#include "handles.h"
#include "processes.h"
#include "render.h"
#include "testsupport.h"

#include <gtest/gtest.h>

// The engine keeps cairo's include path to itself; the header finds its siblings on its own.
#include <cairo/cairo.h>
#include <cairo-pdf.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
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
            images.push_back({std::stoi(parts[3]), std::stod(parts[12]), std::stod(parts[13])});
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

// A budget too small for print resolution gives the finest the budget holds, and the note names
// it; one too small for anything finer than the page gives the renderer's own 72 per inch PDF.
TEST(PdfEffects, ABudgetShortOfPrintGivesCoarserEffectsAndSaysHowCoarse)
{
    TempDir dir;
    const fs::path svg = put(dir, effects_svg);
    const Drawing drawing(svg);
    const std::string note = drawing.write_pdf(dir / "out.pdf", 4, std::uint64_t{8} << 20);
    std::smatch ppi;
    ASSERT_TRUE(std::regex_match(note, ppi, std::regex("effects at ([0-9]+) ppi: not enough memory for 300"))) << note;
    const int noted = std::stoi(ppi[1]);
    EXPECT_GT(noted, 72);
    EXPECT_LT(noted, 300);
    for (const PdfImage& image : pdf_images(dir / "out.pdf")) {
        EXPECT_NEAR(image.x_ppi, noted, 1.5) << "the note tells the images' resolution";
    }

    EXPECT_EQ(drawing.write_pdf(dir / "out.pdf", 4, 1), "effects at 72 ppi: not enough memory for 300");
    write_plain_pdf(svg, dir / "plain.pdf", 4);
    EXPECT_EQ(without_dates(testsupport::read_file(dir / "out.pdf")),
              without_dates(testsupport::read_file(dir / "plain.pdf")));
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

    // The export's own budget, half the headroom the limit leaves, holds the effects below print
    // resolution without running out, and the PDF line carries the note.
    EXPECT_EXIT(under_address_limit(extra, warm,
                                    [&] {
                                        const std::vector<std::string> lines = testsupport::export_lines(
                                            svg, dir / "converted", vopplet::FormatFlags{vopplet::Step::Pdf}, 1);
                                        const double ppi = first_image_ppi(dir / "converted" / "PDF Format" / "in.pdf");
                                        std::fprintf(stderr, "line '%s', %g ppi\n", lines.back().c_str(), ppi);
                                        std::smatch noted;
                                        return lines.size() == 2 &&
                                               std::regex_match(lines[1], noted, std::regex("\u2713 PDF  -> PDF Format/in\\.pdf "
                                                                                            "\\(effects at ([0-9]+) ppi: not "
                                                                                            "enough memory for 300\\)")) &&
                                               ppi > 72 && ppi < 299 && std::abs(ppi - std::stod(noted[1])) < 1.5;
                                    }),
                ::testing::ExitedWithCode(0), "");
}
#endif
