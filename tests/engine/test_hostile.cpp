// SPDX-License-Identifier: MIT
// Folders the user did not make: FIFOs and devices among the drawings, links and hard links where
// outputs go, a format folder that leads back to the input, names that would break the log, and a
// full disk during the copies. The input is never written and never lost.
// Faults of the worker processes themselves are in test_runner.cpp.
#include "export.h"
#include "fsutil.h"
#include "inkscape_testenv.h"
#include "outcome.h"
#include "text.h"
#include "files.h"
#include "runner.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace fs = std::filesystem;
using testsupport::entry_names;
using testsupport::export_lines;
using testsupport::host_separators;
using testsupport::read_file;
using testsupport::red_square_svg;
using testsupport::TempDir;
using testsupport::write_file;
using vopplet::FormatFlags;
using vopplet::path_from_utf8;
using vopplet::path_utf8;
using Strings = std::vector<std::string>;

namespace {

// The SVG copy is made in every run, so this choice gives three log lines in table order: SVG at
// index 0, PNG at 1 and PDF at 2. The tests below index by that order.
const FormatFlags png_and_pdf{vopplet::Step::Png, vopplet::Step::Pdf};

// Unused on Windows, where the cases that look at log lines are left out.
[[maybe_unused]] bool starts_with(const std::string& text, const std::string& prefix)
{
    // Starting rfind at 0 allows a match at the first character only, so the rest of the line is
    // not searched.
    return text.rfind(prefix, 0) == 0;
}

// Lays out art/logo.svg as the input and art/converted as the output root under a temporary
// folder. The temporary folder itself lies outside art, so tests put there whatever a link should
// lead out to. GoogleTest builds a new fixture for each test, so no tree is shared between them.
class Hostile : public testing::Test {
protected:
    fs::path folder() const { return dir.path() / "art"; }
    fs::path out() const { return folder() / "converted"; }
    fs::path input() const { return folder() / "logo.svg"; }

    void SetUp() override
    {
        // Making converted makes art on the way, so the drawing's folder exists before the drawing
        // is written.
        fs::create_directories(out());
        write_file(input(), red_square_svg());
    }

    TempDir dir;
};

#ifndef _WIN32

// ---- entries that are not files ------------------------------------------------------------------

struct SpecialCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ from the other labels in its suite.
    const char* label;
    // Must leave an entry at where. Anything that entry points at can go in scratch, which the
    // tests set to the folder above art.
    std::function<void(const fs::path& where, const fs::path& scratch)> make;
};

// Hostile already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class NotARegularFile : public Hostile, public testing::WithParamInterface<SpecialCase> {};

TEST_P(NotARegularFile, FailsEveryStepWithoutOpeningItAndTheNextFileConverts)
{
    const fs::path special = folder() / "x.svg";
    // The entry is made beside logo.svg, inside the chosen folder, so its kind is the only thing
    // wrong with its place.
    GetParam().make(special, dir.path());

    // A FIFO that were opened would block this test for good.
    const Strings lines = export_lines(special, out(), png_and_pdf);
    // Each step reports its own failure: one line each for SVG, PNG and PDF, not a single line for
    // the file.
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        EXPECT_TRUE(starts_with(line, "\u2717 ")) << line;
        EXPECT_NE(line.find("not a regular file"), std::string::npos) << line;
        // The line must name the entry in the folder, art/x.svg, even where that is a link and the
        // pipe or device has another path.
        EXPECT_NE(line.find(path_utf8(special)), std::string::npos) << line;
    }
    // Not even the format folders may appear, so the input has to be checked before they are
    // created.
    EXPECT_EQ(entry_names(out()), Strings{}) << "nothing is made for it";
    // Index 2 is the PDF, the last step, so the run for the good drawing got through to its end.
    EXPECT_EQ(export_lines(input(), out(), png_and_pdf)[2], host_separators("\u2713 PDF  -> PDF Format/logo.pdf"));
}

