// SPDX-License-Identifier: MIT
// A run over a folder and its subfolders, piece by piece: the listing of the tree (what is entered,
// what is not, in which order under each platform's rule), the names its outputs and log lines get,
// which outputs a run may write when names meet in one mirrored folder, the worker's request, and
// the mirrored output folders made one level at a time, never through a link. Whole runs with
// workers are in test_runner.cpp.
#include "export.h"
#include "files.h"
#include "fsutil.h"
#include "listing.h"
#include "names.h"
#include "outcome.h"
#include "outputtree.h"
#include "protocol.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <set>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;
using vopplet::path_from_utf8;
using vopplet::path_utf8;
using vopplet::Platform;
using vopplet::Step;
using Strings = std::vector<std::string>;

namespace {

// write_file, with the folders on the way made first.
void put(const fs::path& path, const std::string& contents = "<svg/>")
{
    // Levels that already exist are accepted, so several drawings can share a folder and a test
    // can add to a tree it has already begun.
    fs::create_directories(path.parent_path());
    write_file(path, contents);
}

// Turns each path into text through generic_subfolder, so one expected list written with '/'
// serves on every host. Order and duplicates are kept, because the tests compare the whole
// sequence and not just the set of names.
Strings generic(const std::vector<fs::path>& paths)
{
    Strings result;
    for (const fs::path& path : paths)
        result.push_back(vopplet::generic_subfolder(path));
    return result;
}

// ---- the listing ---------------------------------------------------------------------------------

class TreeListing : public ::testing::Test {
protected:
    // Builds the tree each test starts from. GoogleTest makes a new fixture, and with it a new
    // TempDir, for each test, so what one test adds to the tree does not reach the next.
    TreeListing()
    {
        // Each name has its part: "a", "a b" and "a-b.svg" differ only after the first letter and
        // test the order; notes.txt is no drawing; the top "converted" must be left out while
        // "inner/converted" is an ordinary folder; "folder.svg" is a folder with a drawing's name;
        // "A" and "a" differ only in case.
        for (const char* name : {"b.svg", "a b/x.svg", "a/z.svg", "a/deep/er/y.svg", "a/deep/notes.txt",
                                 "a-b.svg", "Caf\u00e9/\u00e9t\u00e9.svg", "converted/PNG Format/old.svg",
                                 "inner/converted/kept.svg", "folder.svg/in.svg", ".hidden/h.svg", "A/Up.svg"})
            put(art / path_from_utf8(name));
        // Folders that hold nothing must add nothing to the list, at either level.
        fs::create_directories(art / "empty" / "emptier");
        // The target for out-link. It holds a drawing, so a listing that followed the link would
        // show outside.svg and fail the comparison.
        fs::create_directory(dir / "elsewhere");
        write_file(dir / "elsewhere" / "outside.svg", "<svg/>");
        std::error_code error;
        // Links to folders, inside and out, with and without a drawing's name: never entered.
        fs::create_directory_symlink(dir / "elsewhere", art / "out-link", error);
        // Making links can be refused, as on Windows without the right to do it. The call with an
        // error code lets the fixture go on then, and the tests shorten their expected lists by
        // this flag.
        links_made = !error;
        if (links_made) {
            // A relative target is resolved from the folder holding the link, not from the working
            // directory: loop-link leads to art/a, and file-link.svg, lying in art/a, leads by
            // "../b.svg" to art/b.svg.
            fs::create_directory_symlink("a", art / "loop-link");
            fs::create_directory_symlink("a", art / "a" / "deep" / "up.svg");
            fs::create_symlink("../b.svg", art / "a" / "file-link.svg");
        }
#ifndef _WIN32
        // Outside Windows links are required, so that a failure to make them shows as a failed
        // test and not as a quietly shorter expected list.
        EXPECT_TRUE(links_made) << error.message();
#endif
        // "A" and "a" are one folder where names ignore case.
        case_sensitive = fs::exists(art / "A" / "Up.svg") && !fs::exists(art / "a" / "Up.svg");
    }

