// SPDX-License-Identifier: MIT
// The check that keeps drawings naming files outside their folder away from Inkscape: one table of
// references, each written into a drawing in a folder that has a secret beside it, a link leading
// to it, a subfolder and other drawings to <use>. Every refused row must also get past the byte
// pre-check, or the parse that finds it would be skipped.

#include "references.h"

#include "testsupport.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using testsupport::write_file;

namespace {

// Ends with an opening quote on purpose: a test adds the reference and the closing quote, then
// compares the whole message. A change of wording in the refusal must be made here too.
constexpr std::string_view outside_text = "refers to a file outside the drawing's folder, which is not read: '";

// What a row expects of the check. Allowed means no refusal at all, and Outside fixes the whole
// message. External, Unreadable and NotAFile fix only parts of it, so their wording may vary
// around those parts.
enum class Verdict { Allowed, Outside, External, Unreadable, NotAFile };

// One row of the table, filled in by position, so the order of the fields matters. The two last
// have defaults, which lets a row stop after its verdict.
struct ReferenceCase {
    const char* name;
    std::string body;        // inside <svg>; {secret} is the secret's absolute path
    Verdict verdict;
    // A NotAFile row uses this as well, but there it is compared as written, without {secret}
    // being filled in.
    std::string named = {};  // what an Outside line names; {secret} as above
    std::string prolog = {};  // before <svg>
};
// GoogleTest finds this through the type's namespace and prints the row's name when a case fails,
// in place of the raw bytes of the struct.
void PrintTo(const ReferenceCase& row, std::ostream* out) { *out << row.name; }

// Fills in every {secret}, whose length is the 8 below. The search starts from the beginning after
// each replacement, so the secret's own path must not contain the placeholder, or the loop would
// not end.
std::string replaced(std::string text, const std::string& secret)
{
    for (std::size_t at; (at = text.find("{secret}")) != std::string::npos;)
        text.replace(at, 8, secret);
    return text;
}

// Puts a body into a complete drawing. The root declares the xlink and sodipodi prefixes, so a
// body may use them without declaring them, and the prolog goes in front with nothing before it,
// because an XML declaration has to be the very first thing in a document.
std::string drawing(const std::string& prolog, const std::string& body)
{
    return prolog + "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                    "xmlns:sodipodi='http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd' width='8' height='8'>" +
           body + "</svg>";
}

// root/secret.png beside the folder root/art, which holds the drawing, inside.png, sub/deep.png,
// link.png -> ../secret.png (inside.png starts as a PNG does, NUL bytes included), clean.svg and
// leaky.svg (which names ../secret.png), two style sheets and, where the system has them, the FIFO
// pipe.png.
class ArtFolder : public testing::Test {
protected:
    // GoogleTest runs this before each test, so each row gets a folder of its own and nothing
    // written for one row is seen by another.
    void SetUp() override
    {
        // Makes art and art/sub in one call, and has to come before the writes into them.
        fs::create_directories(art() / "sub");
        write_file(secret(), "secret");
        // The length is given because the bytes contain NULs: built from the literal alone, the
        // string would stop at the first of them, after 8 bytes of the 16.
        write_file(art() / "inside.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        write_file(art() / "sub" / "deep.png", "deep");
        // Windows lets only some users make links (and Wine none): the one case that needs it says so.
        std::error_code no_links;
        // The target is relative to the folder the link is in, so from art it leads to
        // root/secret.png. The overload with an error code reports a failure in no_links and does
        // not throw, which would fail every test of the fixture.
        fs::create_symlink("../secret.png", art() / "link.png", no_links);
        links_ = !no_links;
        write_file(art() / "clean.svg", drawing("", "<rect id='a' width='4' height='4'/>"));
        // Its element has the id that <use> and paint rows ask for with leaky.svg#a. Such a row is
        // refused for what this file names, so the message it expects has ../secret.png and not
        // leaky.svg.
        write_file(art() / "leaky.svg", drawing("", "<image id='a' width='4' height='4' xlink:href='../secret.png'/>"));
        write_file(art() / "clean.css", "rect { fill: url(#g) }");
        write_file(art() / "leaky.css", "rect { fill: url(\"../secret.png\") }");
#ifndef _WIN32
        // mkfifo returns 0 when it has made the pipe. Where this is not compiled, or the call
        // fails, fifos_ stays false and the cases with pipe.png are left out.
        fifos_ = mkfifo((art() / "pipe.png").c_str(), 0644) == 0;
#endif
    }
    fs::path art() const { return root_.path() / "art"; }
    // A sibling of art, so a reference that ends here has left the drawing's folder, however it is
    // written.
    fs::path secret() const { return root_.path() / "secret.png"; }

    testsupport::TempDir root_;
    bool links_ = false;
    bool fifos_ = false;
};

// ArtFolder is already a testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class References : public ArtFolder, public testing::WithParamInterface<ReferenceCase> {};

// Writes the row's drawing, asks for a refusal and compares it with the verdict. A refused row
// then goes through two more checks: that the pre-check would let it reach the parse, and that the
// answer is the same when the bytes are handed over.
TEST_P(References, AreAllowedOrRefusedNamingTheReference)
{
    const ReferenceCase& row = GetParam();
    if (!links_ && row.body.find("link.png") != std::string::npos)
        GTEST_SKIP() << "this system does not let the test make a symbolic link";
    if (!fifos_ && row.body.find("pipe.png") != std::string::npos)
        GTEST_SKIP() << "this system has no FIFOs";
    // generic_string gives forward slashes on Windows too, the form a reference in a drawing has.
    // The prolog needs the replacement as well, since entity and attribute declarations there name
    // the secret.
    const std::string bytes = drawing(replaced(row.prolog, secret().generic_string()), replaced(row.body, secret().generic_string()));
    const fs::path svg = art() / "drawing.svg";
    write_file(svg, bytes);

    const std::optional<std::string> refusal = vopplet::inkscape_refusal(svg);

    switch (row.verdict) {
    case Verdict::Allowed:
        // Returns where the other verdicts break: an allowed drawing may rightly be skipped by the
        // pre-check, so the checks after the switch do not apply to it.
        EXPECT_EQ(refusal, std::nullopt);
        return;
    case Verdict::Outside:
        // The reference is expected as the XML parser hands it over: &#46;&#x2E;/secret&#x2e;png
        // is named as ../secret.png, while %2e%2e/secret.png keeps its percent signs, which are no
        // business of XML.
        EXPECT_EQ(refusal, std::string(outside_text) + replaced(row.named, secret().generic_string()) + "'");
        break;
    case Verdict::External:
        // Has to be an ASSERT, here and in the cases below: it leaves the test when there is no
        // refusal, before the next line dereferences the optional.
        ASSERT_TRUE(refusal);
        EXPECT_TRUE(refusal->starts_with("declares an external entity")) << *refusal;
        EXPECT_NE(refusal->find(secret().generic_string()), std::string::npos) << *refusal;
        break;
    case Verdict::Unreadable:
        ASSERT_TRUE(refusal);
        EXPECT_TRUE(refusal->starts_with("could not be checked for references to files outside its folder"))
            << *refusal;
        break;
    case Verdict::NotAFile:
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find("not a regular file"), std::string::npos) << *refusal;
        // The quotes are part of what is looked for, so that a short name such as sub cannot match
        // inside some other word of the message.
        EXPECT_NE(refusal->find("'" + row.named + "'"), std::string::npos) << *refusal;
        break;
    }
    EXPECT_TRUE(vopplet::may_refer_to_files(bytes)) << "the pre-check would skip this drawing";
    // The path is still passed with the bytes, since relative references are judged from the
    // drawing's folder.
    EXPECT_EQ(vopplet::inkscape_refusal(svg, bytes), refusal) << "given bytes or read from disk, the same answer";
}

// Lets a row use the same piece many times: the sprite sheet row has 100 <use> elements of one
// file, which must not add up to a refusal.
std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The two halves of an image element, cut inside the xlink:href value. A row puts its reference
// between them, or closes the quote itself to go on differently: SodipodiAbsref adds a second
// attribute, and NotWellFormed never closes the element.
const std::string image = "<image width='4' height='4' xlink:href='";
const std::string end = "'/>";

// Each row's name becomes part of its test's name, so it must be unique and made of letters,
// digits and underscores. ClimbingOutOfAMissingFolder is judged by its path alone:
// art/nope/../../secret.png goes back to art, then to root, and ends at root/secret.png although
// nope does not exist. In EntityBomb each level holds the one before it 8 times, so e9 would
// expand to 8 to the ninth, 134,217,728 copies of e0. XmlBaseOutside is refused for the base
// itself, not for the image under it.
INSTANTIATE_TEST_SUITE_P(
    Cases, References,
    testing::Values(
        ReferenceCase{"AbsolutePath", image + "{secret}" + end, Verdict::Outside, "{secret}"},
        ReferenceCase{"FileUrl", image + "file://{secret}" + end, Verdict::Outside, "file://{secret}"},
        ReferenceCase{"ClimbingOut", image + "../secret.png" + end, Verdict::Outside, "../secret.png"},
        ReferenceCase{"ClimbingOutAndBackIn", image + "../art/inside.png" + end, Verdict::Allowed},
        ReferenceCase{"DotDotStayingInside", image + "sub/../inside.png" + end, Verdict::Allowed},
        ReferenceCase{"Subfolder", image + "sub/deep.png" + end, Verdict::Allowed},
        ReferenceCase{"MissingFileInside", image + "sub/missing.png" + end, Verdict::Allowed},
        ReferenceCase{"ClimbingOutOfAMissingFolder", image + "nope/../../secret.png" + end, Verdict::Outside,
                      "nope/../../secret.png"},
        ReferenceCase{"LinkInsideLeadingOut", image + "link.png" + end, Verdict::Outside, "link.png"},
        ReferenceCase{"PlainHrefWithoutNamespace", "<image width='4' height='4' href='../secret.png'/>",
                      Verdict::Outside, "../secret.png"},
        ReferenceCase{"SodipodiAbsref", image + "missing.png' sodipodi:absref='{secret}'/>", Verdict::Outside,
                      "{secret}"},
        ReferenceCase{"PercentEncodedClimb", image + "%2e%2e/secret.png" + end, Verdict::Outside,
                      "%2e%2e/secret.png"},
        ReferenceCase{"CharacterReferences", image + "&#46;&#x2E;/secret&#x2e;png" + end, Verdict::Outside,
                      "../secret.png"},
        ReferenceCase{"InternalEntity", image + "&up;secret.png" + end, Verdict::Outside, "../secret.png",
                      "<!DOCTYPE svg [ <!ENTITY dots '..'> <!ENTITY up '&dots;/'> ]>"},
        ReferenceCase{"IllustratorEntitiesStayingInside", image + "&img;" + end, Verdict::Allowed, "",
                      "<?xml version='1.0'?>\n<!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' "
                      "'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd' [\n"
                      "<!ENTITY ns_svg 'http://www.w3.org/2000/svg'> <!ENTITY img 'sub/deep.png'>\n]>\n"},
        ReferenceCase{"ExternalEntity", image + "&img;" + end, Verdict::External, "",
                      "<!DOCTYPE svg [ <!ENTITY img SYSTEM '{secret}'> ]>"},
        ReferenceCase{"EntityBomb", "<text>&e9;</text>", Verdict::Unreadable, "",
                      "<!DOCTYPE svg [ <!ENTITY e0 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'>"
                      "<!ENTITY e1 '&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;'> <!ENTITY e2 '&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;'>"
                      "<!ENTITY e3 '&e2;&e2;&e2;&e2;&e2;&e2;&e2;&e2;'> <!ENTITY e4 '&e3;&e3;&e3;&e3;&e3;&e3;&e3;&e3;'>"
                      "<!ENTITY e5 '&e4;&e4;&e4;&e4;&e4;&e4;&e4;&e4;'> <!ENTITY e6 '&e5;&e5;&e5;&e5;&e5;&e5;&e5;&e5;'>"
                      "<!ENTITY e7 '&e6;&e6;&e6;&e6;&e6;&e6;&e6;&e6;'> <!ENTITY e8 '&e7;&e7;&e7;&e7;&e7;&e7;&e7;&e7;'>"
                      "<!ENTITY e9 '&e8;&e8;&e8;&e8;&e8;&e8;&e8;&e8;'> ]>"},
        ReferenceCase{"DataUrl", image + "data:image/png;base64,iVBORw0KGgo=" + end, Verdict::Allowed},
        ReferenceCase{"Fragment", "<rect id='r' width='2' height='2'/><use xlink:href='#r'/>", Verdict::Allowed},
        ReferenceCase{"Http", image + "https://example.com/x.png" + end, Verdict::Outside,
                      "https://example.com/x.png"},
        ReferenceCase{"HyperlinkIsNotLoaded", "<a xlink:href='https://example.com/'><rect width='2' height='2'/></a>",
                      Verdict::Allowed},
        ReferenceCase{"ExternalUseInside", "<use xlink:href='clean.svg#a'/>", Verdict::Allowed},
        ReferenceCase{"SpriteSheetUsedManyTimes", repeated("<use xlink:href='clean.svg#a'/>", 100), Verdict::Allowed},
        ReferenceCase{"ExternalUseOfADrawingThatLeaks", "<use xlink:href='leaky.svg#a'/>", Verdict::Outside,
                      "../secret.png"},
        ReferenceCase{"XIncludeOutside",
                      "<xi:include xmlns:xi='http://www.w3.org/2001/XInclude' href='../secret.png' parse='text'/>",
                      Verdict::Outside, "../secret.png"},
        ReferenceCase{"ImportString", "<style>@import \"../theme.css\";</style>", Verdict::Outside, "../theme.css"},
        ReferenceCase{"ImportUrlInCdata", "<style><![CDATA[@import url( '{secret}' );]]></style>", Verdict::Outside,
                      "{secret}"},
        ReferenceCase{"EscapedUrlInStyleElement", "<style>rect { fill: u\\72l(\"..\\2fsecret.png\") }</style>",
                      Verdict::Outside, "../secret.png"},
        ReferenceCase{"UrlInStyleAttribute", "<rect width='2' height='2' style='fill:url(../x.svg#g)'/>",
                      Verdict::Outside, "../x.svg#g"},
        ReferenceCase{"UrlInPresentationAttribute", "<rect width='2' height='2' mask='url (\"{secret}#m\")'/>",
                      Verdict::Outside, "{secret}#m"},
        ReferenceCase{"PaintFromADrawingThatLeaks", "<rect width='2' height='2' fill='url(leaky.svg#a)'/>",
                      Verdict::Outside, "../secret.png"},
        ReferenceCase{"UrlToFragment", "<rect width='2' height='2' fill='url(#g)' filter='url(\"#f\")'/>",
                      Verdict::Allowed},
        ReferenceCase{"StyleSheetInside", "<style>@import 'clean.css';</style>", Verdict::Allowed},
        ReferenceCase{"StyleSheetInsideThatLeaks", "<style>@import 'leaky.css';</style>", Verdict::Outside,
                      "../secret.png"},
        ReferenceCase{"XmlStylesheet", "", Verdict::Outside, "../style.css",
                      "<?xml version='1.0'?>\n<?xml-stylesheet type='text/css' href='&#46;./style.css'?>\n"},
        ReferenceCase{"XmlBaseOutside", "<g xml:base='/'><image width='4' height='4' xlink:href='x.png'/></g>",
                      Verdict::Outside, "/"},
        // The scan reads comments, declarations and entities as the readers' own parser does.
        ReferenceCase{"FakeDoctypeInACommentThenARealOneWithAQuotedLessThan", image + "&img;" + end, Verdict::Outside,
                      "{secret}",
                      "<!-- <!DOCTYPE svg [ <!ENTITY img 'sub/deep.png'> ]> -->\n"
                      "<!DOCTYPE svg [ <!ENTITY note 'a < b'> <!ENTITY img '{secret}'> ]>\n"},
        ReferenceCase{"EntityDeclaredByAParameterEntity", image + "&img;" + end, Verdict::Outside, "{secret}",
                      "<!DOCTYPE svg [ <!ENTITY % declare \"<!ENTITY img '{secret}'>\"> %declare; ]>"},
        ReferenceCase{"DefaultAttributeFromTheDtd", "<image width='4' height='4'/>", Verdict::Outside, "{secret}",
                      "<!DOCTYPE svg [ <!ATTLIST image xlink:href CDATA '{secret}'> ]>"},
        ReferenceCase{"ReferenceInACommentIsNotRead", "<!-- <image xlink:href='{secret}'/> -->", Verdict::Allowed},
        ReferenceCase{"CommentEndingInsideCdataIsText",
                      "<style><![CDATA[ /* --> */ @import '../theme.css'; ]]></style>", Verdict::Outside,
                      "../theme.css"},
        ReferenceCase{"FifoInside", image + "pipe.png" + end, Verdict::NotAFile, "pipe.png"},
        ReferenceCase{"FolderInside", image + "sub" + end, Verdict::NotAFile, "sub"},
        ReferenceCase{"NotWellFormed", image + "sub/deep.png'", Verdict::Unreadable},
        ReferenceCase{"UndeclaredEntity", image + "&nowhere;" + end, Verdict::Unreadable}),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// ---- data: URLs, whose drawings and style sheets Inkscape reads as it reads files ----

std::string base64(const std::string& bytes)
{
    // g_base64_encode returns memory that g_free must release, hence the deleter. Its size is
    // passed along, so compressed bytes with NULs among them are encoded to the end.
    std::unique_ptr<gchar, decltype([](gchar* p) { g_free(p); })> text(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return text.get();
}

// For text only: the bytes go in as a C string, which ends at the first NUL. With no extra
// characters allowed and UTF-8 not let through, everything but letters, digits and - . _ ~ is
// escaped, quotes and angle brackets included.
std::string percent_encoded(const std::string& bytes)
{
    std::unique_ptr<char, decltype([](char* p) { g_free(p); })> text(g_uri_escape_string(bytes.c_str(), nullptr, false));
    return text.get();
}

// Turns the quotes, angle brackets and ampersands of a drawing into entities, so that it can stand
// inside the single-quoted attribute that image_of writes. The -1 says the text ends at its NUL.
std::string markup_escaped(const std::string& text)
{
    std::unique_ptr<gchar, decltype([](gchar* p) { g_free(p); })> escaped(g_markup_escape_text(text.c_str(), -1));
    return escaped.get();
}

// Declared ahead because the CompressedSvg row needs it; the definition is further down, with the
// other encodings.
std::string gzipped(const std::string& text);

// The body is a function and not a text because the test builds every form three times, with a
// different reference inside each time.
struct DataCase {
    const char* name;
    // The drawing's body, given the inner drawing naming href.
    std::function<std::string(const std::string& href)> body;
    // What is expected when the inner reference leads outside. With the reference that stays
    // inside, a form must be allowed, unless its verdict is Unreadable.
    Verdict verdict;
};
void PrintTo(const DataCase& row, std::ostream* out) { *out << row.name; }

class DataUrls : public ArtFolder, public testing::WithParamInterface<DataCase> {};

// Declares its own namespaces, because it is parsed as a document by itself once it is taken out
// of the data: URL, and the declarations of the drawing around it do not reach it.
std::string inner_svg(const std::string& href)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'><image width='4' "
           "height='4' xlink:href='" + href + "'/></svg>";
}

// The URL goes in unescaped, so it must already be free of single quotes, < and bare ampersands.
// Base64 and percent-encoded text are; plain markup needs markup_escaped first.
std::string image_of(const std::string& url) { return "<image width='4' height='4' xlink:href='" + url + "'/>"; }

TEST_P(DataUrls, AreReadAsTheFilesTheyHoldWouldBe)
{
    const DataCase& row = GetParam();
    const fs::path svg = art() / "drawing.svg";
    // An absolute path and a climb, which must both be refused, and a file in the subfolder, which
    // must not. The last one shows that a relative reference inside a data: URL is judged from the
    // folder of the drawing that holds it.
    for (const std::string& href : {secret().generic_string(), std::string("../secret.png"), std::string("sub/deep.png")}) {
        SCOPED_TRACE(href);
        const bool outside = href != "sub/deep.png";
        const std::string bytes = drawing("", row.body(href));
        write_file(svg, bytes);
        const std::optional<std::string> refusal = vopplet::inkscape_refusal(svg);
        // Tested before the question of inside or outside: what cannot be read is refused whatever
        // it names, even for sub/deep.png.
        if (row.verdict == Verdict::Unreadable) {
            ASSERT_TRUE(refusal);
            EXPECT_TRUE(refusal->starts_with("could not be checked")) << *refusal;
        } else if (row.verdict == Verdict::Allowed || !outside) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            // The message has to name the reference found inside the data, not the data: URL that
            // carried it.
            EXPECT_EQ(refusal, std::string(outside_text) + href + "'");
        }
        EXPECT_TRUE(vopplet::may_refer_to_files(bytes));
    }
}

// Two rows carry an image/png media type and differ in their bytes alone: a drawing under it is
// still read as one and refused, while bytes that begin as a PNG does are allowed even with the
// secret's path among them. So the content decides, not the label.
INSTANTIATE_TEST_SUITE_P(
    Forms, DataUrls,
    testing::Values(
        DataCase{"Base64Svg", [](const std::string& href) { return image_of("data:image/svg+xml;base64," + base64(inner_svg(href))); },
                 Verdict::Outside},
        DataCase{"PercentEncodedSvg",
                 [](const std::string& href) { return image_of("data:image/svg+xml," + percent_encoded(inner_svg(href))); },
                 Verdict::Outside},
        DataCase{"PlainSvgEscapedInTheAttribute",
                 [](const std::string& href) { return image_of("data:image/svg+xml;utf8," + markup_escaped(inner_svg(href))); },
                 Verdict::Outside},
        DataCase{"SvgUnderAnotherMediaType",
                 [](const std::string& href) { return image_of("data:image/png;base64," + base64(inner_svg(href))); },
                 Verdict::Outside},
        DataCase{"CompressedSvg",
                 [](const std::string& href) { return image_of("data:image/svg+xml;base64," + base64(gzipped(inner_svg(href)))); },
                 Verdict::Outside},
        DataCase{"SvgInsideAnSvg",
                 [](const std::string& href) {
                     // The scheme is in capitals on the outer URL only, so this row also fails if
                     // data: is matched by case. Two drawings inside one another must still be
                     // followed to the reference.
                     return image_of("DATA:image/svg+xml;base64," +
                                     base64(inner_svg("data:image/svg+xml;base64," + base64(inner_svg(href)))));
                 },
                 Verdict::Outside},
        DataCase{"StyleSheet",
                 [](const std::string& href) {
                     // The @import is quoted with double quotes and the style sheet inside it with
                     // single ones, but they could not clash anyway: the inner text is base64 by
                     // then.
                     return "<style>@import url(\"data:text/css;base64," + base64("rect { fill: url('" + href + "') }") +
                            "\");</style>";
                 },
                 Verdict::Outside},
        DataCase{"CssInAStyleAttribute",
                 [](const std::string& href) {
                     // The url( ) has no quotes of its own, which works because base64 contains no
                     // quote, space or parenthesis that would end it.
                     return "<rect width='2' height='2' style='fill:url(data:image/svg+xml;base64," +
                            base64(inner_svg(href)) + ")'/>";
                 },
                 Verdict::Outside},
        DataCase{"NestedTooDeep",
                 [](const std::string& href) {
                     // One drawing here and ten more from the loop make 11 inside one another.
                     // SvgInsideAnSvg has 2 and must be read, so the depth at which the check
                     // gives up lies between them.
                     std::string url = "data:image/svg+xml;base64," + base64(inner_svg(href));
                     for (int i = 0; i < 10; ++i)
                         url = "data:image/svg+xml;base64," + base64(inner_svg(url));
                     return image_of(url);
                 },
                 Verdict::Unreadable},
        DataCase{"AnImageIsNotMarkup",
                 [](const std::string& href) { return image_of("data:image/png;base64," + base64("\x89PNG\r\n" + href)); },
                 Verdict::Allowed}),
    [](const testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

// ---- what the renderer is kept from: files that are not files ----

// The renderer loads nothing outside the folder by itself, so only what would block or fail it is
// refused: an image that is a FIFO or a folder. What Inkscape is kept from stays the renderer's.
TEST_F(ArtFolder, TheRendererIsKeptOnlyFromFilesInsideThatAreNotRegularFiles)
{
    // body goes into the drawing as it is: unlike in the table above, {secret} is not filled in.
    struct Row {
        std::string body;
        std::optional<std::string> named;  // what the refusal names; none: no refusal
    };
    // Apart from the folder, none of these is refused. The secret's path, the climb and
    // leaky.svg#a are all refused by inkscape_refusal, so these rows keep the two checks from
    // being merged into one.
    std::vector<Row> rows = {
        {image + "sub" + end, "sub"},
        {image + "sub/deep.png" + end, std::nullopt},
        {image + secret().generic_string() + end, std::nullopt},
        {image + "../secret.png" + end, std::nullopt},
        {image + "missing.png" + end, std::nullopt},
        {image + "sub/deep.png'", std::nullopt},  // not well-formed: the renderer says so itself
        {"<use xlink:href='leaky.svg#a'/>", std::nullopt},
    };
    if (fifos_) {
        rows.push_back({image + "pipe.png" + end, "pipe.png"});
        // The first image names a file literally called {secret}, which does not exist, and an
        // absref that leads elsewhere. Neither is a reason to refuse, and the check must go on to
        // the second image, which it names as written, with its ./ in front.
        rows.push_back({image + "{secret}' sodipodi:absref='/nowhere'/>" + image + "./pipe.png" + end, "./pipe.png"});
        // The pipe is named by a drawing within a data: URL, so the check has to look into the
        // data, and to resolve the name from the outer drawing's folder.
        rows.push_back({image_of("data:image/svg+xml;base64," + base64(inner_svg("pipe.png"))), "pipe.png"});
    }
    const fs::path svg = art() / "drawing.svg";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        write_file(svg, drawing("", row.body));
        const std::optional<std::string> refusal = vopplet::renderer_refusal(svg);
        if (!row.named) {
            EXPECT_EQ(refusal, std::nullopt);
            continue;
        }
        // Ends the whole test if a refusal is missing, so the rows after that one are not tried.
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find("'" + *row.named + "'"), std::string::npos) << *refusal;
        EXPECT_NE(refusal->find("not a regular file"), std::string::npos) << *refusal;
    }
}

// ---- encodings that hide the words from a byte search ----

std::string gzipped(const std::string& text)
{
    std::unique_ptr<GConverter, decltype([](GConverter* c) { g_object_unref(c); })> compressor(
        G_CONVERTER(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1)));
    // Everything is compressed in one call, so the buffer must hold the whole result. The extra
    // 1024 bytes leave room for the gzip header and trailer and for a short text that grows when
    // compressed.
    std::string out(text.size() + 1024, '\0');
    gsize read = 0, written = 0;
    const GConverterResult result = g_converter_convert(compressor.get(), text.data(), text.size(), out.data(),
                                                        out.size(), G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
    // An EXPECT, because an ASSERT returns without a value and can only be used in a function
    // returning void.
    EXPECT_EQ(result, G_CONVERTER_FINISHED);
    // Cuts off the unused end of the buffer, which would otherwise follow the compressed data as
    // NUL bytes.
    out.resize(written);
    return out;
}

// Takes valid UTF-8. Converting to UTF-16LE by name adds no byte order mark, so it is put in front
// here. Every ASCII letter is then followed by a NUL, and a search for the bytes of href finds
// nothing: h, NUL, r, NUL and so on.
std::string utf16(const std::string& text)
{
    gsize written = 0;
    char* raw = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-16LE", "UTF-8", nullptr, &written, nullptr);
    // Built with its length in bytes, since as a C string it would end at the NUL after its first
    // letter.
    std::string out = "\xff\xfe" + std::string(raw, written);
    g_free(raw);
    return out;
}

// The pre-check must say yes even to the clean drawings in these encodings: it cannot see their
// words, so only the parse can clear them.
TEST(ReferenceEncodings, CompressedAndUtf16DrawingsAreReadBeforeTheyAreChecked)
{
    testsupport::TempDir dir;
    const std::string leaky = drawing("", "<image width='4' height='4' xlink:href='../secret.png'/>");
    const std::string clean = testsupport::red_square_svg();
    const std::string named = std::string(outside_text) + "../secret.png'";
    for (const auto& [name, bytes, refusal] :
         std::vector<std::tuple<std::string, std::string, std::optional<std::string>>>{
             {"gzip", gzipped(leaky), named},
             {"UTF-16", utf16(leaky), named},
             {"Latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?>" + leaky, named},
             {"gzip, clean", gzipped(clean), std::nullopt},
             {"UTF-16, clean", utf16(clean), std::nullopt}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(vopplet::may_refer_to_files(bytes));
        // No drawing.svg is ever written here. The answer has to come from the bytes, and the path
        // serves only to say which folder the references start from.
        EXPECT_EQ(vopplet::inkscape_refusal(dir / "drawing.svg", bytes), refusal);
    }
}

// The common icon has nothing that could name a file: the parse is skipped for it.
TEST(ReferencePrecheck, SkipsPlainIconsAndNotTheWordsThatCouldNameAFile)
{
    // Comes close to the words looked for without using one: an XML declaration naming UTF-8, a
    // comment, and a title that contains both data and base. The %s marks where a piece is put in.
    const std::string icon = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by hand -->\n"
                             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">"
                             "<title>database</title><path d=\"M12 2L2 22h20z\" fill=\"#c00\"/>%s</svg>";
    // Works on a copy, so each piece goes into a fresh icon. The 2 is the length of %s.
    auto with = [&](const std::string& piece) {
        std::string text = icon;
        text.replace(text.find("%s"), 2, piece);
        return text;
    };
    EXPECT_FALSE(vopplet::may_refer_to_files(with("")));
    // A UTF-8 byte order mark must not be taken for an unknown encoding, or icons saved with one
    // would all be parsed.
    EXPECT_FALSE(vopplet::may_refer_to_files("\xef\xbb\xbf" + with("")));
    // Each piece alone must be enough for a parse. Names count in any case, and url with a space
    // before its parenthesis. CDATA, entities and CSS escapes count because they can hide or build
    // a name: 72 is the hexadecimal code of r, so u\72l reads as url.
    for (const char* piece : {"<use HREF='x'/>", "<g absref='x'/>", "<g fill='URL (x)'/>", "<style>@import 'x';</style>",
                             "<![CDATA[ ]]>", "&amp;", "<g style='u\\72l(x)'/>", "<?xml-stylesheet href='x'?>",
                             "<g xml:base='/'/>"}) {
        SCOPED_TRACE(piece);
        EXPECT_TRUE(vopplet::may_refer_to_files(with(piece)));
    }
    EXPECT_TRUE(vopplet::may_refer_to_files("<!DOCTYPE svg [ ]>" + with("")));
    // The icon's own declaration of UTF-8 comes after this one and must not outweigh it. In an
    // encoding such as UTF-7 the words could be spelled in other bytes, so the pre-check may not
    // rule them out.
    EXPECT_TRUE(vopplet::may_refer_to_files("<?xml version='1.0' encoding='UTF-7'?>" + with("")));
}

}  // namespace