// Reading a FIFO waits for a writer, /dev/zero never ends, and /dev/null would pass for an empty
// drawing. The closing lambda names each test by its label.
INSTANTIATE_TEST_SUITE_P(
    Entries, NotARegularFile,
    testing::Values(SpecialCase{"fifo", [](const fs::path& where, const fs::path&) { mkfifo(where.c_str(), 0644); }},
                    SpecialCase{"link_to_fifo",
                                [](const fs::path& where, const fs::path& scratch) {
                                    // The pipe lies outside the chosen folder, yet the expected
                                    // wording is "not a regular file" and not "outside the chosen
                                    // folder": the kind of entry decides the message when both
                                    // apply.
                                    mkfifo((scratch / "pipe").c_str(), 0644);
                                    fs::create_symlink(scratch / "pipe", where);
                                }},
                    SpecialCase{"link_to_dev_zero",
                                [](const fs::path& where, const fs::path&) { fs::create_symlink("/dev/zero", where); }},
                    SpecialCase{"link_to_dev_null",
                                [](const fs::path& where, const fs::path&) { fs::create_symlink("/dev/null", where); }}),
    [](const testing::TestParamInfo<SpecialCase>& info) { return std::string(info.param.label); });

// Where the AI step looks for a base PDF: what lies there is copied only if it is a file.
class NotARegularBasePdf : public Hostile, public testing::WithParamInterface<SpecialCase> {};

TEST_P(NotARegularBasePdf, FailsTheAiStepWithoutOpeningIt)
{
    const fs::path ai_folder = out() / "AI Format";
    fs::create_directories(ai_folder);
    // The AI step looks for a PDF with the drawing's stem in its own folder, so logo.svg leads it
    // to AI Format/logo.pdf.
    GetParam().make(ai_folder / "logo.pdf", dir.path());

    // With AI chosen alone the run makes no PDF of its own. The two lines are the SVG copy and the
    // AI.
    const Strings lines = export_lines(input(), out(), FormatFlags{vopplet::Step::Ai});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(starts_with(lines[1], "\u2717 AI   : ")) << lines[1];
    EXPECT_NE(lines[1].find("not a regular file"), std::string::npos) << lines[1];
    // The refused entry must still be there: a failed AI step does not clear away what it found.
    EXPECT_EQ(entry_names(ai_folder), Strings{"logo.pdf"}) << "no AI file, no temporary file";
}

INSTANTIATE_TEST_SUITE_P(
    Entries, NotARegularBasePdf,
    testing::Values(SpecialCase{"fifo", [](const fs::path& where, const fs::path&) { mkfifo(where.c_str(), 0644); }},
                    SpecialCase{"link_to_dev_zero",
                                [](const fs::path& where, const fs::path&) { fs::create_symlink("/dev/zero", where); }}),
    [](const testing::TestParamInfo<SpecialCase>& info) { return std::string(info.param.label); });

// An image the drawing names that is not a file: the renderer would wait on a FIFO for a writer
// that never comes, so the drawing's PNG and PDF fail at once, naming it, and the copy is made.
// (A link to one outside the folder the renderer does not follow at all.)
class ImageNotAFile : public Hostile, public testing::WithParamInterface<SpecialCase> {};

TEST_P(ImageNotAFile, FailsTheDrawingsPngAndPdfAtOnce)
{
    // The entry sits beside the drawing because the relative href 'p.png' is looked up from the
    // drawing's folder. The drawing written next replaces the red square from SetUp.
    GetParam().make(folder() / "p.png", dir.path());
    write_file(input(), "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
                        "<rect width='8' height='8' fill='red'/><image width='8' height='8' href='p.png'/></svg>");

    const Strings lines = export_lines(input(), out(), png_and_pdf);
    ASSERT_EQ(lines.size(), 3u);
    // The copy succeeds because it does not depend on the image; only the steps that draw have to
    // open it.
    EXPECT_EQ(lines[0], host_separators("\u2713 SVG  -> SVG Format/logo.svg"));
    for (const std::string& line : {lines[1], lines[2]}) {
        EXPECT_TRUE(starts_with(line, "\u2717 ")) << line;
        // The image is named as the drawing's href writes it, in quotes, so the user can find the
        // reference.
        EXPECT_NE(line.find("'p.png'"), std::string::npos) << line;
        EXPECT_NE(line.find("not a regular file"), std::string::npos) << line;
    }
    // Neither a picture without its image nor a temporary file may be left.
    EXPECT_EQ(entry_names(out() / "PNG Format"), Strings{});
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ImageNotAFile,
    testing::Values(SpecialCase{"fifo", [](const fs::path& where, const fs::path&) { mkfifo(where.c_str(), 0644); }},
                    SpecialCase{"link_to_a_fifo_inside",
                                [](const fs::path& where, const fs::path&) {
                                    // The pipe is put inside the chosen folder, and the relative
                                    // link below resolves from its own folder. The link therefore
                                    // never leads out, and it is the kind of its target that has
                                    // to be noticed.
                                    mkfifo((where.parent_path() / "pipe").c_str(), 0644);
                                    fs::create_symlink("pipe", where);
                                }},
                    SpecialCase{"folder", [](const fs::path& where, const fs::path&) { fs::create_directory(where); }}),
    [](const testing::TestParamInfo<SpecialCase>& info) { return std::string(info.param.label); });

