// SPDX-License-Identifier: MIT
// JPEG and WebP outputs and the PNG's pixels per inch, read back by readers of their own (Pillow,
// and the files' own chunk layout: outputfacts.py): JPEG's flattening onto its background, its
// quality's colour sampling, progression and JFIF density; WebP's transparency, lossy and lossless;
// the PNG's pHYs chunk for each kind of size and that nothing else of the file changes; the
// writers' refusals and write errors. The zip writer is in test_zip.cpp, the run's use of all of
// them in test_bundle.cpp.
#include "jpegwriter.h"
#include "outputfacts.h"
#include "pngwriter.h"
#include "render.h"
#include "testsupport.h"
#include "webpwriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::output_facts;
using testsupport::TempDir;
using vopplet::Drawing;

namespace {

// Flat colour, a gradient, a half-transparent disc and bare transparency in the lower right corner.
const char* const artwork = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30" viewBox="0 0 40 30">
  <defs><linearGradient id="g"><stop offset="0" stop-color="#1060c0"/><stop offset="1" stop-color="#f0d020"/></linearGradient></defs>
  <rect x="0" y="0" width="24" height="12" fill="url(#g)"/>
  <rect x="2" y="14" width="10" height="10" fill="#2a8f3c"/>
  <circle cx="20" cy="18" r="7" fill="#c02020" fill-opacity="0.5"/>
</svg>)svg";

const char* const opaque_artwork = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">
  <rect width="20" height="20" fill="#3366cc"/><circle cx="10" cy="10" r="6" fill="#ffcc00"/>
</svg>)";

class RasterFormats : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string missing = testsupport::output_readers_missing(); !missing.empty())
            GTEST_SKIP() << missing;
        testsupport::write_file(dir / "in.svg", artwork);
        testsupport::write_file(dir / "opaque.svg", opaque_artwork);
    }
    TempDir dir;
};

struct JpegCase {
    const char* name;
    int quality;
    vopplet::Rgb background;
    const char* background_text;
    vopplet::Size size;
    const char* sampling;
    int density;
};

class JpegCases : public RasterFormats, public ::testing::WithParamInterface<JpegCase> {};

