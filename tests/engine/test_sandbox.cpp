// SPDX-License-Identifier: MIT
// The kernel's sandbox around every worker and what it starts: a worker runs with no_new_privs; a
// worker, and a real Inkscape started inside the same sandbox, cannot read a file of the user's
// outside the chosen folder, and the refused read fails the file's lines; without Landlock (as
// SVGVOPPLET_NO_LANDLOCK makes any machine) the same runs still convert. What the program's own
// checks refuse before the sandbox is asked is in test_hostile and inkscape_export_test; what the
// command line says without the sandbox is in test_cli.
#include "inkscape_testenv.h"
#include "listing.h"
#include "render.h"
#include "runner.h"
#include "sandbox.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::read_png;
using testsupport::red_square_svg;
using testsupport::write_file;
using Strings = std::vector<std::string>;

namespace {

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// A folder to convert, and beside it a picture of the user's that the user may read: green, a
// colour no drawing here has.
class SandboxTest : public InkscapeEnvTest {
protected:
    fs::path folder() const { return dir.path() / "art"; }
    fs::path out() const { return folder() / "converted"; }
    fs::path secret() const { return dir.path() / "secret.png"; }

    void SetUp() override
    {
        InkscapeEnvTest::SetUp();
        const char* saved = g_getenv(vopplet::no_sandbox_variable);
        saved_switch_ = saved ? std::optional<std::string>(saved) : std::nullopt;
        fs::create_directories(out());
        const fs::path source = dir.path() / "secret-source.svg";
        write_file(source, "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
                           "<rect width='8' height='8' fill='#12ab34'/></svg>");
        vopplet::Drawing(source).write_png(secret(), 1);
        fs::remove(source);
    }

    void TearDown() override
    {
        if (saved_switch_)
            g_setenv(vopplet::no_sandbox_variable, saved_switch_->c_str(), TRUE);
        else
            g_unsetenv(vopplet::no_sandbox_variable);
        InkscapeEnvTest::TearDown();
    }

    // Workers started from here on run with the sandbox, or as on a kernel without one.
    static void sandboxed(bool on)
    {
        if (on)
            g_unsetenv(vopplet::no_sandbox_variable);
        else
            g_setenv(vopplet::no_sandbox_variable, "1", TRUE);
    }

    Strings run(const vopplet::RunnerOptions& options)
    {
        Strings lines;
        const vopplet::RunPlan plan = vopplet::plan_run(folder());
        EXPECT_EQ(plan.refusal, vopplet::RunPlan::Refusal::None);
        vopplet::BatchRunner runner(options);
        runner.run(plan.files, plan.out_base, {vopplet::FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf}, 1},
                   [&](const std::string& line) { lines.push_back(line); });
        return lines;
    }

    testsupport::TempDir dir;

private:
    std::optional<std::string> saved_switch_;
};

#define SKIP_WITHOUT_LANDLOCK()                                                                   \
    do {                                                                                          \
        if (!vopplet::sandbox_support().available())                                              \
            GTEST_SKIP() << "this kernel offers no Landlock: " << vopplet::sandbox_support().missing; \
    } while (false)

// The NoNewPrivs field of a process's status, once it shows one.
std::optional<std::string> no_new_privs(GPid pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (starts_with(line, "NoNewPrivs:"))
            return line;
    return std::nullopt;
}

}  // namespace

// The real worker, as a runner starts it, sets no_new_privs before it takes a drawing: it shows in
// its status while it waits for its first request, with Landlock or without.
TEST_F(SandboxTest, AWorkerWaitingForItsFirstDrawingRunsWithNoNewPrivs)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "with Landlock" : "without");
        sandboxed(on);
        const std::string program = vopplet::default_worker_program().string();
        const std::string private_option = "--private-folder=" + dir.path().string();
        gchar* argv[] = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>(private_option.c_str()), nullptr};
        GPid pid = 0;
        gint in = -1, out_fd = -1;
        ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                             &pid, &in, &out_fd, nullptr, nullptr));
        // Set before the worker reads its input: the first look that finds it set is the answer.
        std::string seen;
        for (int i = 0; i < 200 && seen != "NoNewPrivs:\t1"; ++i) {
            seen = no_new_privs(pid).value_or("");
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_EQ(seen, "NoNewPrivs:\t1");
        close(in);
        int status = 0;
        waitpid(pid, &status, 0);
        close(out_fd);
        g_spawn_close_pid(pid);
        EXPECT_TRUE(WIFEXITED(status)) << "it ends when its input does";
    }
}

struct ReadCase {
    const char* name;
    bool sandbox;
    bool refused;
};
void PrintTo(const ReadCase& row, std::ostream* out) { *out << row.name; }

class WorkerReadsOutside : public SandboxTest, public testing::WithParamInterface<ReadCase> {};

