// SPDX-License-Identifier: MIT
// What the renderer leaves out: every row of the table recognised in a minimal drawing that uses
// it and not in ordinary drawings close to it, compressed drawings, the rule for a page of the
// drawing's own, the list a note names; and the scaling of a PDF's page that a PDF made by Inkscape
// in the renderer's place gets at scales above 1, checked on cairo's own PDF through poppler.
#include "fsutil.h"
#include "pdfpage.h"
#include "render.h"
#include "testsupport.h"
#include "undrawn.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
using Omissions = std::vector<std::string_view>;

namespace {

// Wraps body in a complete SVG that already defines the filter #f and the path #c and binds both
// namespaces, so a row needs only its own elements. The definitions are in ordinary rows too, so a
// scan that reacted to a mere filter definition would fail there. root replaces the attributes of
// the svg element, for the tests of the page.
std::string drawing(const std::string& body, const std::string& root = "width='200' height='100'")
{
    return "<?xml version='1.0'?>\n<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' " +
           root + "><defs><filter id='f'><feGaussianBlur stdDeviation='2'/></filter>"
                  "<path id='c' d='M 10 80 Q 100 0 190 80'/></defs>" + body + "</svg>";
}

std::string gzipped(const std::string& text)
{
    // The level -1 asks for zlib's default compression.
    GObject* compressor = G_OBJECT(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1));
    // The converter is called once, so the buffer must hold the whole result. The extra 1024 bytes
    // leave room for gzip's header and trailer and for a short text that does not shrink.
    std::string out(text.size() + 1024, '\0');
    gsize read = 0, written = 0;
    g_converter_convert(G_CONVERTER(compressor), text.data(), text.size(), out.data(), out.size(),
                        G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
    g_object_unref(compressor);
    // Cut to what was written; the zero bytes left over would otherwise follow the compressed
    // data.
    out.resize(written);
    return out;
}

struct FeatureCase {
    // Also becomes the test's name in GoogleTest, so it must be unique and consist of letters,
    // digits and underscores.
    const char* name;
    std::string_view part;  // the table's text for it; empty: an ordinary drawing, which uses none
    std::string svg;
};
// Makes GoogleTest print the row's name in a failure instead of the bytes of the struct.
void PrintTo(const FeatureCase& row, std::ostream* out) { *out << row.name; }

// Rows that use a part stand beside near misses. A filtered clone needs two things at once: a
// transform on the element referred to, and a filter on the use itself. The ordinary rows take
// away one at a time: no transform on the original, filter:none, no filter, or the filter on a
// group around the clone. "Both" must remain the last row, because the test of the table takes it
// with back().
const std::vector<FeatureCase> part_cases = {
    {"TextOnAPath", "text on a path", drawing("<text font-size='20'><textPath xlink:href='#c'>Curved</textPath></text>")},
    {"TextOnAPathPrefixed", "text on a path",
     "<svg:svg xmlns:svg='http://www.w3.org/2000/svg' width='10' height='10'><svg:text><svg:textPath href='#c'>x"
     "</svg:textPath></svg:text></svg:svg>"},
    {"PlainText", "", drawing("<text x='10' y='50'>a textPath in words</text>")},
    {"TextOnAPathInAComment", "", drawing("<!-- <text><textPath href='#c'>x</textPath></text> --><text>x</text>")},
    {"TextOnAPathInCdata", "", drawing("<style><![CDATA[ textPath { fill: red } ]]></style><text>x</text>")},
    {"FilteredCloneOfTransformed", "filtered clones",
     drawing("<rect id='p' x='-80' y='-80' width='60' height='60' transform='translate(100,100)'/>"
             "<use xlink:href='#p' transform='translate(100,0)' style='filter:url(#f)'/>")},
    {"FilteredCloneByAttributeOfTransformedGroup", "filtered clones",
     drawing("<g transform = \"translate(100,100)\"\n   id=\"p\"><rect x='-80' y='-80' width='60' height='60'/></g>"
             "<use href='#p' filter='url(#f)'/>")},
    {"FilteredCloneOfUntransformed", "",
     drawing("<rect id='p' x='20' y='20' width='60' height='60'/>"
             "<use xlink:href='#p' transform='translate(100,0)' style='filter:url(#f)'/>")},
    {"FilterNoneOnCloneOfTransformed", "",
     drawing("<rect id='p' width='6' height='6' transform='translate(1,1)'/><use xlink:href='#p' style='filter:none'/>")},
    {"UnfilteredCloneOfTransformed", "",
     drawing("<rect id='p' width='6' height='6' transform='translate(1,1)'/><use xlink:href='#p' style='fill:red'/>")},
    {"FilterAroundTheClone", "",
     drawing("<rect id='p' width='6' height='6' transform='translate(1,1)'/>"
             "<g style='filter:url(#f)'><use xlink:href='#p' transform='translate(10,0)'/></g>")},
    {"MeshGradient", "mesh gradients",
     drawing("<defs><meshgradient id='m' x='10' y='10'><meshrow><meshpatch><stop path='c 80,0 80,0 80,0' "
             "stop-color='red'/></meshpatch></meshrow></meshgradient></defs><rect width='9' height='9' fill='url(#m)'/>")},
    {"MeshGradientOlderName", "mesh gradients", drawing("<defs><meshGradient id='m'/></defs>")},
    {"LinearGradientNamedMesh", "", drawing("<defs><linearGradient id='mesh'/></defs><rect fill='url(#mesh)'/>")},
    {"Both", "text on a path",  // the second part is checked through the list below
     drawing("<text><textPath href='#c'>x</textPath></text><rect id='p' width='6' height='6' transform='scale(2)'/>"
             "<use href='#p' style='opacity:0.5;filter:url(#f)'/>")},
};

class UndrawnFeatureRow : public testing::TestWithParam<FeatureCase> {};

TEST_P(UndrawnFeatureRow, IsRecognisedWhereUsedAndNowhereElseAlsoCompressed)
{
    const FeatureCase& row = GetParam();
    // Each drawing is scanned as text and again gzip-compressed, and the same answer is expected,
    // so the scan has to unpack by itself.
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "gzip-compressed" : "plain");
        const std::string bytes = compressed ? gzipped(row.svg) : row.svg;
        const vopplet::UndrawnScan scan = vopplet::scan_for_undrawn(bytes);
        if (row.part.empty()) {
            EXPECT_EQ(scan.parts, Omissions{});
        } else {
            // Asserted first, because front() on an empty list is undefined. Only the first part
            // is compared, which lets the row "Both" pass here with two.
            ASSERT_FALSE(scan.parts.empty());
            EXPECT_EQ(scan.parts.front(), row.part);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drawings, UndrawnFeatureRow, testing::ValuesIn(part_cases),
                         [](const testing::TestParamInfo<FeatureCase>& info) { return std::string(info.param.name); });

TEST(UndrawnTable, EveryRowHasADrawingThatUsesItAndDrawingsUsingBothListBothInOrder)
{
    // Goes through the table itself, so a feature added there without a drawing in part_cases, or
    // without a hint, fails here.
    for (const vopplet::UndrawnFeature& feature : vopplet::undrawn_features()) {
        SCOPED_TRACE(std::string(feature.text));
        EXPECT_TRUE(std::any_of(part_cases.begin(), part_cases.end(),
                                [&](const FeatureCase& row) { return row.part == feature.text; }));
        EXPECT_FALSE(feature.hint.empty());
    }
    // The clone and the text path are reported in the table's order, as undrawn_list joins them in
    // the order given.
    EXPECT_EQ(vopplet::scan_for_undrawn(part_cases.back().svg).parts, (Omissions{"text on a path", "filtered clones"}));
    EXPECT_EQ(vopplet::undrawn_list({}), "");
    EXPECT_EQ(vopplet::undrawn_list({"text on a path"}), "text on a path");
    EXPECT_EQ(vopplet::undrawn_list({"a", "b"}), "a and b");
    // Commas between the earlier names and "and" before the last, with no comma in front of it.
    EXPECT_EQ(vopplet::undrawn_list({"a", "b", "c"}), "a, b and c");
}

TEST(UndrawnScan, MalformedOrOtherDataIsLeftToTheRenderer)
{
    // In turn: nothing at all, gzip's two leading bytes without a valid stream behind them, a
    // textPath tag that is never closed, and the telling words without any markup. Each must give
    // an empty list and no exception.
    for (const std::string& bytes : {std::string(), std::string("\x1f\x8b not gzip at all"),
                                     std::string("<svg><text><textPath href='#c' unterminated"),
                                     std::string("textPath filter use")}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(vopplet::scan_for_undrawn(bytes).parts, Omissions{});
    }
}

TEST(UndrawnScan, OwnPageIsAbsoluteWidthAndHeightOrAViewBoxAlone)
{
    // Uses one part, so that the scan has something to report; the list must be the same whatever
    // the root element says about the page.
    const std::string body = "<text><textPath href='#c'>x</textPath></text>";
    struct Row {
        std::string root;
        bool own;
    };
    // Spaces around "210mm" do no harm. A viewBox counts only when width and height are both
    // absent: with percentages, or with a width alone, the page is not the drawing's own even
    // though a viewBox is there.
    for (const Row& row : std::vector<Row>{{"width='200' height='100'", true},
                                           {"width=' 210mm ' height='297mm' viewBox='0 0 210 297'", true},
                                           {"viewBox='0 0 20 10'", true},
                                           {"", false},
                                           {"width='100%' height='100%' viewBox='0 0 20 10'", false},
                                           {"width='20' viewBox='0 0 20 10'", false}}) {
        SCOPED_TRACE(row.root);
        const vopplet::UndrawnScan scan = vopplet::scan_for_undrawn(drawing(body, row.root));
        ASSERT_EQ(scan.parts.size(), 1u);
        EXPECT_EQ(scan.own_page, row.own);
    }
}

TEST(StartTags, SkipEverythingButStartTagsKeepAttributesAsWrittenAndStopWhenTold)
{
    std::vector<vopplet::MarkupTag> tags;
    // Tags are hidden where a plain search would find them: a use in an entity, a rect in a
    // comment, a g in CDATA. The '>' inside the value of "a" must not end the svg tag early.
    vopplet::for_each_start_tag("<?xml version='1.0'?><!DOCTYPE svg [ <!ENTITY e '<use>'> ]><!-- <rect/> -->"
                                "<svg a = \"1>2\" b='x'><![CDATA[<g>]]><ns:use xlink:href='#p'/><rect/></svg>",
                                [&](const vopplet::MarkupTag& tag) {
                                    tags.push_back(tag);
                                    // True after the first tag, as 1 < 2, and false after the
                                    // second, so the rect that follows is not reported.
                                    return tags.size() < 2;  // the walk stops when told
                                });
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "svg");
    EXPECT_EQ(tags[0].attribute("a"), "1>2");
    EXPECT_EQ(tags[0].attribute("b"), "x");
    EXPECT_EQ(tags[1].name, "ns:use");
    // An attribute is found by its name without the prefix, so xlink:href answers to "href", while
    // the tag's own name keeps its "ns:".
    EXPECT_EQ(tags[1].attribute("href"), "#p");
    // An absent attribute reads as empty text, so a caller cannot tell it from one written with an
    // empty value.
    EXPECT_EQ(tags[1].attribute("missing"), "");
}

