// SPDX-License-Identifier: MIT
// Output sizes: their text forms and the lists a run takes, what each comes to for a drawing at
// the renderer's limits, the names with suffixes and the claim of names across sizes, PNG pixels
// and PDF pages at each size, the per-file export making every size from one parse, and Inkscape's
// resolution following each size (the stand-in records it; the real Inkscape writes each).
// The runner's log of a run of several sizes is in test_runner.cpp.
#include "export.h"
#include "fsutil.h"
#include "inkscape_testenv.h"
#include "outcome.h"
#include "outputtree.h"
#include "render.h"
#include "sizes.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::entry_names;
using testsupport::export_lines;
using testsupport::host_separators;
using testsupport::read_png;
using testsupport::red_square_svg;
using testsupport::TempDir;
using testsupport::write_file;
using vopplet::DrawingSize;
using vopplet::FormatFlags;
using vopplet::Platform;
using vopplet::Size;
using vopplet::SizeList;
using vopplet::Step;
using Strings = std::vector<std::string>;

namespace {

bool starts_with(const std::string& text, const std::string& prefix)
{
    // With a start position of 0, rfind can match only at the very front, so the text is not
    // searched further. An empty prefix matches any text.
    return text.rfind(prefix, 0) == 0;
}

// Turns a list written in a test into a SizeList. A list the parser refuses throws with the
// parser's reason, so a mistyped row fails its test with that message instead of reading an empty
// optional.
SizeList sizes(const std::string& text)
{
    std::string error;
    const std::optional<SizeList> list = SizeList::parse(text, error);
    if (!list)
        throw std::invalid_argument(text + ": " + error);
    return *list;
}

// ---- text forms ---------------------------------------------------------------------------------

struct TextCase {
    // One accepted spelling and what it must become. The suffix is what the size adds to a file
    // name when it is one of several.
    const char* text;
    Size::Kind kind;
    double value;
    const char* canonical;  // what text() gives and parses back
    const char* suffix;     // in a run of several sizes
};

TEST(SizeText, EachFormParsesToItsSizeAndBack)
{
    // The rows cover stray spaces, capitals in the unit and trailing zeros: " 1.5X " and "2.50x"
    // come back as "1.5x" and "2.5x". A bare number is the longer side in pixels, so "64" gets the
    // text "64px", while its suffix leaves the unit out. A scale of 1 has an empty suffix.
    const std::vector<TextCase> cases = {
        {"2x", Size::Kind::Scale, 2, "2x", "@2x"},
        {" 1.5X ", Size::Kind::Scale, 1.5, "1.5x", "@1.5x"},
        {"1x", Size::Kind::Scale, 1, "1x", ""},
        {"2.50x", Size::Kind::Scale, 2.5, "2.5x", "@2.5x"},
        {"64", Size::Kind::Longest, 64, "64px", "-64"},
        {"16PX", Size::Kind::Longest, 16, "16px", "-16"},
        {"w200", Size::Kind::Width, 200, "w200", "-w200"},
        {"H48", Size::Kind::Height, 48, "h48", "-h48"},
        {"150dpi", Size::Kind::Dpi, 150, "150dpi", "-150dpi"},
        {"72.5DPI", Size::Kind::Dpi, 72.5, "72.5dpi", "-72.5dpi"},
        {"9999999", Size::Kind::Longest, 9999999, "9999999px", "-9999999"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const std::optional<Size> size = vopplet::parse_size(c.text, error);
        ASSERT_TRUE(size) << error;
        EXPECT_EQ(size->kind(), c.kind);
        EXPECT_DOUBLE_EQ(size->value(), c.value);
        EXPECT_EQ(size->text(), c.canonical);
        EXPECT_EQ(size->suffix(), c.suffix);
        // Compares two optionals, so a text that failed to parse is unequal to the size and fails
        // here too.
        EXPECT_EQ(vopplet::parse_size(size->text(), error), size);
    }
    // A whole number in code is the scale it always was.
    EXPECT_EQ(Size(3), Size::scale(3));
}

// Every size the parser takes has a text the parser takes back as the same size, and a request
// to a worker carrying it decodes to the same list: the window and the command line read a size,
// the worker reads it again from the request. Numbers at the edges of what the parser takes are
// where a shorter exponent form ("1e+06") was once written and refused when read back.
TEST(SizeText, EdgeValuesRoundTripThroughTheirTextAndAWorkersRequest)
{
    // The smallest value has six decimals and the largest seven whole digits, the two ends of what
    // the parser takes. 0.1 is here as well because it has no exact binary form, yet its text must
    // still give back an equal size.
    for (const char* text : {"0.0001x", "0.000001x", "9999999.999999x", "1000000", "1000000px", "1000000dpi",
                             "100000px", "w1000000", "h9999999", "0.000001dpi", "1234567.5dpi", "0.1x", "1x", "96dpi"}) {
        SCOPED_TRACE(text);
        std::string error;
        const std::optional<Size> size = vopplet::parse_size(text, error);
        ASSERT_TRUE(size) << error;
        const std::string canonical = size->text();
        // None of the units x, px, w, h and dpi contains an e or a plus sign, so finding one means
        // the number was written with an exponent.
        EXPECT_EQ(canonical.find_first_of("eE+"), std::string::npos) << canonical;
        EXPECT_EQ(vopplet::parse_size(canonical, error), size) << canonical << ": " << error;
        // Each size goes through alone and beside a width of 3. No row is w3, so the pair is never
        // refused as a repeat.
        for (const SizeList& list : {SizeList(*size), SizeList(std::vector<Size>{*size, Size::width(3)})}) {
            // Two separate round trips: encode and decode are the form that goes to a worker, text
            // and parse the form a user types. A change to one form has to keep both.
            EXPECT_EQ(SizeList::decode(list.encode()), list) << list.encode();
            EXPECT_EQ(SizeList::parse(list.text(), error), list) << list.text() << ": " << error;
        }
    }
}

TEST(SizeText, AnythingElseIsRefusedSayingWhatASizeIs)
{
    // Zero is refused in every kind, and so are signs, exponents, hex, nan and inf, several of
    // which the C library's number parsing would accept. Pixel sizes take no fraction, a decimal
    // point needs digits on both sides, and eight whole digits or seven decimals are one too many.
    // "16,32" is refused because commas belong to SizeList::parse, not to a single size.
    for (const char* text : {"", " ", "0", "0x", "0.0x", "w0", "h0", "0dpi", "0px", "-2x", "+2x", "x", "px", "dpi",
                             "w", "w1.5", "1.5px", "1.5", "2xx", "1e3x", "nanx", "infx", "0x10", "150 dpi", "w 64",
                             "12345678", "1.1234567x", "2.x", ".5x", "64pt", "2\xc3\x97", "w64h64", "16,32",
                             "1e+06", "1e+06px", "1e-04x", "10000000dpi"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(vopplet::parse_size(text, error));
        EXPECT_NE(error.find("is not a size"), std::string::npos) << error;
    }
}

TEST(SizeLists, OneSizeKeepsThePlainNamesSeveralGetSuffixes)
{
    // A list as typed, and the suffix each of its sizes must carry, in the order given.
    struct Row {
        const char* text;
        Strings suffixes;
    };
    // Whether a size gets a suffix depends on the whole list: "2x" alone has none, but "1x,2x,3x"
    // gives "", "@2x" and "@3x". The order typed is kept, so " 3x , 1x " puts the plain name
    // second.
    const std::vector<Row> rows = {
        {"2x", {""}},
        {"w64", {""}},
        {"16,32,64", {"-16", "-32", "-64"}},
        {"1x,2x,3x", {"", "@2x", "@3x"}},
        {" 3x , 1x ", {"@3x", ""}},
        {"w64,h64,64,150dpi,1x", {"-w64", "-h64", "-64", "-150dpi", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const SizeList list = sizes(row.text);
        Strings suffixes;
        for (const vopplet::NamedSize& named : list)
            suffixes.push_back(named.suffix);
        EXPECT_EQ(suffixes, row.suffixes);
        std::string error;
        EXPECT_EQ(SizeList::parse(list.text(), error), list);
        EXPECT_EQ(SizeList::decode(list.encode()), list);
    }
    // A whole number converts to a scale, and a default list is the single size 1x. Callers that
    // pass only a number rely on both.
    EXPECT_EQ(SizeList(4), sizes("4x"));
    EXPECT_EQ(SizeList(), sizes("1x"));
}

TEST(SizeLists, EmptyItemsAndSizesGivenTwiceAreRefused)
{
    // Repeats are found by meaning and not by spelling: "16,16px" and "1x,2x,1X" each name one
    // size twice. A resolution is compared with a scale at 96 dpi to 1x, so 144dpi repeats 1.5x,
    // 192.0dpi repeats 2x and 0.0096dpi repeats 0.0001x. In "2x,w8,192.0dpi" the two are not
    // neighbours, so checking adjacent items would not be enough.
    for (const char* text : {"", " , ", "16,,32", "16,", ",16", "2x,2.0x", "16,16px", "1x,2x,1X", "16,bad", "1x,96dpi",
                             "96dpi,1x", "144dpi,1.5x", "2x,w8,192.0dpi", "0.0001x,0.0096dpi"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(SizeList::parse(text, error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // The result is dropped because only the message matters here.
    SizeList::parse("2x,32,2.0x", error);
    EXPECT_NE(error.find("2x"), std::string::npos) << error;
    EXPECT_NE(error.find("twice"), std::string::npos) << error;
    // The two spellings differ, so the message has to name both for the user to see which items
    // clash.
    SizeList::parse("1x,96dpi", error);
    EXPECT_NE(error.find("96dpi"), std::string::npos) << error;
    EXPECT_NE(error.find("1x"), std::string::npos) << error;
    // The same number in another kind is another size: a width of 96 is not 96 dpi, nor 1x.
    for (const char* text : {"1x,96", "96dpi,w96,h96,96px", "1x,97dpi", "2x,2dpi"})
        EXPECT_TRUE(SizeList::parse(text, error)) << text << ": " << error;
    // A list built in code has no error string to fill, so the constructor throws for the same
    // repeats, and for an empty list.
    EXPECT_THROW(SizeList(std::vector<Size>{Size::width(4), Size::width(4)}), std::invalid_argument);
    EXPECT_THROW(SizeList(std::vector<Size>{Size::scale(1), Size::dpi(96)}), std::invalid_argument);
    EXPECT_THROW(SizeList(std::vector<Size>{}), std::invalid_argument);
}

// ---- what a size comes to for a drawing -----------------------------------------------------------

struct ResolveCase {
    // One drawing and size with the expected result. In rows refused for both kinds of output the
    // factor and pixels are zeros that the test doesn't read.
    const char* label;
    DrawingSize drawing;
    Size size;
    double factor;
    int width, height;      // when made
    const char* png_refusal;  // its start, or null when the PNG is made
    const char* pdf_refusal;  // the same for the vector formats
};

// googletest finds this through the parameter's own namespace and prints the label in place of the
// struct's raw bytes. It therefore has to stay in the same namespace as the type.
void PrintTo(const ResolveCase& c, std::ostream* out)
{
    *out << c.label;
}

class ResolveSize : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveSize, PixelsFollowTheDrawingsProportionsUpToTheRenderersLimit)
{
    const ResolveCase& c = GetParam();
    // The same size is resolved once as a PNG and once as a vector format, because the two can
    // differ: a 1e-7 px drawing at scale 1 has no pixel to draw but still has a page.
    for (const bool for_png : {true, false}) {
        SCOPED_TRACE(for_png ? "PNG" : "PDF");
        const vopplet::ResolvedSize resolved = vopplet::resolve_size(c.size, c.drawing, for_png);
        const char* refusal = for_png ? c.png_refusal : c.pdf_refusal;
        // A refused size has no factor or pixels to compare, so the loop goes on to the other kind
        // of output.
        if (refusal) {
            EXPECT_TRUE(starts_with(resolved.refusal, refusal)) << resolved.refusal;
            continue;
        }
        EXPECT_EQ(resolved.refusal, "");
        // The factor may carry rounding error from a division such as 10 / 3, so it is compared
        // within a tolerance. The pixel counts below it must match exactly.
        EXPECT_NEAR(resolved.factor, c.factor, 1e-12);
        EXPECT_EQ(resolved.width, c.width);
        EXPECT_EQ(resolved.height, c.height);
    }
}

// Only the start of each refusal is compared in the table, since the rest depends on the row. The
// wording after it is checked in ResolveSizeText.
constexpr const char* too_large = "output of ";
constexpr const char* no_pixel = "the drawing is ";

// Sides round up: {10, 3} at w7 has factor 0.7, and 3 * 0.7 = 2.1 becomes 3. The named side stays
// exact: {3, 7} at w10 is 10 wide, not 11, and 7 * 10 / 3 = 23.3 becomes 24. The limit holds for
// the side not named too: {1, 2} at w20000 would be 40000 high. A side of 0.001 px is kept as one
// pixel, but one of 1e-7 px counts as nothing and is refused.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ResolveSize,
    ::testing::Values(
        ResolveCase{"scale 1", {6, 4}, 1, 1, 6, 4, nullptr, nullptr},
        ResolveCase{"scale 3", {6, 4}, 3, 3, 18, 12, nullptr, nullptr},
        ResolveCase{"a fraction of a pixel rounds up", {6, 4}, Size::scale(0.25), 0.25, 2, 1, nullptr, nullptr},
        ResolveCase{"96 dpi is scale 1", {6, 4}, Size::dpi(96), 1, 6, 4, nullptr, nullptr},
        ResolveCase{"192 dpi is scale 2", {6, 4}, Size::dpi(192), 2, 12, 8, nullptr, nullptr},
        ResolveCase{"a width", {6, 4}, Size::width(12), 2, 12, 8, nullptr, nullptr},
        ResolveCase{"a height", {6, 4}, Size::height(2), 0.5, 3, 2, nullptr, nullptr},
        ResolveCase{"the longer side across", {6, 4}, Size::longest(9), 1.5, 9, 6, nullptr, nullptr},
        ResolveCase{"the longer side upright", {4, 6}, Size::longest(9), 1.5, 6, 9, nullptr, nullptr},
        ResolveCase{"the longer side of a square", {5, 5}, Size::longest(10), 2, 10, 10, nullptr, nullptr},
        ResolveCase{"the other side rounds up", {10, 3}, Size::width(7), 0.7, 7, 3, nullptr, nullptr},
        ResolveCase{"a side the size names is exact", {3, 7}, Size::width(10), 10.0 / 3, 10, 24, nullptr, nullptr},
        ResolveCase{"a width at the limit", {100, 100}, Size::width(32767), 327.67, 32767, 32767, nullptr, nullptr},
        ResolveCase{"a width past the limit", {100, 100}, Size::width(32768), 0, 0, 0, too_large, too_large},
        ResolveCase{"the other side past the limit", {1, 2}, Size::width(20000), 0, 0, 0, too_large, too_large},
        ResolveCase{"a scale at the limit", {1, 1}, Size::scale(32767), 32767, 32767, 32767, nullptr, nullptr},
        ResolveCase{"a scale past the limit", {1, 1}, Size::scale(32768), 0, 0, 0, too_large, too_large},
        ResolveCase{"a resolution past the limit", {96, 1}, Size::dpi(32768), 0, 0, 0, too_large, too_large},
        ResolveCase{"the other side comes to nothing", {1e7, 1}, Size::width(1), 1e-7, 0, 0, no_pixel, no_pixel},
        ResolveCase{"a thin drawing keeps a pixel", {1000, 1}, Size::width(1), 0.001, 1, 1, nullptr, nullptr},
        // The vector formats' pages are not pixel-rounded; a scale keeps the page it always had.
        ResolveCase{"a scale of less than a pixel", {1e-7, 1e-7}, 1, 1, 0, 0, no_pixel, nullptr}));

TEST(ResolveSizeText, RefusalsNameThePixelsAndTheLimit)
{
    // The factor is 40000 / 4 = 10000, so the message gives the height as 2 * 10000 = 20000,
    // worked out even though the size is refused.
    const vopplet::ResolvedSize large = vopplet::resolve_size(Size::width(40000), {4, 2}, true);
    EXPECT_EQ(large.refusal, "output of 40000 x 20000 px is larger than the renderer's limit of 32767 px a side");
    // The height of 1 px is fine in itself. It is the width, 2 / 4e7 = 5e-8 px, that comes to
    // nothing, and the message names the size that was asked for.
    const vopplet::ResolvedSize small = vopplet::resolve_size(Size::height(1), {2, 4e7}, true);
    EXPECT_NE(small.refusal.find("h1"), std::string::npos) << small.refusal;
    EXPECT_NE(small.refusal.find("less than a pixel"), std::string::npos) << small.refusal;
}

// ---- names and the claim of names -----------------------------------------------------------------

TEST(SizedNames, TheSuffixGoesBeforeTheExtensionAndNotOnTheCopy)
{
    const fs::path svg = fs::path("art") / "logo.v2.svg";
    // Only the last extension is replaced, so the dot in "logo.v2" survives, and the source's
    // folder is dropped from the name.
    EXPECT_EQ(vopplet::output_name(Step::Png, svg, "@2x"), fs::path("logo.v2@2x.png"));
    EXPECT_EQ(vopplet::output_name(Step::Ai, svg, "-16"), fs::path("logo.v2-16.ai"));
    // The copy is the same at any size and is made once, so it ignores the suffix.
    EXPECT_EQ(vopplet::output_name(Step::Svg, svg, "-16"), fs::path("logo.v2.svg"));
    // The separator follows the platform passed in, so the Windows form can be checked on any
    // host.
    EXPECT_EQ(vopplet::relative_output(Step::Pdf, svg, "-w64", Platform::Windows), "PDF Format\\logo.v2-w64.pdf");
    // Every step but the copy is repeated once per size, with all sizes of one format before the
    // next format. With no sizes left, only the copy remains.
    EXPECT_EQ(vopplet::sized_steps({Step::Svg, Step::Png, Step::Eps}, 2),
              (std::vector<Step>{Step::Svg, Step::Png, Step::Png, Step::Eps, Step::Eps}));
    EXPECT_EQ(vopplet::sized_steps({Step::Svg, Step::Png}, 0), std::vector<Step>{Step::Svg});
}

// A run's files and sizes, with what each file may write. Files and sizes are given by index, and
// the order of the files decides who keeps a name.
struct SizedClaimCase {
    const char* name;
    Strings files;
    const char* sizes;
    Platform platform;
    // Per file: the sizes (by index) it is made at, and for each size refused the earlier file.
    std::vector<std::vector<std::size_t>> made;
    // Each pair is a size's index and then the index of the earlier file that holds the name.
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> refused;
};

void PrintTo(const SizedClaimCase& c, std::ostream* out)
{
    *out << c.name;
}

class SizedClaims : public ::testing::TestWithParam<SizedClaimCase> {};

TEST_P(SizedClaims, ALaterFileLosesOnlyTheSizesWhoseNamesAnEarlierOneMakes)
{
    const SizedClaimCase& c = GetParam();
    // The checks below rely on this order: the copy is output 0, the PNGs follow from 1, and the
    // PDFs come after them.
    const std::vector<Step> steps{Step::Svg, Step::Png, Step::Pdf};
    const SizeList list = sizes(c.sizes);
    std::vector<fs::path> files;
    for (const std::string& name : c.files)
        files.push_back(fs::path("art") / name);
    const std::vector<vopplet::OutputClaim> claims = vopplet::claim_outputs(files, steps, list, c.platform);
    // There is one claim per file in the order given, which lets claims, files and the case's rows
    // share the index i.
    ASSERT_EQ(claims.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(c.files[i]);
        const vopplet::OutputClaim& claim = claims[i];
        EXPECT_EQ(claim.sizes, c.made[i]);
        // A file that loses every size still keeps its copy: with nothing made, the expected steps
        // are the SVG alone.
        EXPECT_EQ(vopplet::steps_of(claim.worker_outputs), vopplet::sized_steps(steps, c.made[i].size()));
        ASSERT_EQ(claim.step_labels.size(), claim.worker_outputs.size());
        // Each output carries the run's size it is made at: the copy the first, the others those made.
        EXPECT_EQ(claim.worker_outputs[0].size, 0u);
        // Looks at the PNG outputs. The second condition keeps a list that came out too short from
        // being read past its end.
        for (std::size_t k = 0; k < c.made[i].size() && 1 + k < claim.worker_outputs.size(); ++k)
            EXPECT_EQ(claim.worker_outputs[1 + k].size, c.made[i][k]);
        // The labels go with the sizes made, in the order of the steps; none for the copy.
        EXPECT_EQ(claim.step_labels[0], "");
        // A label is the size's text, and only when the run has several sizes. A run of one size
        // leaves it empty.
        for (std::size_t k = 0; k < c.made[i].size(); ++k)
            EXPECT_EQ(claim.step_labels[1 + k], list.size() > 1 ? list[c.made[i][k]].size.text() : "");
        // Each size lost is refused twice, once for the PNG and once for the PDF.
        ASSERT_EQ(claim.refused.size(), 2 * c.refused[i].size());
        for (std::size_t r = 0; r < claim.refused.size(); ++r) {
            const vopplet::StepOutcome& outcome = claim.refused[r];
            // The refusals list all PNGs first and then all PDFs, so the remainder walks the same
            // pairs twice. With two sizes lost, r = 2 is the first pair again, now for the PDF.
            // The divisor is not zero, because the loop is entered only when there are refusals.
            const auto [k, earlier] = c.refused[i][r % c.refused[i].size()];
            EXPECT_EQ(outcome.step, r < c.refused[i].size() ? Step::Png : Step::Pdf);
            EXPECT_FALSE(outcome.ok);
            const std::string label = list.size() > 1 ? list[k].size.text() + ": " : "";
            // The message names the lost output with its folder and the platform's separator, and
            // the earlier file by its own name, so a user can tell which two drawings clash.
            EXPECT_EQ(outcome.detail, label + "not written: '" +
                                          vopplet::relative_output(outcome.step, files[i], list[k].suffix, c.platform) +
                                          "' is already the output of '" + c.files[earlier] + "' in this run");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SizedClaims,
    ::testing::Values(
        SizedClaimCase{"the web convention's 1x and 2x", {"a.svg", "a@2x.svg"}, "1x,2x", Platform::Linux,
                       {{0, 1}, {1}}, {{}, {{0, 0}}}},
        SizedClaimCase{"whichever comes first keeps the name", {"a@2x.svg", "a.svg"}, "1x,2x", Platform::Linux,
                       {{0, 1}, {0}}, {{}, {{1, 0}}}},
        SizedClaimCase{"names equal on Windows only", {"A.svg", "a@2x.svg"}, "1x,2x", Platform::Windows,
                       {{0, 1}, {1}}, {{}, {{0, 0}}}},
        SizedClaimCase{"names that differ in case on Linux", {"A.svg", "a@2x.svg"}, "1x,2x", Platform::Linux,
                       {{0, 1}, {0, 1}}, {{}, {}}},
        SizedClaimCase{"pixel sizes", {"a.svg", "a-16.svg", "a.svgz.svg"}, "1x,16", Platform::Linux,
                       {{0, 1}, {1}, {0, 1}}, {{}, {{0, 0}}, {}}},
        SizedClaimCase{"equal stems lose every size", {".svg", "x.svg", ".svg.svg"}, "w8,h8", Platform::Linux,
                       {{0, 1}, {0, 1}, {}}, {{}, {}, {{0, 0}, {1, 0}}}},
        SizedClaimCase{"one size: the names of today", {".svg", "a@2x.svg", ".svg.svg"}, "2x", Platform::Linux,
                       {{0}, {0}, {}}, {{}, {}, {{0, 0}}}}));

// ---- rendering at a size ------------------------------------------------------------------------

TEST(RenderAtSize, PngPixelsAndPdfPagesFollowTheSize)
{
    TempDir dir;
    write_file(dir / "in.svg", red_square_svg(6, 4));
    const vopplet::Drawing drawing(dir / "in.svg");
    struct Row {
        Size size;
        int width, height;
    };
    // Every row gives whole pixels on the 6 x 4 drawing, so rounding plays no part and the page's
    // factor can be taken from the pixel width.
    for (const Row& row : {Row{Size::width(12), 12, 8}, Row{Size::height(2), 3, 2}, Row{Size::longest(30), 30, 20},
                           Row{Size::dpi(48), 3, 2}, Row{Size::scale(1.5), 9, 6}}) {
        SCOPED_TRACE(row.size.text());
        drawing.write_png(dir / "out.png", row.size);
        const testsupport::Image png = read_png(dir / "out.png");
        EXPECT_EQ(png.width, row.width);
        EXPECT_EQ(png.height, row.height);
        // The red square fills the top-left quarter at any size.
        EXPECT_EQ(png.pixel(0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
        // The far corner lies outside the square and must stay transparent, which an image scaled
        // beyond its canvas would not show.
        EXPECT_EQ(png.pixel(row.width - 1, row.height - 1)[3], 0);
        drawing.write_pdf(dir / "out.pdf", row.size);
        const testsupport::PageSize page = testsupport::pdf_page_size(dir / "out.pdf");
        const double factor = row.width / 6.0;
        // A page is measured in points, 72 to the inch against 96 px, hence 0.75. At w12 the
        // factor is 2 and the page is 9 x 6 points.
        EXPECT_NEAR(page.width, 6 * factor * 0.75, 0.01);
        EXPECT_NEAR(page.height, 4 * factor * 0.75, 0.01);
    }
    // A size refused writes nothing and leaves no temporary file.
    fs::remove(dir / "out.png");
    // The outputs of the rows above are removed first, so whatever is found below can only come
    // from the refused writes.
    fs::remove(dir / "out.pdf");
    EXPECT_THROW(drawing.write_png(dir / "out.png", Size::width(40000)), vopplet::RenderError);
    EXPECT_THROW(drawing.write_pdf(dir / "out.pdf", Size::width(40000)), vopplet::RenderError);
    EXPECT_EQ(entry_names(dir.path()), Strings{"in.svg"});
}

// ---- the per-file export at several sizes -------------------------------------------------------

class SizedExport : public InkscapeEnvTest {
protected:
    void SetUp() override
    {
        InkscapeEnvTest::SetUp();
        use_no_inkscape();
    }
    // Worked out from the temporary folder, which is new for each test because googletest builds a
    // fresh fixture object every time.
    fs::path out() const { return dir.path() / "converted"; }
    TempDir dir;
};

TEST_F(SizedExport, EverySizeOfEachFormatInOrderAndOnlyTheRefusedOneFails)
{
    const fs::path svg = dir / "logo.svg";
    write_file(svg, red_square_svg(6, 4));
    const Strings lines = export_lines(svg, out(), FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf}, sizes("1x,w12,w40000"));
    // w40000 on a 6 x 4 drawing has a height of 40000 * 4 / 6 = 26666.7, rounded up to 26667.
    const std::string too_large = "output of 40000 x 26667 px is larger than the renderer's limit of 32767 px a side";
    // The refused size reports in its own place and the run goes on: the PDFs after the failed PNG
    // are still made. The copy comes first and appears once.
    EXPECT_EQ(lines, (Strings{host_separators("\u2713 SVG  -> SVG Format/logo.svg"),
                              host_separators("\u2713 PNG  -> PNG Format/logo.png"),
                              host_separators("\u2713 PNG  -> PNG Format/logo-w12.png"),
                              "\u2717 PNG  : " + too_large,
                              host_separators("\u2713 PDF  -> PDF Format/logo.pdf"),
                              host_separators("\u2713 PDF  -> PDF Format/logo-w12.pdf"),
                              "\u2717 PDF  : " + too_large}));
    // The names are in sorted order, where '-' comes before '.'.
    EXPECT_EQ(entry_names(out() / "PNG Format"), (Strings{"logo-w12.png", "logo.png"}));
    EXPECT_EQ(entry_names(out() / "PDF Format"), (Strings{"logo-w12.pdf", "logo.pdf"}));
    EXPECT_EQ(read_png(out() / "PNG Format" / "logo-w12.png").width, 12);
    EXPECT_EQ(read_png(out() / "PNG Format" / "logo.png").width, 6);
}

// Not in the fixture, whose search path would not find pdfinfo.
TEST(ExportAtSizes, TheDrawingIsReadOnceForAllItsSizes)
{
    // After the first PNG the input is replaced by a drawing of other proportions: outputs made
    // from one parse all keep the first drawing's.
    TempDir dir;
    const auto out = [&dir] { return dir.path() / "converted"; };
    const fs::path svg = dir / "logo.svg";
    write_file(svg, red_square_svg(6, 4));
    Strings lines;
    vopplet::export_file(svg, out(), {FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf}, sizes("w12,w24,w36")},
                         [&](const vopplet::StepOutcome& outcome) {
                             // The callback runs between one output and the next, which is what
                             // makes it possible to swap the input partway through the export.
                             lines.push_back(vopplet::status_line(outcome));
                             if (outcome.step == Step::Png)
                                 write_file(svg, red_square_svg(4, 8));
                         });
    // One copy, three PNGs and three PDFs.
    ASSERT_EQ(lines.size(), 7u);
    for (const char* name : {"logo-w12.png", "logo-w24.png", "logo-w36.png"}) {
        const testsupport::Image png = read_png(out() / "PNG Format" / name);
        // Multiplying across checks the 3 to 2 proportion without division: w12 is 12 x 8, and 8 *
        // 3 = 12 * 2. Had the replacement been read, w24 would be 24 x 48 and fail.
        EXPECT_EQ(png.height * 3, png.width * 2) << name;
    }
    // The last PDF is made after every replacement of the input, so it shows that the vector
    // formats use the first parse as well.
    const testsupport::PageSize page = testsupport::pdf_page_size(out() / "PDF Format" / "logo-w36.pdf");
    EXPECT_NEAR(page.height * 3, page.width * 2, 0.01);
}

TEST_F(SizedExport, InkscapesResolutionFollowsEachSize)
{
    // Replaces the fixture's choice of no Inkscape, which would leave no calls to look at.
    use_stand_in("write");
    const fs::path svg = dir / "logo.svg";
    write_file(svg, red_square_svg(6, 4));
    const Strings lines =
        export_lines(svg, out(), FormatFlags{vopplet::Step::Eps, vopplet::Step::Ai}, sizes("1x,w9,150dpi,h1000000"));
    EXPECT_EQ(entry_names(out() / "EPS Format"), (Strings{"logo-150dpi.eps", "logo-w9.eps", "logo.eps"}));
    EXPECT_EQ(entry_names(out() / "AI Format"), (Strings{"logo-150dpi.ai", "logo-w9.ai", "logo.ai"}));
    // The size past the limit fails each of its outputs before Inkscape is started for it.
    ASSERT_EQ(lines.size(), 9u);
    // After the copy each format has four lines, so 4 and 8 are the last EPS and the last AI, both
    // at h1000000.
    EXPECT_TRUE(starts_with(lines[4], "\u2717 EPS  : output of ")) << lines[4];
    EXPECT_TRUE(starts_with(lines[8], "\u2717 AI   : output of ")) << lines[8];

    // Collects the value that follows each --export-dpi, in the order of the calls. A call without
    // the option adds nothing, and the refused size has no call at all, so two values per format
    // remain: 1.5 * 96 = 144 for w9, and 150 as given.
    Strings dpis;
    for (const Strings& call : recorded_calls())
        for (std::size_t i = 0; i + 1 < call.size(); ++i)
            if (call[i] == "--export-dpi")
                dpis.push_back(call[i + 1]);
    // Scale 1 passes none, as it always did; w9 on a 6 px wide drawing is 1.5 times 96.
    EXPECT_EQ(dpis, (Strings{"144", "150", "144", "150"}));
}

TEST_F(SizedExport, RealInkscapeWritesAnEpsForEachSize)
{
    SKIP_WITHOUT_REAL_INKSCAPE();
    const fs::path svg = dir / "logo.svg";
    write_file(svg, red_square_svg(6, 4));
    // Passed below by address, so it has to outlive the call to export_file.
    vopplet::InkscapeExporter inkscape(vopplet::find_inkscape(), true);
    Strings lines;
    vopplet::export_file(svg, out(), {FormatFlags{vopplet::Step::Eps}, sizes("1x,w12")},
                         [&](const vopplet::StepOutcome& outcome) { lines.push_back(vopplet::status_line(outcome)); },
                         &inkscape);
    EXPECT_EQ(lines, (Strings{host_separators("\u2713 SVG  -> SVG Format/logo.svg"),
                              host_separators("\u2713 EPS  -> EPS Format/logo.eps"),
                              host_separators("\u2713 EPS  -> EPS Format/logo-w12.eps")}));
    // A file with the right name could still be cut short, so the end of each EPS is checked too.
    for (const char* name : {"logo.eps", "logo-w12.eps"})
        EXPECT_TRUE(vopplet::ends_with_eof_trailer(out() / "EPS Format" / name)) << name;
}

}  // namespace