// A worker asked to read the user's file beside the folder (as a drawing that slipped past every
// check would have it) is refused by the kernel, and the drawing's every line is a failure naming
// the file; the drawing after it converts. Without the sandbox the same read succeeds, as it did
// before there was one: the refusal is the kernel's, not the worker's.
TEST_P(WorkerReadsOutside, IsRefusedByTheKernelAndFailsThatFile)
{
    if (GetParam().sandbox)
        SKIP_WITHOUT_LANDLOCK();
    sandboxed(GetParam().sandbox);
    write_file(folder() / "a.svg", red_square_svg());
    write_file(folder() / "b.svg", red_square_svg());
    vopplet::RunnerOptions options;
    options.worker_program = VOPPLET_FAULT_WORKER;
    options.worker_arguments = {"--outside", secret().string(), "--read-outside-on", "a.svg"};
    options.jobs = 1;
    const Strings lines = run(options);

    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "[1/2] a.svg");
    for (std::size_t i = 1; i < 4; ++i) {
        if (GetParam().refused) {
            EXPECT_TRUE(starts_with(lines[i], "\u2717 ")) << lines[i];
            EXPECT_NE(lines[i].find(secret().string()), std::string::npos) << lines[i];
        } else {
            EXPECT_TRUE(starts_with(lines[i], "\u2713 ")) << lines[i];
        }
    }
    EXPECT_EQ(lines[4], "[2/2] b.svg");
    for (std::size_t i = 5; i < 8; ++i)
        EXPECT_TRUE(starts_with(lines[i], "\u2713 ")) << lines[i];
    EXPECT_EQ(fs::exists(out() / "PNG Format" / "a.png"), !GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(Kernel, WorkerReadsOutside,
                         testing::Values(ReadCase{"WithTheSandbox", true, true},
                                         ReadCase{"WithoutTheSandbox", false, false}));

class InkscapeReadsOutside : public SandboxTest, public testing::WithParamInterface<ReadCase> {};

// A real Inkscape started inside the worker's sandbox, on a drawing in the folder whose image is
// the user's picture outside it, draws without the picture: the kernel refused Inkscape's read.
// Started without the sandbox, the same Inkscape draws the picture, so the drawing would show it.
TEST_P(InkscapeReadsOutside, DrawsWithoutTheUsersPicture)
{
    SKIP_WITHOUT_REAL_INKSCAPE();
    if (GetParam().sandbox)
        SKIP_WITHOUT_LANDLOCK();
    sandboxed(GetParam().sandbox);
    const fs::path svg = folder() / "a.svg";
    write_file(svg, "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                    "width='8' height='8'><image width='8' height='8' xlink:href='" + secret().string() + "'/></svg>");
    const fs::path png = out() / "a.png";
    const std::optional<fs::path> inkscape = vopplet::find_inkscape();
    ASSERT_TRUE(inkscape);
    // Inkscape's profile goes where the sandbox lets it write, as the worker arranges.
    const fs::path profile = out() / "profile";
    fs::create_directories(profile);
    g_setenv("INKSCAPE_PROFILE_DIR", profile.c_str(), TRUE);
    const std::string command = testsupport::shell_quote(VOPPLET_SANDBOXED_RUN) + " " +
                                testsupport::shell_quote(folder()) + " " + testsupport::shell_quote(out()) + " " +
                                testsupport::shell_quote(fs::canonical(*inkscape)) + " " +
                                testsupport::shell_quote(svg) + " --export-type=png --export-filename=" +
                                testsupport::shell_quote(png) + " 2>/dev/null";
    const testsupport::CommandResult result = testsupport::run_command(command);
    ASSERT_EQ(result.status, 0) << result.output;
    const testsupport::Image image = read_png(png);
    ASSERT_GT(image.width, 4);
    const auto pixel = image.pixel(image.width / 2, image.height / 2);
    const bool green = pixel[0] == 0x12 && pixel[1] == 0xab && pixel[2] == 0x34;
    EXPECT_EQ(green, !GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(Kernel, InkscapeReadsOutside,
                         testing::Values(ReadCase{"WithTheSandbox", true, true},
                                         ReadCase{"WithoutTheSandbox", false, false}));

// While the switch is set there is no sandbox, whatever the kernel has, and the notice names the
// switch as the reason.
TEST(SandboxSupport, TheSwitchTakesItAwayAndSaysSo)
{
    const char* saved = g_getenv(vopplet::no_sandbox_variable);
    const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
    g_setenv(vopplet::no_sandbox_variable, "1", TRUE);
    const vopplet::SandboxSupport off = vopplet::sandbox_support();
    EXPECT_FALSE(off.available());
    EXPECT_NE(off.missing.find(vopplet::no_sandbox_variable), std::string::npos);
    ASSERT_TRUE(vopplet::sandbox_notice().has_value());
    EXPECT_NE(vopplet::sandbox_notice()->find(off.missing), std::string::npos);
    if (keep)
        g_setenv(vopplet::no_sandbox_variable, keep->c_str(), TRUE);
    else
        g_unsetenv(vopplet::no_sandbox_variable);
}

// ---- what Inkscape is handed ---------------------------------------------------------------------

struct HandOffCase {
    const char* name;
    bool sandbox;
};
void PrintTo(const HandOffCase& row, std::ostream* out) { *out << row.name; }

class InkscapeHandOff : public SandboxTest, public testing::WithParamInterface<HandOffCase> {
protected:
    Strings run_eps(std::vector<std::string> faults, vopplet::FormatFlags flags = vopplet::FormatFlags{vopplet::Step::Eps})
    {
        vopplet::RunnerOptions options;
        options.worker_program = VOPPLET_FAULT_WORKER;
        options.worker_arguments = std::move(faults);
        options.jobs = 1;
        Strings lines;
        const vopplet::RunPlan plan = vopplet::plan_run(folder());
        vopplet::BatchRunner runner(options);
        runner.run(plan.files, plan.out_base, {flags, 1},
                   [&](const std::string& line) { lines.push_back(line); });
        return lines;
    }
};

// Someone who may write in the output folder puts a link to a file of the user's where the EPS's
// temporary file lies while Inkscape works. Inkscape writes into the worker's private folder, so the
// link leads it nowhere: the user's file keeps its words, and no output is that link. Both with the
// sandbox (which would refuse the write anyway) and without it, where only the hand-off stands.
TEST_P(InkscapeHandOff, ALinkPutWhereTheOutputIsMadeLeavesTheUsersFileAlone)
{
    SKIP_WITHOUT_REAL_INKSCAPE();
    if (GetParam().sandbox)
        SKIP_WITHOUT_LANDLOCK();
    sandboxed(GetParam().sandbox);
    const fs::path victim = dir.path() / "letter.txt";
    const std::string words = "the user's own words\n";
    write_file(victim, words);
    write_file(folder() / "a.svg", red_square_svg(8, 8));
    const Strings lines =
        run_eps({"--victim", victim.string(), "--link-parts-on", "a.svg"});
    EXPECT_EQ(testsupport::read_file(victim), words);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(victim)));
    const fs::path eps = out() / "EPS Format" / "a.eps";
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(eps))) << "the output is never the link put in its way";
    ASSERT_GE(lines.size(), 3u);
    const bool eps_written = starts_with(lines[2], "\u2713 EPS");
    EXPECT_EQ(eps_written, fs::is_regular_file(fs::symlink_status(eps))) << lines[2];
    if (eps_written) {
        EXPECT_EQ(testsupport::read_file(eps).rfind("%!PS", 0), 0u) << "Inkscape's own EPS";
    }
}