TEST_P(JpegCases, FlattenedOntoItsBackgroundAtItsQualitysSamplingAndDensity)
{
    const JpegCase& c = GetParam();
    const Drawing drawing(dir / "in.svg");
    drawing.write_png(dir / "ref.png", c.size);
    drawing.write_jpeg(dir / "out.jpg", c.size, c.quality, c.background);

    const auto facts = output_facts(dir / "out.jpg", dir / "ref.png", c.background_text);
    const auto reference = output_facts(dir / "ref.png");
    EXPECT_EQ(facts["format"], "jpeg");
    EXPECT_EQ(facts["mode"], "RGB");
    EXPECT_EQ(facts["width"], reference["width"]);
    EXPECT_EQ(facts["height"], reference["height"]);
    EXPECT_EQ(facts["sampling"], c.sampling);
    EXPECT_EQ(facts["progressive"], "1");
    EXPECT_EQ(facts["jfif_unit"], "1");  // dots per inch
    EXPECT_EQ(facts.number("density_x"), c.density);
    EXPECT_EQ(facts.number("density_y"), c.density);
    // The PNG laid on the same colour: near it everywhere, and closer the higher the quality.
    EXPECT_LT(facts.number("mean_difference"), c.quality >= 90 ? 2.0 : 5.0);
    // The lower right corner is bare: there the JPEG is the background, within JPEG's rounding.
    int red = 0, green = 0, blue = 0;
    ASSERT_EQ(std::sscanf(facts["corner"].c_str(), "%d,%d,%d", &red, &green, &blue), 3);
    EXPECT_NEAR(red, c.background.red, 3);
    EXPECT_NEAR(green, c.background.green, 3);
    EXPECT_NEAR(blue, c.background.blue, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegCases,
    ::testing::Values(
        JpegCase{"Default", vopplet::default_jpeg_quality, {}, "#ffffff", vopplet::Size(1), "4:4:4", 96},
        JpegCase{"BelowFullColour", 89, {}, "#ffffff", vopplet::Size(2), "4:2:0", 192},
        JpegCase{"FullColourFrom90", 90, {0x20, 0x40, 0x60}, "#204060", vopplet::Size(3), "4:4:4", 288},
        JpegCase{"Low", 40, {0, 0, 0}, "#000000", vopplet::Size::dpi(300), "4:2:0", 300},
        JpegCase{"Top", 100, {0xff, 0x00, 0xff}, "#ff00ff", vopplet::Size::width(100), "4:4:4", 240}),
    [](const auto& info) { return std::string(info.param.name); });

struct WebpCase {
    const char* name;
    const char* svg;
    int quality;
    bool lossless;
    bool alpha;
    double most_difference;
};

class WebpCases : public RasterFormats, public ::testing::WithParamInterface<WebpCase> {};

TEST_P(WebpCases, KeepsTransparencyLossyAtItsQualityAndLosslessAt100)
{
    const WebpCase& c = GetParam();
    const Drawing drawing(dir / c.svg);
    drawing.write_png(dir / "ref.png", 4);
    drawing.write_webp(dir / "out.webp", 4, c.quality);

    const auto facts = output_facts(dir / "out.webp", dir / "ref.png");
    EXPECT_EQ(facts["format"], "webp");
    EXPECT_EQ(facts["mode"], c.alpha ? "RGBA" : "RGB");
    EXPECT_EQ(facts["lossless"], c.lossless ? "1" : "0");
    EXPECT_EQ(facts["width"], output_facts(dir / "ref.png")["width"]);
    EXPECT_LE(facts.number("mean_difference"), c.most_difference);
    if (c.lossless) {
        EXPECT_EQ(facts["max_difference"], "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Webp, WebpCases,
                         ::testing::Values(WebpCase{"LossyWithAlpha", "in.svg", 90, false, true, 2.0},
                                           WebpCase{"LowQuality", "in.svg", 30, false, true, 6.0},
                                           WebpCase{"LosslessWithAlpha", "in.svg", 100, true, true, 0.0},
                                           WebpCase{"OpaqueHasNoAlpha", "opaque.svg", 90, false, false, 6.0},
                                           WebpCase{"OpaqueLossless", "opaque.svg", 100, true, false, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PpiCase {
    const char* name;
    vopplet::Size size;
    std::uint32_t per_metre;  // 300 dpi is 11811 per metre
};

class PngPpi : public RasterFormats, public ::testing::WithParamInterface<PpiCase> {};

TEST_P(PngPpi, PhysChunkGivesTheSizesPixelsPerInch)
{
    const PpiCase& c = GetParam();
    Drawing(dir / "in.svg").write_png(dir / "out.png", c.size);
    const auto facts = output_facts(dir / "out.png");
    EXPECT_EQ(facts["phys_unit"], "1");  // metres
    EXPECT_EQ(facts.number("phys_x"), c.per_metre);
    EXPECT_EQ(facts.number("phys_y"), c.per_metre);
}

// The drawing is 40 px wide: 100 px across is 2.5 times, 240 per inch.
INSTANTIATE_TEST_SUITE_P(Sizes, PngPpi,
                         ::testing::Values(PpiCase{"Scale1", vopplet::Size(1), 3780},
                                           PpiCase{"Scale3", vopplet::Size(3), 11339},
                                           PpiCase{"Dpi300", vopplet::Size::dpi(300), 11811},
                                           PpiCase{"Dpi72", vopplet::Size::dpi(72), 2835},
                                           PpiCase{"Width100", vopplet::Size::width(100), 9449},
                                           PpiCase{"Height60", vopplet::Size::height(60), 7559}),
                         [](const auto& info) { return std::string(info.param.name); });

// Premultiplied ARGB of a gradient whose alpha falls across it, or opaque throughout.
std::vector<std::uint32_t> gradient(int width, int height, bool opaque)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t alpha = opaque ? 255 : static_cast<std::uint32_t>(255 * x / std::max(1, width - 1));
            const std::uint32_t value = alpha * static_cast<std::uint32_t>(y % 256) / 255;
            pixels[static_cast<std::size_t>(y) * width + x] = alpha << 24 | value << 16 | (alpha / 2) << 8 | value / 3;
        }
    return pixels;
}

std::string png_bytes(const TempDir& dir, const std::vector<std::uint32_t>& pixels, int width, int height, double ppi)
{
    const fs::path path = dir / "out.png";
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    const std::string failure =
        vopplet::write_png(file, reinterpret_cast<const std::uint8_t*>(pixels.data()), width, height, width * 4, ppi);
    std::fclose(file);
    if (!failure.empty())
        throw std::runtime_error(failure);
    return testsupport::read_file(path);
}

// With a resolution the file is the one without, byte for byte, but for the 21 bytes of the pHYs
// chunk after the header; in one piece, and streamed through libpng for an image too large for that.
TEST(PngPpiBytes, TheChunkIsAllThatIsAdded)
{
    TempDir dir;
    struct Case {
        int width, height;
        bool opaque;
    };
    for (const Case& c : {Case{37, 23, false}, Case{80, 90, true}, Case{4800, 4800, true}}) {
        const std::vector<std::uint32_t> pixels = gradient(c.width, c.height, c.opaque);
        const std::string with = png_bytes(dir, pixels, c.width, c.height, 300);
        const std::string without = png_bytes(dir, pixels, c.width, c.height, 0);
        ASSERT_EQ(with.size(), without.size() + 21) << c.width;
        constexpr std::size_t after_header = 8 + 25;
        EXPECT_EQ(with.substr(0, after_header), without.substr(0, after_header)) << c.width;
        EXPECT_EQ(with.substr(after_header + 4, 4), "pHYs") << c.width;
        // 300 per inch: 11811 per metre, both ways, in metres.
        EXPECT_EQ(with.substr(after_header + 8, 9), std::string("\0\0\x2e\x23\0\0\x2e\x23\x01", 9)) << c.width;
        EXPECT_EQ(with.substr(after_header + 21), without.substr(after_header)) << c.width;
    }
}

TEST(RasterRefusals, EachWriterSaysWhyItWroteNothing)
{
    // A 1 x 1 stand-in with the stride of a side past WebP's limit: the check comes first.
    std::vector<std::uint8_t> pixel(4, 0xff);
    TempDir dir;
    std::FILE* file = std::fopen((dir / "x").string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string wide = vopplet::write_webp(file, pixel.data(), vopplet::max_webp_side + 1, 1, 4, 90);
    EXPECT_NE(wide.find(std::to_string(vopplet::max_webp_side)), std::string::npos) << wide;
    const std::string tall = vopplet::write_jpeg(file, pixel.data(), 1, 70000, 4, {});
    EXPECT_NE(tall.find("65500"), std::string::npos) << tall;
    std::fclose(file);
    EXPECT_EQ(fs::file_size(dir / "x"), 0u);
}

#ifdef __linux__
// A full disk: the reason is the write's, with errno as it left it.
TEST(RasterRefusals, AWriteThatFailsIsReportedWithItsErrno)
{
    std::vector<std::uint8_t> pixels(64 * 64 * 4, 0x80);
    for (int format = 0; format < 3; ++format) {
        std::FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        std::setvbuf(full, nullptr, _IONBF, 0);
        const std::string failure = format == 0   ? vopplet::write_jpeg(full, pixels.data(), 64, 64, 256, {})
                                    : format == 1 ? vopplet::write_webp(full, pixels.data(), 64, 64, 256, 90)
                                                  : vopplet::write_png(full, pixels.data(), 64, 64, 256, 96);
        const int error = errno;
        std::fclose(full);
        EXPECT_FALSE(failure.empty()) << format;
        EXPECT_EQ(error, ENOSPC) << format;
    }
}
#endif

TEST(JfifDensity, WholeDotsPerInchWithinTheField)
{
    EXPECT_EQ(vopplet::jfif_density(96), 96);
    EXPECT_EQ(vopplet::jfif_density(144.4), 144);
    EXPECT_EQ(vopplet::jfif_density(144.5), 145);
    EXPECT_EQ(vopplet::jfif_density(1e9), 65535);
    EXPECT_EQ(vopplet::jfif_density(0), 1);
}

}  // namespace