// ---- the input under an output's name ------------------------------------------------------------

TEST_F(Hostile, HardLinkOfTheInputAtTheCopysNameIsRefusedAndTheInputKept)
{
    // What cp -al or rsync --link-dest leave behind.
    fs::create_directories(out() / "SVG Format");
    // Both names now stand for one file. A copy that opened the output's name and truncated it
    // would empty the input before reading it.
    fs::create_hard_link(input(), out() / "SVG Format" / "logo.svg");
    const std::string before = read_file(input());

    const Strings lines = export_lines(input(), out(), png_and_pdf);
    ASSERT_EQ(lines.size(), 3u);
    // The reason has to mention the input, so this refusal can be told from an ordinary write
    // error. Only the copy is refused; the PNG below still succeeds.
    EXPECT_TRUE(starts_with(lines[0], "\u2717 SVG  : ")) << lines[0];
    EXPECT_NE(lines[0].find("input"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], host_separators("\u2713 PNG  -> PNG Format/logo.png"));
    EXPECT_EQ(read_file(input()), before);
}

TEST_F(Hostile, FormatFolderLinkingBackToTheInputFolderNeverWritesTheInput)
{
    // Through this link SVG Format/logo.svg is art/logo.svg, the input itself. The link stays
    // inside the chosen folder, so being inside is not enough for a format folder to be accepted.
    fs::create_directory_symlink(folder(), out() / "SVG Format");
    // An owner-only mode is set so that the check after the run would show a file replaced or
    // given another mode.
    fs::permissions(input(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string before = read_file(input());

    const Strings lines = export_lines(input(), out(), FormatFlags());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(starts_with(lines[0], "\u2717 SVG  : ")) << lines[0];
    EXPECT_EQ(read_file(input()), before);
    EXPECT_EQ(fs::status(input()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Temporary files are made beside their target, which through the link would be the input's
    // own folder, so a leftover would show in this listing.
    EXPECT_EQ(testsupport::entry_names(folder()), (Strings{"converted", "logo.svg"})) << "no temporary file left";
}

// ---- the output tree stays inside the folder -----------------------------------------------------

// Someone else's folder, outside the one being converted, that a link in it points at.
class LinkLeadingOut : public Hostile {
protected:
    // A sibling of art, so any link from the chosen folder to it leads out.
    fs::path elsewhere() const { return dir.path() / "elsewhere"; }
    void SetUp() override
    {
        // An override replaces the base's SetUp, so it has to be called here or there would be no
        // art folder and no input.
        Hostile::SetUp();
        fs::create_directories(elsewhere());
        // These are the very names the run gives its outputs for logo.svg, so anything written
        // through a link would overwrite them and show in their contents.
        write_file(elsewhere() / "logo.png", "the user's own picture");
        // The text has both the PDF header and the end mark, so it would pass as a whole PDF. A
        // refusal must then come from where it lies, not from what it holds.
        write_file(elsewhere() / "logo.pdf", "%PDF-1.4 the user's own\n%%EOF\n");
    }
};

TEST_F(LinkLeadingOut, AtConvertedRefusesTheRunAndMakesNothingThere)
{
    // fs::remove takes only an empty folder, which converted still is after SetUp. It has to go
    // before a link can take its name.
    fs::remove(out());
    fs::create_directory_symlink(elsewhere(), out());

    const vopplet::RunPlan plan = vopplet::plan_run(folder());
    EXPECT_EQ(plan.refusal, vopplet::RunPlan::Refusal::NoOutputRoot);
    EXPECT_NE(plan.reason.find("is a link"), std::string::npos) << plan.reason;
    // The folder does hold logo.svg; the list is empty because the run is refused.
    EXPECT_TRUE(plan.files.empty());
    // Even a caller that goes ahead writes nothing through it.
    const Strings lines = export_lines(input(), out(), FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf, vopplet::Step::Ai});
    // One line each for SVG, PNG, PDF and AI: every step has to refuse the linked root for itself,
    // without relying on plan_run.
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines)
        EXPECT_TRUE(starts_with(line, "\u2717 ") && line.find("is a link") != std::string::npos) << line;
    EXPECT_EQ(entry_names(elsewhere()), (Strings{"logo.pdf", "logo.png"}));
}

TEST_F(LinkLeadingOut, AtAFormatFolderFailsThatFormatAndLeavesTheUsersFileAlone)
{
    fs::create_directory_symlink(elsewhere(), out() / "PNG Format");

    const Strings lines = export_lines(input(), out(), png_and_pdf);
    ASSERT_EQ(lines.size(), 3u);
    // The link affects the PNG alone. The copy before it and the PDF after it go to folders of
    // their own and succeed.
    EXPECT_EQ(lines[0], host_separators("\u2713 SVG  -> SVG Format/logo.svg"));
    EXPECT_TRUE(starts_with(lines[1], "\u2717 PNG  : ")) << lines[1];
    EXPECT_NE(lines[1].find("is a link"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], host_separators("\u2713 PDF  -> PDF Format/logo.pdf"));
    EXPECT_EQ(read_file(elsewhere() / "logo.png"), "the user's own picture");
    EXPECT_EQ(entry_names(elsewhere()), (Strings{"logo.pdf", "logo.png"}));
}

// The base PDF the AI step would find through such a link is the user's own: never copied, never removed.
TEST_F(LinkLeadingOut, AtTheAiFolderNeitherTakesNorRemovesTheUsersPdf)
{
    fs::create_directory_symlink(elsewhere(), out() / "AI Format");

    const Strings lines = export_lines(input(), out(), FormatFlags{vopplet::Step::Pdf, vopplet::Step::Ai});
    // The PDF is chosen too, so the AI could be made from the run's own; it must still fail
    // because its folder is a link.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(starts_with(lines[2], "\u2717 AI   : ")) << lines[2];
    EXPECT_NE(lines[2].find("is a link"), std::string::npos) << lines[2];
    EXPECT_EQ(read_file(elsewhere() / "logo.pdf"), "%PDF-1.4 the user's own\n%%EOF\n");
    EXPECT_EQ(entry_names(elsewhere()), (Strings{"logo.pdf", "logo.png"}));
}

// A link put in place of a format folder while outputs are being written there redirects nothing:
// the output lands in the folder that was checked, wherever it has moved to.
TEST_F(LinkLeadingOut, SwappedInDuringAWriteRedirectsNothing)
{
    // The handle is taken while PNG Format is still a real folder. The order matters: after the
    // swap below, the same request would meet the link instead of the folder to be tested.
    const std::shared_ptr<const vopplet::FolderHandle> png_folder = vopplet::output_folder(out(), "PNG Format");
    fs::rename(out() / "PNG Format", out() / "moved");
    fs::create_directory_symlink(elsewhere(), out() / "PNG Format");

    // The target is the open folder plus a bare name, not a path, so both the temporary file and
    // the rename in commit go to the folder now called moved.
    vopplet::TempFile temp(vopplet::OutputTarget(png_folder, "logo.png"));
    std::fputs("written", temp.file());
    temp.commit();
    EXPECT_EQ(read_file(elsewhere() / "logo.png"), "the user's own picture");
    EXPECT_EQ(read_file(out() / "moved" / "logo.png"), "written");
    EXPECT_EQ(entry_names(elsewhere()), (Strings{"logo.pdf", "logo.png"}));
}

// ---- nothing outside the folder is read -----------------------------------------------------------

TEST_F(LinkLeadingOut, AnInputLinkingOutIsNotReadAndALinkInsideIs)
{
    // A marker that no output would hold by chance: finding it under converted would prove that
    // the linked file had been read.
    const std::string secret = "SECRET-7f3a1c";
    write_file(elsewhere() / "id_rsa", secret);
    const fs::path leaking = folder() / "env.svg";
    fs::create_symlink(elsewhere() / "id_rsa", leaking);
    fs::create_directories(folder() / "sub");
    write_file(folder() / "sub" / "real.svg", red_square_svg());
    const fs::path inside = folder() / "inside.svg";
    // The relative target resolves from art to art/sub/real.svg, which is inside the chosen
    // folder.
    fs::create_symlink(fs::path("sub") / "real.svg", inside);

    const Strings refused = export_lines(leaking, out(), FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf, vopplet::Step::Ai});
    ASSERT_EQ(refused.size(), 4u);
    for (const std::string& line : refused) {
        EXPECT_TRUE(starts_with(line, "\u2717 ")) << line;
        EXPECT_NE(line.find("outside the chosen folder"), std::string::npos) << line;
    }
    // Searches the whole output tree, not just the expected names, so a leak into a temporary or
    // oddly named file would be found too.
    for (const auto& entry : fs::recursive_directory_iterator(out())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_file(entry.path()).find(secret), std::string::npos) << entry.path();
        }
    }

    const Strings taken = export_lines(inside, out(), png_and_pdf);
    // The outputs take the link's name, inside, and not that of the drawing it leads to, real.
    EXPECT_EQ(taken, (Strings{host_separators("\u2713 SVG  -> SVG Format/inside.svg"),
                              host_separators("\u2713 PNG  -> PNG Format/inside.png"),
                              host_separators("\u2713 PDF  -> PDF Format/inside.pdf")}));
}