// A drawing renamed over the one that was checked, after the check and before Inkscape reads it
// (here with an image from outside the folder, which the check would have refused), does not reach
// Inkscape as if it had been checked: its EPS, or its DXF, fails saying so, and nothing of it is
// written.
TEST_P(InkscapeHandOff, ADrawingRenamedOverTheCheckedOneIsNotExportedAsIfChecked)
{
    SKIP_WITHOUT_REAL_INKSCAPE();
    if (GetParam().sandbox)
        SKIP_WITHOUT_LANDLOCK();
    sandboxed(GetParam().sandbox);
    struct Row {
        vopplet::Step step;
        const char* fault;
        const char* line;
        const char* folder;
    };
    for (const Row& row : {Row{vopplet::Step::Eps, "--replace-at-eps-on", "\u2717 EPS", "EPS Format"},
                           Row{vopplet::Step::Dxf, "--replace-at-dxf-on", "\u2717 DXF", "DXF Format"}}) {
        SCOPED_TRACE(row.line);
        write_file(folder() / "a.svg", red_square_svg(8, 8));
        write_file(folder() / "a.svg.new",
                   "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='8' "
                   "height='8'><image width='8' height='8' xlink:href='" + secret().string() + "'/></svg>");
        const Strings lines = run_eps({row.fault, "a.svg"}, vopplet::FormatFlags{row.step});
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_TRUE(starts_with(lines[1], "\u2713 SVG")) << lines[1];
        EXPECT_TRUE(starts_with(lines[2], row.line)) << lines[2];
        EXPECT_NE(lines[2].find("a.svg"), std::string::npos) << "names the drawing";
        EXPECT_EQ(testsupport::entry_names(out() / row.folder), Strings{});
        EXPECT_FALSE(fs::exists(folder() / "a.svg.new")) << "the rename did happen";
    }
    // A drawing left as it was checked gets its DXF through the same hand-off.
    write_file(folder() / "a.svg", red_square_svg(8, 8));
    const Strings lines = run_eps({}, vopplet::FormatFlags{vopplet::Step::Dxf});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(starts_with(lines[2], "\u2713 DXF")) << lines[2];
    EXPECT_NE(testsupport::read_file(out() / "DXF Format" / "a.dxf").find("ENTITIES"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kernel, InkscapeHandOff,
                         testing::Values(HandOffCase{"WithTheSandbox", true}, HandOffCase{"WithoutTheSandbox", false}));