    // Must stay above art: members are initialised in the order of their declaration, and art is
    // computed from dir.
    TempDir dir;
    const fs::path art = dir / "art";  // the chosen folder; "elsewhere" beside it is outside
    bool links_made = false;
    // Found by probing the file system, not by asking for the platform: if A/Up.svg can also be
    // reached as a/Up.svg, the two spellings are one folder and the expected lists have to change.
    bool case_sensitive = true;
};

// The Linux list is taken first, from the constructor's tree alone; the folder and files for the
// Windows rule are added only after that. Links with a drawing's name appear as entries
// themselves, as a/file-link.svg does, but nothing from beyond out-link or loop-link may appear.
TEST_F(TreeListing, EntersRealFoldersButTheTopConvertedAndNoLinkInPartByPartOrder)
{
    // '/' sorts after ' ' and '-' but the folders' parts are compared first: "a/..." before "a b/"
    // and "a-b.svg", however the platform spells its separator.
    Strings expected{".hidden/h.svg", "A/Up.svg",   "Caf\u00e9/\u00e9t\u00e9.svg", "a/deep/er/y.svg",
                     "a/deep/up.svg", "a/file-link.svg", "a/z.svg", "a b/x.svg", "a-b.svg", "b.svg",
                     "folder.svg/in.svg", "inner/converted/kept.svg"};
    // Without links two entries go: a/file-link.svg, found by the "link" in its name, and
    // a/deep/up.svg, which has to be named because its own name does not contain the word.
    if (!links_made)
        std::erase_if(expected, [](const std::string& name) { return name.find("link") != std::string::npos || name == "a/deep/up.svg"; });
    // The constructor makes "a" before it comes to "A/Up.svg", so the merged folder keeps the
    // lower-case spelling. Under the Linux rule 'U' (0x55) sorts before 'd' (0x64), which puts
    // a/Up.svg ahead of a/deep.
    if (!case_sensitive)  // "A/Up.svg" went into "a", where it sorts first
        expected.insert(std::find(expected.erase(std::find(expected.begin(), expected.end(), "A/Up.svg")), expected.end(),
                                  "a/deep/er/y.svg"),
                        "a/Up.svg");
    // The platform is passed in, so both rules are tested on each host; only the file system
    // underneath is the host's own.
    EXPECT_EQ(generic(vopplet::list_svg_tree(art, Platform::Linux)), expected);

    // Windows: any case, lower-cased order, and "Converted" is the run's own folder too.
    fs::create_directory(art / "Converted");
    // Where names ignore case, create_directory has found the existing "converted" and the file
    // lands in there; elsewhere "Converted" is a second folder. Either way the file must not be
    // listed under the Windows rule.
    write_file(art / "Converted" / "in-outputs.SVG", "<svg/>");
    // The upper-case extension must be accepted under the Windows rule. Lower-cased, "z.svg" and
    // "z2.svg" first differ at '.' (0x2E) and '2' (0x32), so z.svg comes first.
    write_file(art / "a" / "Z2.SVG", "<svg/>");
    const Strings windows = generic(vopplet::list_svg_tree(art, Platform::Windows));
    if (case_sensitive) {
        // Two things move against the Linux list. "Café" is compared as "café" and falls behind
        // "b.svg", where its capital had put it ahead of "a". And A/Up.svg stays ahead of a/deep
        // although "up" sorts after "deep": folders that differ only in case are told apart by
        // their spelling before their contents are compared.
        Strings expected_windows{".hidden/h.svg", "A/Up.svg", "a/deep/er/y.svg", "a/deep/up.svg", "a/file-link.svg",
                                 "a/z.svg", "a/Z2.SVG", "a b/x.svg", "a-b.svg", "b.svg", "Caf\u00e9/\u00e9t\u00e9.svg",
                                 "folder.svg/in.svg", "inner/converted/kept.svg"};
        if (!links_made)
            std::erase_if(expected_windows, [](const std::string& name) {
                return name.find("link") != std::string::npos || name == "a/deep/up.svg";
            });
        EXPECT_EQ(windows, expected_windows);
    } else {
        // One folder "a" for "A" and "a": only what no folder of this kind could change.
        for (const char* absent : {"Converted/in-outputs.SVG", "converted/PNG Format/old.svg"})
            EXPECT_EQ(std::count(windows.begin(), windows.end(), absent), 0) << absent;
    }
}

// Ties three functions together: plan_run must give the files of list_svg_tree in the same order,
// and input_subfolder must lead from a planned path back to the folder the listing had found.
TEST_F(TreeListing, PlanWithSubfoldersGivesPathsBelowTheFolderAndTheFlatPlanStaysFlat)
{
    const vopplet::RunPlan tree = vopplet::plan_run(art, true);
    ASSERT_EQ(tree.refusal, vopplet::RunPlan::Refusal::None);
    const std::vector<fs::path> listed = vopplet::list_svg_tree(art);
    // An assertion that ends the test, since the loop below uses one index for both lists.
    ASSERT_EQ(tree.files.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(tree.files[i], (art / listed[i]).make_preferred());
        // For a/z.svg the result must be "a", the parent of the listed path; for b.svg, directly
        // in the folder, both sides are empty paths.
        EXPECT_EQ(vopplet::input_subfolder(tree.files[i], tree.out_base), listed[i].parent_path());
    }
    const vopplet::RunPlan flat = vopplet::plan_run(art);
    EXPECT_EQ(flat.files, vopplet::list_svg_files(art));

    // A tree whose drawings are all in subfolders is no folder without drawings.
    TempDir only_below;
    put(only_below / "sub" / "x.svg");
    // Without the second argument the same folder is refused, so the flat run does not look below
    // the top even when it finds nothing there.
    EXPECT_EQ(vopplet::plan_run(only_below.path()).refusal, vopplet::RunPlan::Refusal::NoSvgFiles);
    EXPECT_EQ(vopplet::plan_run(only_below.path(), true).files.size(), 1u);
}

// A folder that does not exist gives an empty list and no exception. A tree holding only a text
// file also gives an empty list, and plan_run turns that into the refusal NoSvgFiles even with
// subfolders asked for.
TEST(TreeListingEdges, MissingFolderOrOneWithoutDrawingsGivesNothing)
{
    TempDir dir;
    EXPECT_TRUE(vopplet::list_svg_tree(dir / "missing").empty());
    fs::create_directories(dir / "a" / "b");
    put(dir / "a" / "b" / "x.txt", "");
    EXPECT_TRUE(vopplet::list_svg_tree(dir.path()).empty());
    EXPECT_EQ(vopplet::plan_run(dir.path(), true).refusal, vopplet::RunPlan::Refusal::NoSvgFiles);
}

// ---- the order of relative paths -----------------------------------------------------------------

struct OrderCase {
    const char* a;
    const char* b;
    Platform platform;
    // Whether a comes before b. For two different paths the test also expects the opposite answer
    // with the arguments swapped, so one row covers both directions.
    bool less;
};

class RelativeOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RelativeOrder, ComparesPartByPart)
{
    const OrderCase& c = GetParam();
    EXPECT_EQ(vopplet::relative_path_less(c.a, c.b, c.platform), c.less) << c.a << " < " << c.b;
    // Equal paths are kept out of the swapped check: neither is less than the other, so the
    // negation would wrongly expect true for a/x.svg against itself.
    if (std::string_view(c.a) != c.b) {
        EXPECT_EQ(vopplet::relative_path_less(c.b, c.a, c.platform), !c.less) << "a strict, total order";
    }
}