TEST_F(LinkLeadingOut, ABasePdfLinkingOutIsNotReadAndALinkInsideIs)
{
    const fs::path ai_folder = out() / "AI Format";
    fs::create_directories(ai_folder);
    // The target is a whole PDF, so only its place outside the chosen folder can fail the step.
    fs::create_symlink(elsewhere() / "logo.pdf", ai_folder / "logo.pdf");

    Strings lines = export_lines(input(), out(), FormatFlags{vopplet::Step::Ai});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(starts_with(lines[1], "\u2717 AI   : ")) << lines[1];
    EXPECT_NE(lines[1].find("outside the chosen folder"), std::string::npos) << lines[1];
    EXPECT_EQ(entry_names(ai_folder), Strings{"logo.pdf"}) << "no AI file, and the link stays";

    // Removes the link itself, not the file it points at, and frees the name for a link that stays
    // inside.
    fs::remove(ai_folder / "logo.pdf");
    write_file(folder() / "drawn.pdf", "%PDF-1.4 made by hand\n%%EOF\n");
    fs::create_symlink(folder() / "drawn.pdf", ai_folder / "logo.pdf");
    lines = export_lines(input(), out(), FormatFlags{vopplet::Step::Ai});
    EXPECT_EQ(lines[1], host_separators("\u2713 AI   -> AI Format/logo.ai"));
    // The AI holds the linked PDF's bytes unchanged: the step copies the base PDF rather than
    // drawing the input again.
    EXPECT_EQ(read_file(ai_folder / "logo.ai"), "%PDF-1.4 made by hand\n%%EOF\n");
    EXPECT_TRUE(fs::exists(folder() / "drawn.pdf")) << "only the link is removed";
}

