// SPDX-License-Identifier: MIT
// Inkscape driven through its interactive shell: one Inkscape for many exports, the commands it is
// sent, the probe that decides between the shell and one process per export, the paths the shell
// cannot carry, and the real Inkscape end to end with a hostile name, against its one-process export.
// How each failed export is reported (nothing written, empty, truncated, a hang, a crash) is in the
// outcome table of inkscape_export_test.cpp.

#include "fsutil.h"
#include "inkscape.h"
#include "inkscape_testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

bool starts_with(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

class ShellTest : public InkscapeEnvTest {
protected:
    void SetUp() override
    {
        InkscapeEnvTest::SetUp();
        fs::create_directories(folder());
    }
    fs::path folder() const { return root_.path() / "in put"; }
    fs::path drawing(const std::string& name) const
    {
        const fs::path path = folder() / vopplet::path_from_utf8(name);
        write_file(path, testsupport::red_square_svg(40, 40));
        return path;
    }

    testsupport::TempDir root_;
};

TEST_F(ShellTest, OneInkscapeServesEveryExportWithTheSameSourceTypeAreaAndResolution)
{
    use_stand_in("write");
    {
        vopplet::InkscapeExporter inkscape(stand_in_program(), true);
        for (const char* stem : {"a", "b", "c"})
            ASSERT_TRUE(inkscape.export_file(drawing(std::string(stem) + ".svg"), folder() / (std::string(stem) + ".eps"),
                                             "eps", 288));
    }
    const std::vector<Strings> calls = recorded_calls();
    ASSERT_EQ(calls.size(), 4u) << "one start, then one command line per export";
    EXPECT_EQ(calls[0], (Strings{stand_in_program().string(), "--shell"}));
    for (std::size_t i = 1; i < calls.size(); ++i) {
        const Strings& actions = calls[i];
        ASSERT_EQ(actions.size(), 7u) << testing::PrintToString(actions);
        EXPECT_EQ(actions[0], "file-open:" + (folder() / std::string(1, char('a' + i - 1))).string() + ".svg");
        // A temporary name with the target's extension in a private folder (0700, away from the
        // target's, where nobody else can put a link in its way), copied into place once whole.
        const fs::path written(actions[1].substr(actions[1].find(':') + 1));
        EXPECT_TRUE(starts_with(actions[1], "export-filename:")) << actions[1];
        EXPECT_NE(written.parent_path(), folder());
#ifndef _WIN32
        // Windows files carry no such bits: there the folder is in the user's own temporary
        // folder, whose access list keeps it to the user.
        EXPECT_EQ(fs::status(written.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
        EXPECT_TRUE(starts_with(written.filename().string(), ".part-")) << written;
        EXPECT_EQ(written.extension(), ".eps");
        EXPECT_EQ(Strings(actions.begin() + 2, actions.end()),
                  (Strings{"export-type:eps", "export-area-drawing", "export-dpi:288", "export-do", "file-close"}));
    }
    for (const char* name : {"a.eps", "b.eps", "c.eps"})
        EXPECT_EQ(read_file(folder() / name), stand_in_output("eps"));
}

TEST_F(ShellTest, AtScaleOneNoResolutionIsSent)
{
    use_stand_in("write");
    {
        vopplet::InkscapeExporter inkscape(stand_in_program(), true);
        ASSERT_TRUE(inkscape.export_file(drawing("a.svg"), folder() / "a.pdf", "pdf", 96));
    }
    const std::vector<Strings> calls = recorded_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(Strings(calls[1].begin() + 2, calls[1].end()),
              (Strings{"export-type:pdf", "export-area-drawing", "export-do", "file-close"}));
}

// A page PDF's effects come at their own resolution; the size's own comes back after the export,
// since the shell keeps settings for the exports that follow.
TEST(PagePdfCommand, EffectsAtTheirOwnResolutionAndTheSizesBackAfterwards)
{
    struct Row {
        double dpi, effects_dpi;
        Strings before_export, after_export;  // the resolutions set, in order
        const char* argument;  // the process's --export-dpi, or none
    };
    for (const Row& row : {Row{96, 300, {"export-dpi:300"}, {"export-dpi:96"}, "300"},
                           Row{192, 600, {"export-dpi:600"}, {"export-dpi:192"}, "600"},
                           Row{192, 0, {"export-dpi:192"}, {}, "192"},
                           Row{96, 0, {}, {}, nullptr}}) {
        const vopplet::PageExport page{0, 0, 150, 75, row.effects_dpi};
        const std::optional<std::string> command = vopplet::shell_command("/art/a.svg", "/out/a.pdf", "pdf", row.dpi, &page);
        ASSERT_TRUE(command);
        Strings before, after;
        bool exported = false;
        std::string rest = command->substr(0, command->size() - 1);
        for (std::size_t at = 0; at <= rest.size();) {
            const std::size_t end = std::min(rest.find(';', at), rest.size());
            const std::string action = rest.substr(at, end - at);
            if (action == "export-do")
                exported = true;
            else if (starts_with(action, "export-dpi:"))
                (exported ? after : before).push_back(action);
            at = end + 1;
        }
        EXPECT_EQ(before, row.before_export) << *command;
        EXPECT_EQ(after, row.after_export) << *command;
        const Strings arguments = vopplet::inkscape_arguments("inkscape", "/art/a.svg", "/out/a.pdf", "pdf", row.dpi, &page);
        const auto dpi = std::find(arguments.begin(), arguments.end(), "--export-dpi");
        if (row.argument) {
            ASSERT_NE(dpi, arguments.end()) << testing::PrintToString(arguments);
            EXPECT_EQ(*(dpi + 1), row.argument);
        } else {
            EXPECT_EQ(dpi, arguments.end()) << testing::PrintToString(arguments);
        }
    }
}

struct ProbeCase {
    const char* label;
    const char* shell;  // VOPPLET_FAKE_INKSCAPE_SHELL
    bool offers;
};

class Probe : public ShellTest, public testing::WithParamInterface<ProbeCase> {};

TEST_P(Probe, TellsAShellFromNoneWithinItsLimit)
{
    use_stand_in("write");
    g_setenv("VOPPLET_FAKE_INKSCAPE_SHELL", GetParam().shell, TRUE);
    const auto start = std::chrono::steady_clock::now();
    const bool offers = vopplet::offers_shell(stand_in_program(), 1500ms);
    const auto took = std::chrono::steady_clock::now() - start;
    g_unsetenv("VOPPLET_FAKE_INKSCAPE_SHELL");
    EXPECT_EQ(offers, GetParam().offers);
    EXPECT_LT(took, 10s) << "the probe's wait is bounded";
}

INSTANTIATE_TEST_SUITE_P(Kinds, Probe,
                         testing::Values(ProbeCase{"shell", "", true}, ProbeCase{"no_shell_option", "none", false},
                                         ProbeCase{"never_prompts", "silent", false}),
                         [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.label); });

TEST_F(ShellTest, AnInkscapeThatNeverPromptsIsGivenUpOnceAndEveryExportRunsAsAProcess)
{
    use_stand_in("write");
    g_setenv("VOPPLET_FAKE_INKSCAPE_SHELL", "silent", TRUE);
    {
        vopplet::InkscapeExporter inkscape(stand_in_program(), true, vopplet::inkscape_wait_limit, 1500ms);
        ASSERT_TRUE(inkscape.export_file(drawing("a.svg"), folder() / "a.eps", "eps", 96));
        ASSERT_TRUE(inkscape.export_file(drawing("b.svg"), folder() / "b.eps", "eps", 96));
    }
    g_unsetenv("VOPPLET_FAKE_INKSCAPE_SHELL");
    const std::vector<Strings> calls = recorded_calls();
    ASSERT_EQ(calls.size(), 3u) << "one try of the shell, then a process per export";
    EXPECT_EQ(calls[0], (Strings{stand_in_program().string(), "--shell"}));
    EXPECT_EQ(calls[1][1], (folder() / "a.svg").string());
    EXPECT_EQ(calls[2][1], (folder() / "b.svg").string());
    EXPECT_EQ(read_file(folder() / "b.eps"), stand_in_output("eps"));
}

TEST_F(ShellTest, WithoutTheShellEveryExportIsAProcessOfItsOwnWithTheUsualArguments)
{
    use_stand_in("write");
    {
        vopplet::InkscapeExporter inkscape(stand_in_program(), false);
        ASSERT_TRUE(inkscape.export_file(drawing("a.svg"), folder() / "a.eps", "eps", 96));
        ASSERT_TRUE(inkscape.export_file(drawing("b.svg"), folder() / "b.eps", "eps", 96));
    }
    const std::vector<Strings> calls = recorded_calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const Strings& call : calls) {
        ASSERT_EQ(call.size(), 5u) << testing::PrintToString(call);
        EXPECT_TRUE(starts_with(call[2], "--export-filename=")) << call[2];
    }
}

TEST_F(ShellTest, APathTheShellCannotCarryIsExportedByAProcessOfItsOwn)
{
    use_stand_in("write");
    const fs::path awkward = drawing("semi;colon.svg");
    {
        vopplet::InkscapeExporter inkscape(stand_in_program(), true);
        ASSERT_TRUE(inkscape.export_file(awkward, folder() / "semi;colon.eps", "eps", 96));
    }
    const std::vector<Strings> calls = recorded_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][1], awkward.string());
    EXPECT_EQ(read_file(folder() / "semi;colon.eps"), stand_in_output("eps"));
}

