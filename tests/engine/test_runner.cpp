// SPDX-License-Identifier: MIT
// The batch runner with real worker processes: a worker that aborts, hangs or runs out of memory
// costs only its file; Stop; the log of a parallel run is the one-worker log; two inputs with one
// output name; an input folder that goes away; Inkscape killed with its worker.
// What each step writes is left to the export tests; hostile single files to test_hostile.cpp.
#include "fsutil.h"
#include "inkscape_testenv.h"
#include "platform.h"
#include "protocol.h"
#include "runner.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using testsupport::entry_names;
using testsupport::host_separators;
using testsupport::red_square_svg;
using testsupport::TempDir;
using testsupport::write_file;
using vopplet::FormatFlags;
using Strings = std::vector<std::string>;

namespace {

const FormatFlags png_and_pdf(true, true, false, false);

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Every file below root whose name marks it as one of the program's temporary files.
Strings temporary_files(const fs::path& root)
{
    Strings found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().rfind(".part-", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

class RunnerTest : public InkscapeEnvTest {
protected:
    fs::path folder() const { return dir.path() / "art"; }
    fs::path out() const { return folder() / "converted"; }

    void SetUp() override
    {
        InkscapeEnvTest::SetUp();
        fs::create_directories(folder());
        use_no_inkscape();
    }

    fs::path put(const std::string& name, const std::string& contents = red_square_svg())
    {
        const fs::path path = folder() / vopplet::path_from_utf8(name);
        write_file(path, contents);
        return path;
    }

    vopplet::RunSummary run(vopplet::RunnerOptions options, const FormatFlags& flags = png_and_pdf,
                            vopplet::BatchRunner** runner_out = nullptr)
    {
        lines.clear();
        const vopplet::RunPlan plan = vopplet::plan_run(folder());
        EXPECT_EQ(plan.refusal, vopplet::RunPlan::Refusal::None);
        vopplet::BatchRunner runner(std::move(options));
        if (runner_out)
            *runner_out = &runner;
        return runner.run(plan.files, plan.out_base, flags, 1, [this](const std::string& line) { lines.push_back(line); });
    }

    static vopplet::RunnerOptions faulty(std::vector<std::string> faults, unsigned jobs = 1)
    {
        vopplet::RunnerOptions options;
        options.worker_program = VOPPLET_FAULT_WORKER;
        options.worker_arguments = std::move(faults);
        options.jobs = jobs;
        return options;
    }

    // The lines a clean run gives for a drawing named stem.svg, as file number of total.
    static Strings good_lines(const std::string& stem, int number, int total)
    {
        return {"[" + std::to_string(number) + "/" + std::to_string(total) + "] " + stem + ".svg",
                host_separators("\u2713 SVG  -> SVG Format/") + stem + ".svg",
                host_separators("\u2713 PNG  -> PNG Format/") + stem + ".png",
                host_separators("\u2713 PDF  -> PDF Format/") + stem + ".pdf"};
    }

    TempDir dir;
    Strings lines;
};

// ---- a worker that fails costs only its file -----------------------------------------------------

struct FaultCase {
    const char* label;
    const char* fault;
    std::chrono::milliseconds time_limit;
    std::uint64_t memory_limit;
    const char* reason_prefix;
    const char* reason_part;  // also in the reason
};

class WorkerFault : public RunnerTest, public testing::WithParamInterface<FaultCase> {};

// Windows has no signals: its C runtime's abort() ends the process with exit status 3.
#ifdef _WIN32
constexpr const char* abort_reason = "(exit status 3)";
#else
constexpr const char* abort_reason = "SIGABRT";
#endif

// The worker is sent the next file before it is done with the one before; files it had been sent
// but not begun when it died are converted by the next worker like any other.
TEST_P(WorkerFault, FailsThatFilesStepsWithAClearReasonAndTheFilesAfterItConvert)
{
    const FaultCase& c = GetParam();
    if (std::string(c.label) == "out_of_memory" && !vopplet::memory_limit_enforced())
        GTEST_SKIP() << "this build cannot limit a worker's memory (AddressSanitizer reserves terabytes)";
    const Strings stems{"a", "b", "c", "d", "e"};
    for (const std::string& stem : stems)
        put(stem + ".svg");
    vopplet::RunnerOptions options = faulty({c.fault, "b.svg"});
    options.time_limit = c.time_limit;
    options.memory_limit = c.memory_limit;

    const vopplet::RunSummary summary = run(options);

    ASSERT_EQ(lines.size(), 4 * stems.size() + 1) << testing::PrintToString(lines);
    for (std::size_t i = 0; i < stems.size(); ++i) {
        const Strings file(lines.begin() + 4 * i, lines.begin() + 4 * i + 4);
        if (stems[i] != "b") {
            EXPECT_EQ(file, good_lines(stems[i], static_cast<int>(i) + 1, 5));
            continue;
        }
        EXPECT_EQ(file[0], "[2/5] b.svg");
        for (int step = 1; step < 4; ++step) {
            const std::string tag = step == 1 ? "SVG" : step == 2 ? "PNG" : "PDF";
            EXPECT_TRUE(starts_with(file[step], "\u2717 " + tag + "  : " + c.reason_prefix)) << file[step];
            if (c.reason_part) {
                EXPECT_NE(file[step].find(c.reason_part), std::string::npos) << file[step];
            }
        }
    }
    EXPECT_EQ(lines.back(), "=== Selesai ===");
    EXPECT_EQ(summary.done, 5u);
    EXPECT_EQ(summary.with_failures, 1u);
    EXPECT_FALSE(summary.stopped);
    EXPECT_EQ(temporary_files(folder()), Strings{});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WorkerFault,
    testing::Values(FaultCase{"abort", "--abort-on", vopplet::file_time_limit, vopplet::worker_memory_limit,
                              "the renderer stopped unexpectedly", abort_reason},
                    FaultCase{"hang", "--hang-on", std::chrono::milliseconds(1500), vopplet::worker_memory_limit,
                              "took longer than the limit of 1500 milliseconds", "per file"},
                    FaultCase{"out_of_memory", "--oom-on", vopplet::file_time_limit, std::uint64_t{1} << 30,
                              "out of memory", nullptr}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

// The runner removes the temporary files a dead worker announced, so what it takes for one must
// be one. A worker killed in the middle of a line leaves it cut short, and a name cut short can
// be another file's, here the input itself; a worker whose memory is damaged can announce any
// whole name. Neither is ever removed.
struct Announcement {
    const char* label;
    const char* fault;
};

class AnnouncedByADyingWorker : public RunnerTest, public testing::WithParamInterface<Announcement> {};

TEST_P(AnnouncedByADyingWorker, OnlyATemporaryFileOfThisRunIsRemoved)
{
    put("a.svg");
    const fs::path b = put("b.svg");
    const fs::path decoy = put(".part-decoy.png");
    const std::uintmax_t size = fs::file_size(b);

    run(faulty({GetParam().fault, "b.svg"}));

    ASSERT_TRUE(fs::exists(b));
    EXPECT_EQ(fs::file_size(b), size);
    EXPECT_TRUE(fs::exists(decoy));
    ASSERT_EQ(lines.size(), 9u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[4], "[2/2] b.svg");
    EXPECT_TRUE(starts_with(lines[5], "\u2717 SVG  : the renderer stopped unexpectedly")) << lines[5];
}

INSTANTIATE_TEST_SUITE_P(Announcements, AnnouncedByADyingWorker,
                         testing::Values(Announcement{"cut_short", "--cut-line-on"},
                                         Announcement{"whole_names", "--announce-others-on"}),
                         [](const testing::TestParamInfo<Announcement>& info) { return std::string(info.param.label); });

// A worker that dies half-way through a file: the outputs it finished are reported done and stay,
// the one it was writing fails and its temporary file goes. Whether the worker wrote each line at
// once or kept them in shared memory until the file's end.
class WorkerDiesMidFile : public RunnerTest, public testing::WithParamInterface<bool> {};

TEST_P(WorkerDiesMidFile, FinishedOutputsAreReportedDoneAndTheUnfinishedOnesTemporaryFileGoes)
{
    put("a.svg");
    put("b.svg");
    put("c.svg");
    vopplet::RunnerOptions options = faulty({"--abort-writing-png-on", "b.svg"});
    options.shared_journal = GetParam();

    const vopplet::RunSummary summary = run(options);

    ASSERT_EQ(lines.size(), 13u) << testing::PrintToString(lines);
    EXPECT_EQ(Strings(lines.begin(), lines.begin() + 4), good_lines("a", 1, 3));
    EXPECT_EQ(lines[4], "[2/3] b.svg");
    EXPECT_EQ(lines[5], host_separators("\u2713 SVG  -> SVG Format/b.svg"));
    for (int i : {6, 7}) {
        EXPECT_TRUE(starts_with(lines[i], "\u2717 ")) << lines[i];
        EXPECT_NE(lines[i].find("the renderer stopped unexpectedly"), std::string::npos) << lines[i];
    }
    EXPECT_TRUE(starts_with(lines[6], "\u2717 PNG  : ")) << lines[6];
    EXPECT_EQ(Strings(lines.begin() + 8, lines.begin() + 12), good_lines("c", 3, 3));
    EXPECT_EQ(summary.with_failures, 1u);
    EXPECT_TRUE(fs::is_regular_file(out() / "SVG Format" / "b.svg"));
    EXPECT_FALSE(fs::exists(out() / "PNG Format" / "b.png"));
    EXPECT_EQ(temporary_files(folder()), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Lines, WorkerDiesMidFile, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "kept_until_the_file_ends" : "written_at_once");
                         });

// ---- the journal in shared memory ----------------------------------------------------------------

// A journal of `size` bytes holding `lines` (with their newlines), numbered from 0, for `file`.
std::vector<std::uint8_t> journal_of(std::size_t size, std::uint64_t file, const Strings& lines)
{
    std::vector<std::uint8_t> memory(size);
    vopplet::protocol::JournalWriter journal(memory);
    journal.begin_file(file);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(journal.append(static_cast<std::uint32_t>(i), lines[i])) << lines[i];
    return memory;
}

TEST(Journal, GivesBackTheLinesOfTheFileAskedForAndNoLineThatDidNotFit)
{
    std::vector<std::uint8_t> memory = journal_of(512, 1, {"T\t/a/.part-1.png\n", "O\tPNG\t1\tPNG Format/a.png\n"});
    vopplet::protocol::JournalWriter journal(memory);
    EXPECT_FALSE(journal.append(2, "O\tPDF\t0\t" + std::string(600, 'x') + "\n"));

    const std::vector<vopplet::protocol::JournalEntry> first = vopplet::protocol::read_journal(memory, 1);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].index, 0u);
    EXPECT_EQ(first[0].line, "T\t/a/.part-1.png");
    EXPECT_EQ(first[1].index, 1u);
    EXPECT_EQ(first[1].line, "O\tPNG\t1\tPNG Format/a.png");
    // Another file's notes are not this one's.
    EXPECT_TRUE(vopplet::protocol::read_journal(memory, 2).empty());

    journal.begin_file(2);
    EXPECT_TRUE(vopplet::protocol::read_journal(memory, 2).empty());
    EXPECT_TRUE(vopplet::protocol::read_journal(memory, 1).empty());
}

// A worker parses hostile drawings: what it left in the journal is read with every bound checked.
TEST(Journal, ReadingWhatABrokenWorkerLeftStaysInBounds)
{
    const std::vector<std::uint8_t> memory = journal_of(256, 7, {"T\t/a/.part-1.png\n", "T\t/a/.part-2.pdf\n"});
    const std::size_t second_length_at = 16 + 8 + 17 + 4;  // header, first entry, second's index

    std::vector<std::uint8_t> long_length = memory;
    const std::uint32_t huge = 0xfffffff0u;
    std::memcpy(long_length.data() + second_length_at, &huge, 4);
    std::vector<std::uint8_t> no_newline = memory;
    no_newline[second_length_at + 4 + 16] = 'x';
    std::vector<std::uint8_t> count_too_high = memory;
    const std::uint32_t many = 1000000;
    std::memcpy(count_too_high.data() + 8, &many, 4);
    std::vector<std::uint8_t> all_ones(memory.size(), 0xff);
    std::memcpy(all_ones.data(), memory.data(), 8);

    // Reading stops at the first entry that is out of bounds or not a whole line.
    for (const auto* broken : {&long_length, &no_newline}) {
        const std::vector<vopplet::protocol::JournalEntry> entries = vopplet::protocol::read_journal(*broken, 7);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].line, "T\t/a/.part-1.png");
    }
    const std::vector<vopplet::protocol::JournalEntry> counted = vopplet::protocol::read_journal(count_too_high, 7);
    ASSERT_EQ(counted.size(), 2u);
    EXPECT_EQ(counted[1].line, "T\t/a/.part-2.pdf");
    EXPECT_TRUE(vopplet::protocol::read_journal(all_ones, 7).empty());
    EXPECT_TRUE(vopplet::protocol::read_journal(std::vector<std::uint8_t>(4), 7).empty());
}

