// SPDX-License-Identifier: MIT
// Inputs that must not convert, walked the way a run walks its file list: each gets its failure lines
// with the renderer's or the system's reason, a good file listed after it still converts, and nothing
// outside the output tree is read into an output (external entities, XInclude, images outside the
// folder). Permission failures are in test_permissions.cpp; sizes and pixels of good drawings in
// test_render.cpp.
#include "export.h"
#include "fsutil.h"
#include "listing.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace fs = std::filesystem;
using testsupport::entry_names;
using testsupport::export_lines;
using testsupport::host_separators;
using testsupport::read_png;
using testsupport::red_square_svg;
using testsupport::TempDir;
using testsupport::write_file;
using vopplet::FormatFlags;
using vopplet::path_utf8;

namespace {

// The SVG step is not listed here, yet each conversion with these flags is expected to report it
// too, so the tests look for three lines per drawing in the order SVG, PNG, PDF.
const FormatFlags png_and_pdf{vopplet::Step::Png, vopplet::Step::Pdf};

// Returns only the opening tag. The caller adds the content and the closing tag, or leaves the
// closing tag out to get a truncated drawing. The attributes replace the default 4 x 4 size rather
// than adding to it, so a caller that passes a namespace must pass width and height as well.
std::string svg_open(const std::string& attributes = "width='4' height='4'")
{
    return "<svg xmlns='http://www.w3.org/2000/svg' " + attributes + ">";
}

std::string fixture(const std::string& name)
{
    return testsupport::read_file(fs::path(VOPPLET_FIXTURES) / name);
}

// One unusable input and the exact lines it must produce. The input is described by a function
// instead of a text because some cases are not regular files but a folder or a symbolic link.
struct BadCase {
    const char* label;
    // Creates the input at the given path, inside a temporary folder that exists only while the
    // test runs.
    std::function<void(const fs::path& bad)> make;
    // Applies to the good file of the same run too, which therefore has to convert at this scale
    // as well.
    int scale;
    std::string svg_line;  // the SVG step's line; "{path}" stands for the input's path
    // May hold "{path}" like the SVG line. PNG and PDF share one reason, so a case fails if the
    // two steps word the same problem differently.
    const char* reason;    // what the PNG and PDF lines say after the tag
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

// Fills in the input's path, which is known only once the test has its temporary folder. Only the
// first "{path}" is replaced, and a text without one comes back unchanged.
std::string with_path(std::string text, const fs::path& path)
{
    const std::size_t at = text.find("{path}");
    if (at != std::string::npos)
        text.replace(at, 6, path_utf8(path));
    return text;
}

TEST_P(BadInput, GetsItsFailureLinesAndTheNextFileStillConverts)
{
    const BadCase& c = GetParam();
    TempDir dir;
    // The names matter: "a-bad" has to be listed before "b-next", so that the good file is
    // converted after the failure and would show any state the failure left behind.
    const fs::path bad = dir / "a-bad.svg";
    c.make(bad);
    write_file(dir / "b-next.svg", red_square_svg());
    const fs::path out = dir / "converted";

    // Both entries must be listed even when the bad one is a folder, a dangling link or a link to
    // itself. If the listing skipped it, the rest of the test would prove nothing, so these checks
    // stop the test.
    const std::vector<fs::path> files = vopplet::list_svg_files(dir.path());
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(files[0], bad);
    std::vector<std::string> lines;
    for (const fs::path& file : files)
        for (std::string& line : export_lines(file, out, png_and_pdf, c.scale))
            lines.push_back(std::move(line));

    // The whole list is compared, so an extra, missing or reordered line fails too. The bad input
    // gets all three of its lines, which means a failed SVG step must not keep the PNG and PDF
    // steps from reporting.
    EXPECT_EQ(lines, (std::vector<std::string>{with_path(c.svg_line, bad),
                                               with_path(std::string("\u2717 PNG  : ") + c.reason, bad),
                                               with_path(std::string("\u2717 PDF  : ") + c.reason, bad),
                                               host_separators("\u2713 SVG  -> SVG Format/b-next.svg"),
                                               host_separators("\u2713 PNG  -> PNG Format/b-next.png"),
                                               host_separators("\u2713 PDF  -> PDF Format/b-next.pdf")}));
    // Comparing the full folder contents also catches an empty or half-written output, or a
    // temporary one, left behind by the failed steps.
    EXPECT_EQ(entry_names(out / "PNG Format"), std::vector<std::string>{"b-next.png"});
    EXPECT_EQ(entry_names(out / "PDF Format"), std::vector<std::string>{"b-next.pdf"});
    // Opaque red in RGBA order: the good drawing was really rendered, not just reported as
    // converted.
    EXPECT_EQ(read_png(out / "PNG Format" / "b-next.png").pixel(0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

// The SVG step succeeds even for content that is not XML, so most cases expect this line and fail
// only in the steps that render.
const std::string copied = host_separators("\u2713 SVG  -> SVG Format/a-bad.svg");

// Captures the text by value, since the returned function runs long after this call has ended. A
// std::string also keeps the zero bytes of the binary case, which is built with an explicit length
// of 11 for that reason.
auto contents(std::string text)
{
    return [text](const fs::path& bad) { write_file(bad, text); };
}

// The numbers follow from the inputs. The truncated drawing has a 61-character opening tag and 19
// more characters, so the parser stops at column 81, just past the end. A width of 3300 at scale
// 10 gives 33000, above 32767, while the height is only 200. The last three cases cannot be opened
// as files, so their SVG step fails as well; their errno values and wording are those of Linux,
// and the loop is a link whose target is its own name.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInput,
    ::testing::Values(
        BadCase{"empty_file", contents(""), 1, copied, "XML parse error: Input file is too short"},
        BadCase{"not_xml", contents("hello, world\n"), 1, copied,
                "XML parse error: Error domain 1 code 4 on line 1 column 1 of data: Start tag expected, '<' not found"},
        BadCase{"binary", contents(std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)), 1, copied,
                "XML parse error: Error domain 1 code 4 on line 1 column 1 of data: Start tag expected, '<' not found"},
        BadCase{"xml_not_svg", contents("<html><body><p>hi</p></body></html>"), 1, copied,
                "XML does not have <svg> root"},
        BadCase{"truncated", contents(svg_open() + "<rect width='2' hei"), 1, copied,
                "XML parse error: Error domain 1 code 77 on line 1 column 81 of data: Premature end of data in tag svg "
                "line 1"},
        BadCase{"entity_bomb", contents(fixture("entity-bomb.svg")), 1, copied,
                "XML parse error: Error domain 1 code 89 on line 14 column 24 of data: Detected an entity reference loop"},
        BadCase{"huge", contents(svg_open("width='50000' height='50000'") + "<rect width='9' height='9'/></svg>"), 1,
                copied, "output of 50000 x 50000 px is larger than the renderer's limit of 32767 px a side"},
        BadCase{"too_large_only_at_scale_10",
                contents(svg_open("width='3300' height='20'") + "<rect width='9' height='9'/></svg>"), 10, copied,
                "output of 33000 x 200 px is larger than the renderer's limit of 32767 px a side"},
        BadCase{"nothing_to_size_by", contents("<svg xmlns='http://www.w3.org/2000/svg'><g/></svg>"), 1, copied,
                "the drawing has no size: no width and height, no viewBox and nothing drawn"},
        BadCase{"folder_named_svg", [](const fs::path& bad) { fs::create_directory(bad); }, 1,
                "\u2717 SVG  : [Errno 21] Is a directory: '{path}'",
                "I/O error: Error opening file {path}: Is a directory"},
        BadCase{"dangling_link", [](const fs::path& bad) { fs::create_symlink("nowhere.svg", bad); }, 1,
                "\u2717 SVG  : [Errno 2] No such file or directory: '{path}'",
                "I/O error: Error opening file {path}: No such file or directory"},
        BadCase{"link_loop", [](const fs::path& bad) { fs::create_symlink(bad.filename(), bad); }, 1,
                "\u2717 SVG  : [Errno 40] Too many levels of symbolic links: '{path}'",
                "I/O error: Error opening file {path}: Too many levels of symbolic links"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.label); });

// Counterpart of the scale 10 case with the same drawing: 3300 px is within the limit of 32767, so
// it is the output size that is refused and not the drawing.
TEST(BadInput, TooLargeOnlyAtScale10ConvertsAtScale1)
{
    TempDir dir;
    const fs::path svg = dir / "wide.svg";
    write_file(svg, svg_open("width='3300' height='20'") + "<rect width='9' height='9'/></svg>");
    EXPECT_EQ(export_lines(svg, dir / "converted", png_and_pdf, 1),
              (std::vector<std::string>{host_separators("\u2713 SVG  -> SVG Format/wide.svg"),
                                        host_separators("\u2713 PNG  -> PNG Format/wide.png"),
                                        host_separators("\u2713 PDF  -> PDF Format/wide.pdf")}));
    EXPECT_EQ(read_png(dir / "converted" / "PNG Format" / "wide.png").width, 3300);
}

// A folder with a secret beside it, for the drawings that reach for files they must not read.
class OutsideReference : public ::testing::Test {
protected:
    // The order counts: the folders must exist before anything is written into them, and the red
    // image must have been made before it can be copied. If making it fails, copy_file throws and
    // the test fails before its body runs.
    OutsideReference()
    {
        fs::create_directories(folder);
        fs::create_directories(outside);
        write_file(secret, "TOPSECRETMARKER\n");
        // A solid red image outside the drawing's folder.
        fs::copy_file(red_png(), outside / "red.png");
    }

    // A 4x4 PNG that is red all over, made by the engine itself from a full red drawing.
    fs::path red_png()
    {
        // Works directly under the root, so neither the drawing nor its PNG lies in the folder the
        // tests convert from.
        const fs::path svg = root / "red.svg";
        write_file(svg, svg_open() + "<rect width='4' height='4' fill='#ff0000'/></svg>");
        export_lines(svg, root / "made", FormatFlags{vopplet::Step::Png});
        return root / "made" / "PNG Format" / "red.png";
    }

    // Every call reuses the same input name and output folder, so in the looping tests a later
    // round meets the outputs of the earlier one.
    std::vector<std::string> convert(const std::string& svg)
    {
        write_file(folder / "in.svg", svg);
        return export_lines(folder / "in.svg", folder / "converted", png_and_pdf);
    }

    // Accepts either outcome of the PDF step. If it failed, no PDF may exist, not even one from an
    // earlier round; if it succeeded, its text must hold nothing from the secret file or from
    // /etc/passwd. Needs all three lines, as at() throws on a shorter list.
    void expect_no_secret_in_pdf(const std::vector<std::string>& lines)
    {
        const fs::path pdf = folder / "converted" / "PDF Format" / "in.pdf";
        if (lines.at(2) != host_separators("\u2713 PDF  -> PDF Format/in.pdf")) {
            EXPECT_FALSE(fs::exists(pdf));
            return;
        }
        const std::string text = testsupport::pdf_text(pdf);
        EXPECT_EQ(text.find("TOPSECRET"), std::string::npos) << text;
        // "root:" begins the usual first entry of /etc/passwd, the other file the drawings try to
        // pull in.
        EXPECT_EQ(text.find("root:"), std::string::npos) << text;
    }

    // Must stay declared before the paths below, whose initialisers are built from it and from
    // each other in declaration order.
    TempDir root;
    fs::path folder = root / "art";
    fs::path outside = root / "elsewhere";
    fs::path secret = outside / "secret.txt";
};

TEST_F(OutsideReference, ExternalEntitiesAreRefusedAndNeverRead)
{
    // Three ways to name a file outside the folder: a file URL, an absolute path and a path
    // relative to the drawing.
    for (const std::string& source : {std::string("file:///etc/passwd"), path_utf8(secret), std::string("../elsewhere/secret.txt")}) {
        SCOPED_TRACE(source);
        const std::vector<std::string> lines =
            convert("<?xml version='1.0'?>\n<!DOCTYPE svg [<!ENTITY x SYSTEM '" + source + "'>]>\n" +
                    svg_open("width='400' height='40'") + "<text x='0' y='20' font-size='10'>[&x;]</text></svg>");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], host_separators("\u2713 SVG  -> SVG Format/in.svg"));
        EXPECT_TRUE(std::regex_match(lines[1], std::regex("\u2717 PNG  : XML parse error: Error domain 1 code 26 on line 3 "
                                                          "column [0-9]+ of data: Entity 'x' not defined")))
            << lines[1];
        expect_no_secret_in_pdf(lines);
    }
}

TEST_F(OutsideReference, XIncludeOfAFileOutsideTheFolderIsNotRead)
{
    for (const std::string& href : {std::string("file:///etc/passwd"), path_utf8(secret), std::string("../elsewhere/secret.txt")}) {
        SCOPED_TRACE(href);
        const std::vector<std::string> lines =
            convert(svg_open("xmlns:xi='http://www.w3.org/2001/XInclude' width='400' height='40'") +
                    "<text x='0' y='20' font-size='10'>[<xi:include href='" + href +
                    "' parse='text'/>]</text></svg>");
        // The include is dropped, the drawing around it converts.
        ASSERT_EQ(lines, (std::vector<std::string>{host_separators("\u2713 SVG  -> SVG Format/in.svg"),
                                                   host_separators("\u2713 PNG  -> PNG Format/in.png"),
                                                   host_separators("\u2713 PDF  -> PDF Format/in.pdf")}));
        const std::string text = testsupport::pdf_text(folder / "converted" / "PDF Format" / "in.pdf");
        // The brackets enclose the include in the drawing, so "[]" shows that the text was drawn
        // and that nothing came in between them.
        EXPECT_NE(text.find("[]"), std::string::npos) << text;
        expect_no_secret_in_pdf(lines);
    }
}

TEST_F(OutsideReference, XIncludeBesideTheDrawingIsRead)
{
    // The same include of a file in the drawing's own folder: shows the check above would see a leak.
    write_file(folder / "inside.txt", "INSIDEMARKER");
    const std::vector<std::string> lines =
        convert(svg_open("xmlns:xi='http://www.w3.org/2001/XInclude' width='400' height='40'") +
                "<text x='0' y='20' font-size='10'>[<xi:include href='inside.txt' parse='text'/>]</text></svg>");
    ASSERT_EQ(lines.at(2), host_separators("\u2713 PDF  -> PDF Format/in.pdf"));
    const std::string text = testsupport::pdf_text(folder / "converted" / "PDF Format" / "in.pdf");
    // The same brackets, now with the included text between them, which also proves that text
    // drawn this way can be found in the PDF.
    EXPECT_NE(text.find("[INSIDEMARKER]"), std::string::npos) << text;
}

TEST_F(OutsideReference, ImageOutsideTheFolderIsNotDrawn)
{
    for (const std::string& href : {path_utf8(outside / "red.png"), "file://" + path_utf8(outside / "red.png"),
                                    std::string("../elsewhere/red.png")}) {
        SCOPED_TRACE(href);
        // Two images, one with the plain href and one with the older xlink:href, so that neither
        // attribute gets past the refusal.
        const std::vector<std::string> lines =
            convert(svg_open("xmlns:xlink='http://www.w3.org/1999/xlink' width='4' height='4'") + "<image width='4' height='4' href='" +
                    href + "'/><image width='4' height='4' xlink:href='" + href + "'/></svg>");
        // The drawing itself is fine; only the reference is refused, so it converts with nothing drawn.
        ASSERT_EQ(lines, (std::vector<std::string>{host_separators("\u2713 SVG  -> SVG Format/in.svg"),
                                                   host_separators("\u2713 PNG  -> PNG Format/in.png"),
                                                   host_separators("\u2713 PDF  -> PDF Format/in.pdf")}));
        const testsupport::Image png = read_png(folder / "converted" / "PNG Format" / "in.png");
        // Counts pixels that are not fully transparent, so even a faint trace of the red image
        // would show.
        int covered = 0;
        for (int y = 0; y < png.height; ++y)
            for (int x = 0; x < png.width; ++x)
                covered += png.pixel(x, y)[3] != 0;
        EXPECT_EQ(covered, 0);
        // Looks for an embedded image as well, which could sit in the PDF without being visible.
        EXPECT_EQ(testsupport::pdf_image_count(folder / "converted" / "PDF Format" / "in.pdf"), 0);
    }
}

TEST_F(OutsideReference, ImageBesideTheDrawingIsDrawn)
{
    // The same drawing with the image inside its folder: shows the refusal above is about the place.
    fs::copy_file(outside / "red.png", folder / "red.png");
    const std::vector<std::string> lines =
        convert(svg_open() + "<image width='4' height='4' href='red.png'/></svg>");
    ASSERT_EQ(lines[1], host_separators("\u2713 PNG  -> PNG Format/in.png"));
    // The corner farthest from the origin of the 4 x 4 output, so the image has to reach across
    // the whole drawing.
    EXPECT_EQ(read_png(folder / "converted" / "PNG Format" / "in.png").pixel(3, 3),
              (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

}  // namespace