// For "a/x.svg" and "a b/x.svg" the first parts are "a" and "a b", and the shorter one wins; as
// whole strings ' ' (0x20) would beat '/' (0x2F) and turn the order round. "B" precedes "a" by its
// code on Linux but follows it once lower-cased for Windows. The row A/x.svg against a/x.svg shows
// that a tie after lower-casing is settled by the spelling, which keeps the order total.
INSTANTIATE_TEST_SUITE_P(
    Paths, RelativeOrder,
    ::testing::Values(OrderCase{"a/x.svg", "a b/x.svg", Platform::Linux, true},
                      OrderCase{"a/x.svg", "a-b.svg", Platform::Linux, true},
                      OrderCase{"a/x.svg", "a.svg", Platform::Linux, true},
                      OrderCase{"z.svg", "a/x.svg", Platform::Linux, false},
                      OrderCase{"a/b/c.svg", "a/b.svg", Platform::Linux, true},
                      OrderCase{"a", "a/b.svg", Platform::Linux, true},
                      OrderCase{"B/x.svg", "a/x.svg", Platform::Linux, true},
                      OrderCase{"B/x.svg", "a/x.svg", Platform::Windows, false},
                      OrderCase{"a/Y.svg", "a/x.svg", Platform::Windows, false},
                      OrderCase{"A/x.svg", "a/x.svg", Platform::Windows, true},
                      OrderCase{"a/x.svg", "a/x.svg", Platform::Linux, false}));