TEST(ShellCommand, RefusesWhatWouldSplitOrBreakTheCommandLine)
{
    EXPECT_TRUE(vopplet::shell_command("/a/b c 'q' \"d\" -x \u00e9.svg", "/o/x.eps", "eps", 96));
    for (const char* bad : {"/a/b;c.svg", "/a/b\nc.svg", "/a/b\rc.svg", "/a/b\tc.svg"})
        EXPECT_FALSE(vopplet::shell_command(bad, "/o/x.eps", "eps", 96)) << bad;
    // A name that is not Unicode: bytes that are not UTF-8 on POSIX, a lone surrogate on Windows
    // (where a narrow string is read in the code page, which turns any byte into a character).
#ifdef _WIN32
    EXPECT_FALSE(vopplet::shell_command(fs::path(L"/a/b\xd800.svg"), "/o/x.eps", "eps", 96));
#else
    EXPECT_FALSE(vopplet::shell_command("/a/b\xff.svg", "/o/x.eps", "eps", 96));
#endif
    EXPECT_FALSE(vopplet::shell_command("/a/b.svg", "/o;p/x.eps", "eps", 96));
}

// Inkscape's EPS and PDF carry the time they were made; nothing else may differ.
std::string without_creation_date(const std::string& text)
{
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + start, end - start);
        if (line.find("CreationDate") == std::string_view::npos)
            kept.append(line);
        start = end;
    }
    return kept;
}