// ---- the base PDF --------------------------------------------------------------------------------

TEST_F(Hostile, ABasePdfThatIsNoWholePdfFailsTheAi)
{
    const fs::path ai_folder = out() / "AI Format";
    fs::create_directories(ai_folder);
    // One case has neither mark, one has the header without the end and one the end without the
    // header. Both are needed, so testing just one of them would let a broken file through.
    for (const std::string junk : {"just some text\n", "%PDF-1.4 cut short by a full disk", "%%EOF"}) {
        write_file(ai_folder / "logo.pdf", junk);
        // The run's own PDF is chosen as well, but the AI must fail over the file lying in its
        // folder and not quietly fall back on the other one.
        const Strings lines = export_lines(input(), out(), FormatFlags{vopplet::Step::Pdf, vopplet::Step::Ai});
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(starts_with(lines[2], "\u2717 AI   : ")) << lines[2];
        EXPECT_NE(lines[2].find("not a whole PDF"), std::string::npos) << lines[2];
        EXPECT_EQ(entry_names(ai_folder), Strings{"logo.pdf"}) << junk;
    }
}

// ---- links where outputs go ----------------------------------------------------------------------

struct LinkCase {
    const char* folder;
    const char* name;
    // The AI case below chooses the PDF as well, because an AI made from the run's PDF needs no
    // Inkscape.
    FormatFlags flags;
};