// ---- names of outputs and log lines --------------------------------------------------------------

TEST(TreeNames, OutputsAndProgressNameTheSubfolderWithThePlatformsSeparator)
{
    // The drawing's path supplies only the file name; the folders between come from the subfolder
    // argument. So logo.svg with social/deep becomes PNG Format/social/deep/logo.png, and /art
    // appears in none of the results.
    const fs::path svg = fs::path("/art") / "social" / "deep" / "logo.svg";
    const fs::path subfolder = fs::path("social") / "deep";
    EXPECT_EQ(vopplet::relative_output(Step::Png, svg, Platform::Linux, subfolder), "PNG Format/social/deep/logo.png");
    EXPECT_EQ(vopplet::relative_output(Step::Ai, svg, Platform::Windows, subfolder), "AI Format\\social\\deep\\logo.ai");
    // With no subfolder passed the output lies directly in the format folder, although this
    // drawing's path has two more levels: the path itself is not searched for them.
    EXPECT_EQ(vopplet::relative_output(Step::Svg, svg, Platform::Windows), "SVG Format\\logo.svg");
    EXPECT_EQ(vopplet::shown_relative(subfolder, "x.svg", Platform::Windows), "social\\deep\\x.svg");
    EXPECT_EQ(vopplet::shown_relative({}, "x.svg", Platform::Windows), "x.svg");
    // progress_line is given no platform, so the expected text is brought to the host's separators
    // before the comparison.
    EXPECT_EQ(vopplet::progress_line(2, 9, svg, subfolder),
              "[2/9] " + testsupport::host_separators("social/deep/logo.svg"));
    // A name that would split its line stays one line below a subfolder too.
    EXPECT_EQ(vopplet::progress_line(1, 1, fs::path("/art/a\nb") / "x.svg", "a\nb"),
              "[1/1] " + testsupport::host_separators("a\\nb/x.svg"));
}

TEST(TreeNames, AnUnreadFolderIsOneFailureLineWhateverItsName)
{
    // The newline in the folder's name must come out as a backslash and an n, so that one unread
    // folder stays one line of the log.
    const std::string line = vopplet::unread_folder_line("[Errno 13] Permission denied: '/art/a\nb'");
    EXPECT_EQ(line, "\u2717 folder not read, so its drawings are left out: [Errno 13] Permission denied: '/art/a\\nb'");
}

struct SubfolderCase {
    const char* svg;
    const char* out_base;
    // The subfolder with '/' between its parts. It is empty both for a drawing directly in the
    // folder and for one that does not lie below it.
    const char* expected;
};

class InputSubfolder : public ::testing::TestWithParam<SubfolderCase> {};

// The folder of the run is the parent of the output root: /art/converted gives /art, and
// /art/social/x.svg lies below that in "social".
TEST_P(InputSubfolder, IsTheDrawingsFolderBelowTheOneHoldingTheOutputRoot)
{
    const SubfolderCase& c = GetParam();
    EXPECT_EQ(vopplet::generic_subfolder(vopplet::input_subfolder(path_from_utf8(c.svg), path_from_utf8(c.out_base))),
              c.expected);
}

// The edges: a slash at the end of the output root must not make "converted" itself the parent; a
// "." present in both paths counts as no level; a drawing elsewhere, or a relative path beside an
// absolute root, gives an empty subfolder and not one made of "..".
INSTANTIATE_TEST_SUITE_P(
    Places, InputSubfolder,
    ::testing::Values(SubfolderCase{"/art/x.svg", "/art/converted", ""},
                      SubfolderCase{"/art/social/x.svg", "/art/converted", "social"},
                      SubfolderCase{"/art/a/b/x.svg", "/art/converted/", "a/b"},
                      SubfolderCase{"/art/./a/x.svg", "/art/./converted", "a"},
                      SubfolderCase{"/elsewhere/x.svg", "/art/converted", ""},
                      SubfolderCase{"/x.svg", "/art/converted", ""},
                      SubfolderCase{"art/a/x.svg", "art/converted", "a"},
                      SubfolderCase{"art/a/x.svg", "/art/converted", ""}));

// ---- what a run may write ------------------------------------------------------------------------