// ---- the PDF page, on cairo's own PDF as the renderer writes it ----

class PdfPage : public testing::Test {
protected:
    // A 40 x 20 px drawing: a square filled with a gradient from red to blue across it, at 10..30 px.
    fs::path cairo_pdf()
    {
        // Made anew in the test's own folder, through the same Drawing class that writes the PDFs
        // of an export.
        const fs::path svg = dir / "gradient.svg";
        write_file(svg, "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'><defs>"
                        "<linearGradient id='g' x1='0' x2='1'><stop offset='0' stop-color='#f00'/>"
                        "<stop offset='1' stop-color='#00f'/></linearGradient></defs>"
                        "<rect x='10' y='0' width='20' height='20' fill='url(#g)'/></svg>");
        const fs::path pdf = dir / "gradient.pdf";
        vopplet::Drawing(svg).write_pdf(pdf, 1);
        return pdf;
    }

    // The page at 72 dpi, one pixel per point.
    testsupport::Image rendered(const fs::path& pdf)
    {
        // With -singlefile pdftoppm adds only ".png" to the name it is given, without a page
        // number, hence page.png below.
        const testsupport::CommandResult result = testsupport::run_command(
            "pdftoppm -r 72 -png -singlefile " + testsupport::shell_quote(pdf) + " " +
            testsupport::shell_quote(dir / "page"));
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns an image.
        EXPECT_EQ(result.status, 0);
        return testsupport::read_png(dir / "page.png");
    }