class LinkAtOutput : public Hostile, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkAtOutput, IsReplacedByTheOutputAndItsTargetLeftAlone)
{
    const LinkCase& c = GetParam();
    const fs::path victim = dir.path() / "victim";
    write_file(victim, "someone else's file");
    // A known, narrow mode, so that a change of permissions made through the link would show
    // afterwards.
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(out() / c.folder);
    const fs::path output = out() / c.folder / c.name;
    fs::create_symlink(victim, output);

    const Strings lines = export_lines(input(), out(), c.flags);
    for (const std::string& line : lines)
        EXPECT_TRUE(starts_with(line, "\u2713 ")) << line;
    // This looks at the name itself. The next check follows links and would already have been true
    // before the run, since victim is a regular file, so it proves nothing without this one.
    EXPECT_FALSE(fs::is_symlink(output));
    EXPECT_TRUE(fs::is_regular_file(output));
    EXPECT_EQ(read_file(victim), "someone else's file");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

INSTANTIATE_TEST_SUITE_P(Outputs, LinkAtOutput,
                         testing::Values(LinkCase{"SVG Format", "logo.svg", FormatFlags()},
                                         LinkCase{"PNG Format", "logo.png", FormatFlags{vopplet::Step::Png}},
                                         LinkCase{"AI Format", "logo.ai", FormatFlags{vopplet::Step::Pdf, vopplet::Step::Ai}}),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                             // Takes the first two characters, plus a third unless it is a space:
                             // "SVG Format" gives 2 + 1 = 3, "SVG", and "AI Format" gives 2 + 0 =
                             // 2, "AI". The whole folder name would not do, as test names cannot
                             // hold spaces.
                             return std::string(info.param.folder, 2 + (info.param.folder[2] != ' '));
                         });

// ---- a full disk during the copies ---------------------------------------------------------------

class FullDisk : public Hostile {};

TEST_F(FullDisk, DuringTheSvgCopyKeepsTheEarlierCopyWhole)
{
    // The two drawings differ in size and in padding, so the earlier copy can be told from a new
    // one. The padding alone takes both well past the 40 bytes allowed below.
    write_file(input(), red_square_svg(40, 40) + std::string(200, ' '));
    ASSERT_EQ(export_lines(input(), out(), FormatFlags())[0], host_separators("\u2713 SVG  -> SVG Format/logo.svg"));
    const fs::path copy = out() / "SVG Format" / "logo.svg";
    const std::string earlier = read_file(copy);
    write_file(input(), red_square_svg(8, 8) + std::string(300, ' '));

    Strings lines;
    {
        // Stands in for the full disk: a write past the limit fails partway, with "File too large"
        // instead of "No space left on device". The block confines the limit to the export.
        testsupport::FileSizeLimit limit(40);
        lines = export_lines(input(), out(), FormatFlags());
    }
    // The error names the copy the user expects, not the hidden temporary file that the write
    // really failed on.
    EXPECT_EQ(lines, Strings{"\u2717 SVG  : [Errno 27] File too large: '" + path_utf8(copy) + "'"});
    EXPECT_EQ(read_file(copy), earlier);
    EXPECT_EQ(entry_names(out() / "SVG Format"), Strings{"logo.svg"});
}

// Built on the Inkscape fixture instead of Hostile, so the test below lays out its own folder,
// drawing and outputs.
class FullDiskAi : public InkscapeEnvTest {};