TEST(TreeClaims, NamesMeetOnlyInOneMirroredFolderAndAnOutputNeverTakesAMirroredFoldersName)
{
    // In each row checked below the Svg step stays with the worker, even where names meet; the
    // refusals concern Png and Pdf, whose names are built from the drawing's stem.
    const std::vector<Step> steps{Step::Svg, Step::Png, Step::Pdf};
    // As list_svg_tree orders them; "a.svg" and its folder "a.png" meet in the PNG folder.
    const std::vector<std::pair<const char*, const char*>> rows{
        {"a.png/in.svg", "a.png"}, {"a.svg", ""}, {"logo.svg", ""}, {"social/logo.svg", "social"},
        {"social/Logo.svg", "social"}, {"social/logo.SVG", "social"}};
    // Parallel lists: subfolders[i] belongs to files[i], and the claims come back under the same
    // index, so the numbers below are those of the rows above.
    std::vector<fs::path> files, subfolders;
    for (const auto& [file, subfolder] : rows) {
        files.push_back(fs::path("/art") / path_from_utf8(file));
        subfolders.push_back(path_from_utf8(subfolder));
    }
    // Reduces a claim's refusals to their steps, in the order reported, so they can be compared
    // with a plain list.
    const auto refused_steps = [](const vopplet::OutputClaim& claim) {
        std::vector<Step> refused;
        for (const vopplet::StepOutcome& outcome : claim.refused)
            refused.push_back(outcome.step);
        return refused;
    };
    // Both rules run on each host: the paths under /art are only names here and are not created.
    for (const Platform platform : {Platform::Linux, Platform::Windows}) {
        SCOPED_TRACE(platform == Platform::Windows ? "Windows" : "Linux");
        const std::vector<vopplet::OutputClaim> claims = vopplet::claim_outputs(files, steps, platform, subfolders);
        ASSERT_EQ(claims.size(), files.size());
        EXPECT_EQ(vopplet::steps_of(claims[0].worker_outputs), steps) << "the mirrored folder's own drawing";
        // in.svg needs a folder PNG Format/a.png, and a.svg would write a file of that very name,
        // so a.svg loses its PNG. Its PDF is a.pdf, which nothing else wants, and is kept.
        EXPECT_EQ(vopplet::steps_of(claims[1].worker_outputs), (std::vector<Step>{Step::Svg, Step::Pdf}));
        ASSERT_EQ(refused_steps(claims[1]), std::vector<Step>{Step::Png});
        // The refusal must tell the user both sides: the output that is not written and the name
        // it collides with. The assertion above guarantees that refused[0] exists.
        EXPECT_NE(claims[1].refused[0].detail.find(vopplet::relative_output(Step::Png, files[1], platform)),
                  std::string::npos);
        EXPECT_NE(claims[1].refused[0].detail.find("'a.png'"), std::string::npos) << claims[1].refused[0].detail;
        EXPECT_EQ(vopplet::steps_of(claims[2].worker_outputs), steps);
        // logo.svg at the top gives PNG Format/logo.png and this one PNG Format/social/logo.png,
        // so there is nothing to refuse.
        EXPECT_EQ(vopplet::steps_of(claims[3].worker_outputs), steps) << "one stem in two folders is two outputs";
        // "Logo" is "logo" where names ignore case.
        EXPECT_EQ(vopplet::steps_of(claims[4].worker_outputs), platform == Platform::Windows ? std::vector<Step>{Step::Svg} : steps);
        // Only the extension's case differs, so logo.SVG shares the stem "logo" with
        // social/logo.svg under both rules, and the PNG and PDF of that stem are already claimed
        // by the earlier row.
        EXPECT_EQ(vopplet::steps_of(claims[5].worker_outputs), std::vector<Step>{Step::Svg});
        for (const vopplet::StepOutcome& outcome : claims[5].refused) {
            EXPECT_NE(outcome.detail.find(vopplet::relative_output(outcome.step, files[5], platform, subfolders[5])),
                      std::string::npos)
                << outcome.detail;
            // The holder named is the drawing that came first, logo.svg; under the Windows rule
            // Logo.svg wanted the same outputs too, but did not get them.
            EXPECT_NE(outcome.detail.find("'logo.svg'"), std::string::npos) << outcome.detail;
        }
    }
    // Without subfolders the claims are what they were: one folder for all.
    const std::vector<vopplet::OutputClaim> flat = vopplet::claim_outputs(files, steps, Platform::Linux);
    // With no subfolders nothing needs a folder a.png, so a.svg has its PNG back, while
    // social/logo.svg now meets the logo.svg of the row before it.
    EXPECT_EQ(vopplet::steps_of(flat[1].worker_outputs), steps);
    EXPECT_EQ(vopplet::steps_of(flat[3].worker_outputs), std::vector<Step>{Step::Svg}) << "logo.svg twice in one folder";
}