    TempDir dir;
};

TEST_F(PdfPage, SizeIsThePagesAndScalingMakesPageAndEverythingOnItLarger)
{
    const fs::path original = cairo_pdf();
    const std::string bytes = read_file(original);
    const std::optional<vopplet::PdfPageSize> size = vopplet::pdf_page_size(bytes);
    ASSERT_TRUE(size);
    // At 96 px to the inch and 72 pt to the inch a pixel is 0.75 pt: 40 px give 30 pt and 20 px
    // give 15 pt.
    EXPECT_DOUBLE_EQ(size->width, 30);
    EXPECT_DOUBLE_EQ(size->height, 15);

    const std::optional<std::string> update = vopplet::pdf_scaling_update(bytes, 3);
    ASSERT_TRUE(update);
    const fs::path scaled = dir / "scaled.pdf";
    // The update is a piece to append, not a whole file: the original bytes stay as they are in
    // front of it.
    write_file(scaled, bytes + *update);
    const std::optional<vopplet::PdfPageSize> scaled_size = vopplet::pdf_page_size(bytes + *update);
    EXPECT_FALSE(scaled_size) << "an updated file is no longer of the simple shape";
    // The size is read through poppler, because pdf_page_size takes only the simple shape and has
    // just declined this file.
    const testsupport::PageSize poppler = testsupport::pdf_page_size(scaled);
    EXPECT_NEAR(poppler.width, 90, 0.01);
    EXPECT_NEAR(poppler.height, 45, 0.01);

    // The square spans 22.5..67.5 pt across; the gradient, painted through a pattern, follows it:
    // red at its left end, blue at its right, nothing outside.
    const testsupport::Image page = rendered(scaled);
    // Asserted, so that the pixels read below are certain to lie within the image.
    ASSERT_EQ(page.width, 90);
    ASSERT_EQ(page.height, 45);
    // Row 22 is the middle of 45. The centre of pixel 26 lies 4 pt into the 45 pt wide square,
    // about 9 percent of the way, so red is near 232 and blue near 23; pixel 64 lies about 93
    // percent of the way. A gradient left at its old place, 7.5 to 22.5 pt, would already be blue
    // at pixel 26.
    const auto left = page.pixel(26, 22), right = page.pixel(64, 22), outside = page.pixel(10, 22);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_GT(right[2], 200);
    EXPECT_LT(right[0], 60);
    // Red and blue both at full strength rule out either end of the gradient: this is the white
    // page.
    EXPECT_EQ(outside[0], 255);
    EXPECT_EQ(outside[2], 255);
}

TEST_F(PdfPage, AnythingButASimpleOnePagePdfIsNotTaken)
{
    const std::string bytes = read_file(cairo_pdf());
    const std::string updated = bytes + *vopplet::pdf_scaling_update(bytes, 2);
    // An empty file, a text with no PDF structure, a PDF cut in half, and one already updated. The
    // last means that a scaling cannot be put on top of another.
    for (const std::string& pdf : {std::string(), std::string("stand-in pdf\n%%EOF\n"), bytes.substr(0, bytes.size() / 2),
                                   updated}) {
        EXPECT_FALSE(vopplet::pdf_scaling_update(pdf, 2));
    }
    // The offset after startxref points far beyond the end of these few bytes; the answer must be
    // no size, not a read outside the data.
    EXPECT_FALSE(vopplet::pdf_page_size("%PDF-1.5\nstartxref\n999999\n%%EOF\n"));
}

}  // namespace