TEST_F(ShellTest, RealInkscapeInItsShellWritesWhatItWritesAsAProcessOfItsOwn)
{
    SKIP_WITHOUT_REAL_INKSCAPE();
    const fs::path location = *vopplet::find_inkscape();
    ASSERT_TRUE(vopplet::offers_shell(location));
    const fs::path hostile = drawing("-x it's \"quoted\" caf\u00e9 \u65e5\u672c.svg");

    // Inkscape's own profile folder, so that what its shell leaves there can be seen.
    const fs::path profile = folder() / "profile";
    fs::create_directories(profile);
    g_setenv("INKSCAPE_PROFILE_DIR", profile.string().c_str(), TRUE);
    for (const auto& [type, dpi] : {std::pair<const char*, int>{"eps", 288}, {"pdf", 96}}) {
        const fs::path shell_out = folder() / (std::string("shell.") + type);
        const fs::path process_out = folder() / (std::string("process.") + type);
        {
            vopplet::InkscapeExporter inkscape(location, true);
            ASSERT_TRUE(inkscape.export_file(hostile, shell_out, type, dpi)) << type;
        }
        ASSERT_TRUE(vopplet::inkscape_export(hostile, process_out, type, dpi)) << type;
        const std::string shell_text = read_file(shell_out);
        EXPECT_TRUE(starts_with(shell_text, std::string(type) == "eps" ? "%!PS-Adobe-3.0 EPSF-3.0" : "%PDF-"));
        EXPECT_EQ(without_creation_date(shell_text), without_creation_date(read_file(process_out))) << type;
    }
    // The user's shell history is theirs: the batch's commands never replace it.
    for (const fs::directory_entry& entry : fs::directory_iterator(profile))
        EXPECT_FALSE(starts_with(entry.path().filename().string(), "shell.history")) << entry.path();
}

}  // namespace