// ---- the worker's request ------------------------------------------------------------------------

TEST(TreeRequest, CarriesTheSubfolderAndAFlatRequestKeepsItsSevenFields)
{
    namespace protocol = vopplet::protocol;
    // The tab and the spaces in the names are deliberate: the count of eight fields below shows
    // that neither is taken for the border between two fields.
    protocol::FileRequest request{{vopplet::FormatFlags{vopplet::Step::Png, vopplet::Step::Eps}, 2}, "/art/a b/x\ty.svg",
                                  "/art/converted", fs::path("a b") / "x\ty"};
    const std::string line = protocol::request_line(request);
    // The line's last character, its ending, is cut off first; otherwise it would become part of
    // the last field.
    const Strings fields = protocol::split(line.substr(0, line.size() - 1));
    ASSERT_EQ(fields.size(), 8u);
    // The subfolder is the last field, with '/' between its parts, and split gives the tab back as
    // a real tab.
    EXPECT_EQ(fields[7], "a b/x\ty");
    const std::optional<protocol::FileRequest> parsed = protocol::parse_request(fields);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->subfolder, request.subfolder);
    EXPECT_EQ(parsed->svg, request.svg);

    // An empty subfolder is not sent as an empty eighth field but left out, and parse_request must
    // read the shorter line as a request without a subfolder.
    request.subfolder.clear();
    const std::string flat = protocol::request_line(request);
    EXPECT_EQ(protocol::split(flat.substr(0, flat.size() - 1)).size(), 7u);
    // Asserted before the next line dereferences the same result.
    ASSERT_TRUE(protocol::parse_request(protocol::split(flat.substr(0, flat.size() - 1))));
    EXPECT_TRUE(protocol::parse_request(protocol::split(flat.substr(0, flat.size() - 1)))->subfolder.empty());
}

// ---- the mirrored output folders -----------------------------------------------------------------

class MirroredFolder : public ::testing::Test {
protected:
    // Only names the path and makes nothing. The first two tests create the folder themselves; the
    // export test leaves that to export_file and later checks that it is absent.
    fs::path out() const { return dir / "art" / "converted"; }

    TempDir dir;
};

TEST_F(MirroredFolder, IsMadeLevelByLevelBelowTheFormatFolderAndWrittenThrough)
{
    fs::create_directories(out());
    const auto folder = vopplet::output_folder(out(), "PNG Format", fs::path("a") / "b c" / "d");
    // Ends the test before the pointer is used below if no open folder came back.
    ASSERT_TRUE(folder && folder->valid());
    EXPECT_EQ(folder->path(), out() / "PNG Format" / "a" / "b c" / "d");
    {
        // The inner scope destroys the TempFile before x.png is read back. commit() comes after
        // the last write, as the output gets its content from what was written until then.
        vopplet::TempFile file(vopplet::OutputTarget(folder, "x.png"));
        std::fputs("png", file.file());
        file.commit();
    }
    EXPECT_EQ(testsupport::read_file(out() / "PNG Format" / "a" / "b c" / "d" / "x.png"), "png");
    // Names that would climb out of the tree are no subfolder.
    for (const fs::path& bad : {fs::path("a") / ".." / "..", fs::path("/etc"), fs::path("a") / "."})
        EXPECT_THROW(vopplet::output_folder(out(), "PNG Format", bad), std::invalid_argument) << bad;
}