// ---- order ---------------------------------------------------------------------------------------

TEST_F(RunnerTest, ThreeWorkersLogExactlyWhatOneWorkerLogs)
{
    // Quick and slow files, good and bad ones, so that with three workers they finish out of order.
    for (int i = 0; i < 12; ++i) {
        const std::string stem = "f" + std::to_string(i);
        if (i % 4 == 1)
            put(stem + ".svg", "<svg");
        else if (i % 4 == 2)
            put(stem + ".svg", red_square_svg(1500, 1500));
        else
            put(stem + ".svg");
    }
    fs::create_directory(folder() / "folder.svg");
    put("crash.svg");

    // The one-worker run also writes each line at once, the other way of telling the runner.
    vopplet::RunnerOptions one = faulty({"--abort-on", "crash.svg"}, 1);
    one.shared_journal = false;
    run(one);
    const Strings one_worker = lines;
    fs::remove_all(out());
    fs::create_directory(out());
    run(faulty({"--abort-on", "crash.svg"}, 3));

    EXPECT_EQ(lines, one_worker);
    EXPECT_EQ(lines.front(), "[1/14] crash.svg");
    EXPECT_EQ(lines.back(), "=== Selesai ===");
}

// ---- Stop ----------------------------------------------------------------------------------------

TEST_F(RunnerTest, StopEndsTheRunSoonLeavingNoPartialFileAndNoLinesForFilesNotStarted)
{
    // The stand-in Inkscape writes its output and then hangs: a half-made EPS lies under a
    // temporary name when the run is stopped.
    use_stand_in("hang");
    put("a.svg");
    put("b.svg");
    put("c.svg");
    put("d.svg");

    vopplet::BatchRunner* runner = nullptr;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        runner->stop();
    });
    const auto start = std::chrono::steady_clock::now();
    vopplet::RunSummary summary;
    {
        vopplet::RunnerOptions options = faulty({}, 2);
        vopplet::BatchRunner real(options);
        runner = &real;
        const vopplet::RunPlan plan = vopplet::plan_run(folder());
        summary = real.run(plan.files, plan.out_base, FormatFlags(true, false, true, false), 1,
                           [this](const std::string& line) { lines.push_back(line); });
    }
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();

    EXPECT_LT(took, std::chrono::milliseconds(1500 + 2000));
    EXPECT_TRUE(summary.stopped);
    // a and b were under way; c and d never started.
    EXPECT_EQ(lines, (Strings{"[1/4] a.svg", host_separators("\u2713 SVG  -> SVG Format/a.svg"),
                              host_separators("\u2713 PNG  -> PNG Format/a.png"),
                              "\u2717 EPS  : stopped before this output was finished", "[2/4] b.svg",
                              host_separators("\u2713 SVG  -> SVG Format/b.svg"),
                              host_separators("\u2713 PNG  -> PNG Format/b.png"),
                              "\u2717 EPS  : stopped before this output was finished", "=== Dihentikan ==="}));
    EXPECT_EQ(temporary_files(folder()), Strings{});
    EXPECT_EQ(entry_names(out() / "EPS Format"), Strings{});
}