TEST_F(FullDiskAi, DuringTheAiCopyKeepsTheEarlierAiAndTheBasePdf)
{
    use_no_inkscape();
    TempDir dir;
    const fs::path svg = dir / "logo.svg", out = dir / "converted";
    write_file(svg, red_square_svg());
    const fs::path ai_folder = out / "AI Format";
    fs::create_directories(ai_folder);
    write_file(ai_folder / "logo.ai", "%PDF-1.5 the earlier one");
    // A base PDF lying in the folder is taken as it is: only the copy onto logo.ai is left to fail.
    const std::string base = "%PDF-1.4\n" + std::string(4000, 'p') + "\n%%EOF\n";
    // The base is 9 + 4000 + 7 = 4016 bytes, a whole PDF that passes the check but cannot be
    // copied under the limit of 1000.
    write_file(ai_folder / "logo.pdf", base);

    Strings lines;
    {
        testsupport::FileSizeLimit limit(1000);
        lines = export_lines(svg, out, FormatFlags{vopplet::Step::Ai});
    }
    // Index 1 is the AI; the SVG copy's line before it is not what is tested here.
    EXPECT_EQ(lines[1], "\u2717 AI   : [Errno 27] File too large: '" + path_utf8(ai_folder / "logo.ai") + "'");
    EXPECT_EQ(read_file(ai_folder / "logo.ai"), "%PDF-1.5 the earlier one");
    EXPECT_EQ(read_file(ai_folder / "logo.pdf"), base) << "the base PDF stays for the next run";
    // Neither a temporary file nor a partial copy may remain beside the two files that were there
    // before.
    EXPECT_EQ(entry_names(ai_folder), (Strings{"logo.ai", "logo.pdf"}));
}

#endif  // POSIX: FIFOs, devices, file size limits

// ---- names that would break the log --------------------------------------------------------------

struct NameCase {
    // Also the test's name, so it is kept apart from the odd name being tested, which could not
    // serve as one.
    const char* label;
    std::string name;
    std::string shown;  // how the name appears in the log
};

// Needs nothing from Hostile: the drawing goes straight into a temporary folder under the name
// being tested.
class NameInTheLog : public testing::TestWithParam<NameCase> {};

TEST_P(NameInTheLog, StaysOnItsOwnLineAndShowsItsOddCharactersEscaped)
{
    const NameCase& c = GetParam();
    TempDir dir;
    const fs::path svg = dir.path() / path_from_utf8(c.name);
    write_file(svg, red_square_svg());

    Strings lines = export_lines(svg, dir / "converted", FormatFlags{vopplet::Step::Png});
    // The progress line is made apart from the export's lines. Putting it first lets the loop
    // below check it too: index 0 is progress, 1 the copy and 2 the PNG.
    lines.insert(lines.begin(), vopplet::progress_line(1, 1, svg));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[1/1] " + c.shown);
    EXPECT_EQ(lines[1], host_separators("\u2713 SVG  -> SVG Format/") + c.shown);
    for (const std::string& line : lines) {
        // The comparisons above do not cover the PNG line, so this check and the next matter most
        // for it: a raw line break would split the entry, and a raw escape character would reach
        // the terminal.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    // The file itself keeps its real name.
    EXPECT_TRUE(fs::exists(dir / "converted" / "SVG Format" / path_from_utf8(c.name)));
}

const NameCase name_cases[] = {
#ifndef _WIN32
    // Windows refuses control characters in names, and its names are UTF-16, never
    // bytes that are not UTF-8.
    NameCase{"line_breaks", "x\n=== Selesai ===\n.svg", "x\\n=== Selesai ===\\n.svg"},
    NameCase{"escape_sequence", "\x1b[31mred.svg", "\\x1b[31mred.svg"},
    NameCase{"tab_and_cr", "a\tb\r.svg", "a\\tb\\r.svg"},
    NameCase{"invalid_utf8", "bad\xff\xfe.svg", "bad\\xff\\xfe.svg"},
#endif
    NameCase{"unicode_line_separator", "a\u2028b.svg", "a\\u2028b.svg"},
    NameCase{"text_frame_marks", "a\ufdd0b\ufdd1.svg", "a\\ufdd0b\\ufdd1.svg"},
    NameCase{"bidi_override_and_isolate", "a\u202eb\u2067c.svg", "a\\u202eb\\u2067c.svg"},
    NameCase{"emoji_joiner_kept", "\U0001f469\u200d\U0001f4bb.svg", "\U0001f469\u200d\U0001f4bb.svg"},
    NameCase{"plain_unicode_kept", "caf\u00e9 \u65e5\u672c.svg", "caf\u00e9 \u65e5\u672c.svg"}};

// On Windows only the cases after the #endif are in the array, and ValuesIn takes whatever it
// holds, so no count needs changing when a case is added.
INSTANTIATE_TEST_SUITE_P(
    Names, NameInTheLog, testing::ValuesIn(name_cases),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

}  // namespace