#ifndef _WIN32
TEST_F(MirroredFolder, ALinkOrAFileAtAnyLevelIsRefusedNamingThatLevelAndNothingIsWrittenThroughIt)
{
    const fs::path elsewhere = dir / "elsewhere";
    // The folder "b" exists beyond the link, so following it would succeed; the refusal can
    // therefore only come from the link and not from a level that is absent.
    fs::create_directories(elsewhere / "b");
    fs::create_directories(out() / "PNG Format" / "a");
    fs::create_directory_symlink(elsewhere, out() / "PNG Format" / "a" / "linked");
    try {
        vopplet::output_folder(out(), "PNG Format", fs::path("a") / "linked" / "b");
        FAIL() << "a link in the mirrored tree was followed";
    } catch (const std::runtime_error& e) {
        // The message must name the level "linked", where the walk stopped, and not the full path
        // that was asked for.
        EXPECT_EQ(e.what(), vopplet::link_refusal(out() / "PNG Format" / "a" / "linked"));
    }
    write_file(out() / "PNG Format" / "a" / "file", "mine");
    try {
        vopplet::output_folder(out(), "PNG Format", fs::path("a") / "file" / "b");
        FAIL() << "a file in the way was taken for a folder";
    } catch (const vopplet::FsError& e) {
        // A file in the way is told apart from a link: it gives an FsError with not_a_directory,
        // whose text holds the path of the level concerned.
        EXPECT_EQ(e.code(), std::errc::not_a_directory);
        EXPECT_NE(std::string(e.what()).find(vopplet::shown_path(out() / "PNG Format" / "a" / "file")),
                  std::string::npos)
            << e.what();
    }
    // Nothing came through the link: "b" is still the only entry and still empty, and the file in
    // the way keeps its content.
    EXPECT_EQ(testsupport::entry_names(elsewhere), Strings{"b"});
    EXPECT_TRUE(testsupport::entry_names(elsewhere / "b").empty());
    EXPECT_EQ(testsupport::read_file(out() / "PNG Format" / "a" / "file"), "mine");
}

// A drawing of a subfolder through the whole export: its outputs below each format folder, and once
// its folder is a link (as a user might make it during a run), nothing of it is read or written.
TEST_F(MirroredFolder, ExportOfASubfoldersDrawingMirrorsItAndRefusesItsFolderOnceALink)
{
    const fs::path art = dir / "art";
    put(art / "sub" / "x.svg", testsupport::red_square_svg());
    std::vector<vopplet::StepOutcome> outcomes;
    const vopplet::FormatFlags png_only{vopplet::Step::Png};
    vopplet::export_file(art / "sub" / "x.svg", out(), {png_only, 1},
                         [&](const vopplet::StepOutcome& outcome) { outcomes.push_back(outcome); }, nullptr, "sub");
    // One format was asked for and two outcomes come: the copy under SVG Format is made and
    // reported as well, ahead of the PNG.
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].ok && outcomes[1].ok) << outcomes[0].detail << outcomes[1].detail;
    EXPECT_EQ(outcomes[1].detail, "PNG Format/sub/x.png");
    EXPECT_EQ(testsupport::read_png(out() / "PNG Format" / "sub" / "x.png").width, 4);
    EXPECT_TRUE(fs::exists(out() / "SVG Format" / "sub" / "x.svg"));

    // The outputs of the first export have to go, or the later check that out() does not exist
    // would prove nothing.
    fs::remove_all(out());
    fs::rename(art / "sub", dir / "moved");
    // The link leads to the same drawing under its new place, so the path still opens; what must
    // stop the export is the link itself.
    fs::create_directory_symlink(dir / "moved", art / "sub");
    // The callback only appends, so the list is emptied before each export.
    outcomes.clear();
    vopplet::export_file(art / "sub" / "x.svg", out(), {png_only, 1},
                         [&](const vopplet::StepOutcome& outcome) { outcomes.push_back(outcome); }, nullptr, "sub");
    ASSERT_EQ(outcomes.size(), 2u);
    // Each step has to report its own failure with the reason, so the run's log accounts for both
    // outputs.
    for (const vopplet::StepOutcome& outcome : outcomes) {
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.detail.find("is now a link"), std::string::npos) << outcome.detail;
    }
    EXPECT_FALSE(fs::exists(out()));

    // Removing a symbolic link leaves its target alone: the moved folder still exists, but nothing
    // named "sub" does. That must be reported differently from a folder that became a link.
    fs::remove(art / "sub");
    outcomes.clear();
    vopplet::export_file(art / "sub" / "x.svg", out(), {png_only, 1},
                         [&](const vopplet::StepOutcome& outcome) { outcomes.push_back(outcome); }, nullptr, "sub");
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_NE(outcomes[0].detail.find("no longer there"), std::string::npos) << outcomes[0].detail;
    EXPECT_FALSE(fs::exists(out()));
}
#endif

}  // namespace