TEST_F(RunnerTest, StopBeforeTheRunStartsConvertsNothing)
{
    put("a.svg");
    vopplet::BatchRunner runner(faulty({}));
    runner.stop();
    const vopplet::RunPlan plan = vopplet::plan_run(folder());
    const vopplet::RunSummary summary =
        runner.run(plan.files, plan.out_base, png_and_pdf, 1, [this](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(lines, Strings{"=== Dihentikan ==="});
    EXPECT_EQ(entry_names(out()), Strings{});
}

TEST_F(RunnerTest, WorkerProgramThatCannotBeStartedFailsEveryFileAndTheRunEnds)
{
    put("a.svg");
    put("b.svg");
    vopplet::RunnerOptions options;
    options.worker_program = dir.path() / "no-such-worker";
    const vopplet::RunSummary summary = run(options);

    ASSERT_EQ(lines.size(), 9u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "[1/2] a.svg");
    EXPECT_EQ(lines[4], "[2/2] b.svg");
    for (std::size_t i : {1u, 2u, 3u, 5u, 6u, 7u})
        EXPECT_TRUE(starts_with(lines[i], "\u2717 ") && lines[i].find("no-such-worker") != std::string::npos)
            << lines[i];
    EXPECT_EQ(summary.with_failures, 2u);
}

// ---- Inkscape, once per run ---------------------------------------------------------------------

struct InkscapeRunCase {
    const char* label;
    const char* shell;       // VOPPLET_FAKE_INKSCAPE_SHELL
    bool through_shell;
};

class InkscapeRun : public RunnerTest, public testing::WithParamInterface<InkscapeRunCase> {};

TEST_P(InkscapeRun, ServesEveryEpsThroughOneShellPerWorkerOrOneProcessPerExport)
{
    use_stand_in("write");
    g_setenv("VOPPLET_FAKE_INKSCAPE_SHELL", GetParam().shell, TRUE);
    for (const char* name : {"a.svg", "b.svg", "c.svg", "d.svg"})
        put(name);
    run(faulty({}, 2), FormatFlags(true, true, true, true));
    g_unsetenv("VOPPLET_FAKE_INKSCAPE_SHELL");

    for (const std::string& line : lines)
        EXPECT_FALSE(starts_with(line, "\u2717 ")) << line;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), host_separators("\u2713 EPS  -> EPS Format/c.eps")), 1);
    std::size_t shell_starts = 0, single_exports = 0;
    for (const Strings& call : recorded_calls()) {
        shell_starts += call.size() == 2 && call[1] == "--shell";
        single_exports += call.size() >= 5 && starts_with(call[2], "--export-filename=");
    }
    // At most one shell per worker, tried once even where it fails; the AI files come from the PDFs.
    EXPECT_GE(shell_starts, 1u);
    EXPECT_LE(shell_starts, 2u);
    EXPECT_EQ(single_exports, GetParam().through_shell ? 0u : 4u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, InkscapeRun,
                         testing::Values(InkscapeRunCase{"with_shell", "", true},
                                         InkscapeRunCase{"without_shell", "none", false}),
                         [](const testing::TestParamInfo<InkscapeRunCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- outputs that would collide ------------------------------------------------------------------

TEST_F(RunnerTest, SecondInputWithTheSameOutputNameFailsThoseOutputsNamingTheFirst)
{
    put(".svg");
    put(".svg.svg", red_square_svg(8, 8));
    run(faulty({}, 2));

    ASSERT_EQ(lines.size(), 9u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[4], "[2/2] .svg.svg");
    EXPECT_EQ(lines[5], host_separators("\u2713 SVG  -> SVG Format/.svg.svg"));
    for (const std::string& line : {lines[6], lines[7]}) {
        EXPECT_TRUE(starts_with(line, "\u2717 ")) << line;
        EXPECT_NE(line.find("'.svg'"), std::string::npos) << line;
    }
    // The first input's outputs stay its own.
    EXPECT_EQ(testsupport::read_png(out() / "PNG Format" / ".svg.png").width, 4);
}

// ---- the folder goes away ------------------------------------------------------------------------

TEST_F(RunnerTest, InputFolderRemovedDuringTheRunIsNotMadeAgain)
{
    put("a.svg");
    put("b.svg");
    put("c.svg");
    vopplet::RunnerOptions options = faulty({"--remove-folder-on", "b.svg"});
    run(options);

    EXPECT_FALSE(fs::exists(folder()));
    ASSERT_EQ(lines.size(), 13u) << testing::PrintToString(lines);
    for (std::size_t i : {5u, 6u, 7u, 9u, 10u, 11u})
        EXPECT_TRUE(starts_with(lines[i], "\u2717 ") && lines[i].find("[Errno 2]") != std::string::npos)
            << lines[i];
}

}  // namespace
