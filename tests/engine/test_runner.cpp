// SPDX-License-Identifier: MIT
// The batch runner with real worker processes: a worker that aborts, hangs or runs out of memory
// costs only its file; memory caps that add up to the machine, and a file that fails for memory
// under a shared one redone alone; Inkscape under its worker's cap; temporary files left by killed
// runs; how many workers the system's limits allow; Stop; the log of a parallel run is the
// one-worker log; two inputs with one output name; an input folder that goes away; Inkscape killed
// with its worker; a run with subfolders, mirrored below the format folders, whose folders go away,
// become links or meet links in the output tree.
// What each step writes is left to the export tests; hostile single files to test_hostile.cpp.
#include "fsutil.h"
#include "inkscape_testenv.h"
#include "text.h"
#include "running.h"
#include "processes.h"
#include "protocol.h"
#include "runner.h"
#include "testsupport.h"
#include "workerpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#ifdef __linux__
#include <sched.h>
#endif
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

const FormatFlags png_and_pdf{vopplet::Step::Png, vopplet::Step::Pdf};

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
        fs::create_directories(path.parent_path());
        write_file(path, contents);
        return path;
    }

    vopplet::RunSummary run(vopplet::RunnerOptions options, const FormatFlags& flags = png_and_pdf,
                            vopplet::BatchRunner** runner_out = nullptr)
    {
        lines.clear();
        const vopplet::RunPlan plan = vopplet::plan_run(folder(), subfolders);
        EXPECT_EQ(plan.refusal, vopplet::RunPlan::Refusal::None);
        options.subfolders = subfolders;
        vopplet::BatchRunner runner(std::move(options));
        if (runner_out)
            *runner_out = &runner;
        return runner.run(plan.files, plan.out_base, {flags, sizes}, [this](const std::string& line) { lines.push_back(line); });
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

    // Eight drawings, every other one (b, d, f, h) drawn only by Inkscape; the lines one worker doing
    // them in order gives for their SVG and PNG, with the stand-in's Inkscape.
    Strings put_every_other_curved()
    {
        const std::string curved = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><path id='c' d='M0 5 H20'/>"
                                   "<text><textPath href='#c'>x</textPath></text></svg>";
        Strings expected;
        const int files = 8;
        for (int i = 0; i < files; ++i) {
            const bool needs_inkscape = i % 2 == 1;
            const std::string stem = std::string(1, char('a' + i)) + (needs_inkscape ? "-curved" : "-plain");
            put(stem + ".svg", needs_inkscape ? curved : red_square_svg());
            expected.push_back("[" + std::to_string(i + 1) + "/" + std::to_string(files) + "] " + stem + ".svg");
            expected.push_back(host_separators("\u2713 SVG  -> SVG Format/") + stem + ".svg");
            // The stand-in's "PNG" is no PNG, so the renderer's is kept, saying so.
            expected.push_back(host_separators("\u2713 PNG  -> PNG Format/") + stem + ".png" +
                               (needs_inkscape ? " (text on a path not drawn: Inkscape failed)" : ""));
        }
        expected.emplace_back(vopplet::end_marker);
        return expected;
    }

    TempDir dir;
    Strings lines;
    bool subfolders = false;  // the run's listing: with them or the folder alone
    vopplet::SizeList sizes = 1;  // what run() makes each format at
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
    if (std::string(c.label) == "file_size_signal" && vopplet::host_platform() == vopplet::Platform::Windows)
        GTEST_SKIP() << "Windows has no signals";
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
                              "out of memory", nullptr},
                    // Past a file-size limit, where the signal is not ignored.
                    FaultCase{"file_size_signal", "--xfsz-on", vopplet::file_time_limit, vopplet::worker_memory_limit,
                              "the renderer stopped unexpectedly", "(signal SIGXFSZ)"}),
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
    const fs::path decoy = put(".part-decoy123.png");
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

// ---- progress ------------------------------------------------------------------------------------

// The first file hangs while the second worker does the two after it: the log holds their lines,
// and the progress names the file it waits for, about once a second, until that file is killed.
TEST_F(RunnerTest, ProgressNamesTheFileTheLogWaitsForWhileLaterFilesAreDone)
{
    const Strings names{"a.svg", "b.svg", "c.svg"};
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Of differing sizes, so that the bytes done tell which files were counted.
        const std::string contents = red_square_svg() + "<!--" + std::string(100 * (i + 1), 'x') + "-->\n";
        put(names[i], contents);
        bytes += contents.size();
    }
    vopplet::RunnerOptions options = faulty({"--hang-on", "a.svg"}, 2);
    options.time_limit = std::chrono::milliseconds(1500);
    options.waiting_after = std::chrono::milliseconds(200);

    struct Seen {
        vopplet::RunProgress progress;
        bool later_done;  // c's PNG was there when it came
    };
    std::vector<Seen> seen;
    const vopplet::RunPlan plan = vopplet::plan_run(folder());
    vopplet::BatchRunner runner(options);
    const vopplet::RunSummary summary = runner.run(
        plan.files, plan.out_base, {png_and_pdf, 1}, [this](const std::string& line) { lines.push_back(line); },
        [&](const vopplet::RunProgress& progress) {
            seen.push_back({progress, fs::exists(out() / "PNG Format" / "c.png")});
        });

    std::vector<Seen> waiting;
    std::vector<Seen> files_done;
    for (const Seen& each : seen)
        (each.progress.waiting_for.empty() ? files_done : waiting).push_back(each);
    ASSERT_FALSE(waiting.empty()) << "the wait for a.svg was never reported";
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const vopplet::RunProgress& progress = waiting[i].progress;
        EXPECT_EQ(progress.waiting_for, "a.svg");
        EXPECT_EQ(progress.done, 0u);
        EXPECT_EQ(progress.total, 3u);
        EXPECT_EQ(progress.bytes_total, bytes);
        EXPECT_GE(progress.waited, options.waiting_after);
        EXPECT_LT(progress.waited, options.time_limit + std::chrono::seconds(5));
        if (i > 0) {
            EXPECT_GE(progress.waited - waiting[i - 1].progress.waited, std::chrono::seconds(1))
                << "told of the wait more than once a second";
        }
    }
    EXPECT_TRUE(std::any_of(waiting.begin(), waiting.end(), [](const Seen& s) { return s.later_done; }))
        << "c.svg was not done while the log waited for a.svg";

    // Then the three files, one after the other, with nothing waited for any more.
    ASSERT_EQ(files_done.size(), 3u);
    for (std::size_t i = 0; i < files_done.size(); ++i)
        EXPECT_EQ(files_done[i].progress.done, i + 1);
    EXPECT_EQ(files_done.back().progress.bytes_done, bytes);
    EXPECT_EQ(summary.bytes_done, bytes);
    EXPECT_EQ(summary.with_failures, 1u);
    EXPECT_TRUE(summary.waiting_for.empty());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[1/3] a.svg");
}

// Code points, as the status lines count them.
std::size_t code_points(const std::string& text)
{
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

TEST(ShortenedName, KeepsShortNamesAndCutsTheMiddleOfLongOnesAtWholeCharacters)
{
    struct Row {
        std::string name;
        std::size_t max;
        std::string expected;
    };
    const std::string long_name = std::string(50, 'a') + "-" + std::string(50, 'b') + ".svg";
    const std::vector<Row> rows{
        {"big.svg", 32, "big.svg"},
        {std::string(32, 'x'), 32, std::string(32, 'x')},
        {long_name, 11, "aaaaa\u2026b.svg"},
        {long_name, 10, "aaaaa\u2026.svg"},
        // Four characters of two, three and four bytes: never one of them in part.
        {"\u00e9\u20ac\U0001F600\u00e9\u20ac\U0001F600.svg", 6, "\u00e9\u20ac\U0001F600\u2026vg"},
        {"abc", 1, "\u2026"},
    };
    for (const Row& row : rows) {
        const std::string shortened = vopplet::shortened_name(row.name, row.max);
        EXPECT_EQ(shortened, row.expected) << row.name << " in " << row.max;
        EXPECT_LE(code_points(shortened), row.max) << row.name;
    }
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

    // Time for both workers to start and make the copy and the PNG, also on a loaded machine, before
    // the stop; the run must end within 2 s of it.
    constexpr std::chrono::milliseconds stop_after(3000);
    vopplet::BatchRunner* runner = nullptr;
    std::thread stopper([&] {
        std::this_thread::sleep_for(stop_after);
        runner->stop();
    });
    const auto start = std::chrono::steady_clock::now();
    vopplet::RunSummary summary;
    {
        vopplet::RunnerOptions options = faulty({}, 2);
        vopplet::BatchRunner real(options);
        runner = &real;
        const vopplet::RunPlan plan = vopplet::plan_run(folder(), subfolders);
        summary = real.run(plan.files, plan.out_base, {FormatFlags{vopplet::Step::Png, vopplet::Step::Eps}, 1},
                           [this](const std::string& line) { lines.push_back(line); });
    }
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();

    EXPECT_LT(took, stop_after + std::chrono::milliseconds(2000));
    EXPECT_TRUE(summary.stopped);
    // a and b were under way, each with one line for what the stop left; c and d never started.
    EXPECT_EQ(lines, (Strings{"[1/4] a.svg", host_separators("\u2713 SVG  -> SVG Format/a.svg"),
                              host_separators("\u2713 PNG  -> PNG Format/a.png"),
                              "- stopped before this file was finished", "[2/4] b.svg",
                              host_separators("\u2713 SVG  -> SVG Format/b.svg"),
                              host_separators("\u2713 PNG  -> PNG Format/b.png"),
                              "- stopped before this file was finished", "=== Dihentikan ==="}));
    EXPECT_EQ(summary.with_failures, 0u);
    EXPECT_EQ(summary.stopped_files, 2u);
    EXPECT_EQ(vopplet::run_summary(summary, false), "4 files: 0 done, 4 not converted (stopped)");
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
        runner.run(plan.files, plan.out_base, {png_and_pdf, 1}, [this](const std::string& line) { lines.push_back(line); });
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

// ---- memory: caps that add up to the machine, and files redone alone --------------------------------

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

struct CapsCase {
    std::uint64_t physical;
    std::size_t workers;
    std::uint64_t full;
    std::uint64_t shared;
    std::uint64_t alone;
};

TEST(MemoryCaps, SharedCapsStayWithinTheMachineAndAloneGetsWhatItCan)
{
    const CapsCase cases[] = {
        // 24 GiB, an eighth kept: eight workers share 21 GiB instead of being promised 48.
        {24 * gib, 8, 6 * gib, 21 * gib / 8, 6 * gib},
        {24 * gib, 2, 6 * gib, 6 * gib, 6 * gib},
        // A small machine: at least the floor each, alone at most the machine less 1 GiB.
        {4 * gib, 8, 6 * gib, vopplet::worker_memory_floor, 3 * gib},
        {gib, 4, 6 * gib, vopplet::worker_memory_floor, vopplet::worker_memory_floor},
        // A full limit under the floor is kept; none (0) stays none; an unknown machine gets the full one.
        {64 * gib, 4, gib / 2, gib / 2, gib / 2},
        {24 * gib, 8, 0, 0, 0},
        {0, 8, 6 * gib, 6 * gib, 6 * gib},
    };
    for (const CapsCase& c : cases) {
        const vopplet::MemoryCaps caps = vopplet::memory_caps(c.physical, c.workers, c.full);
        EXPECT_EQ(caps.shared, c.shared) << c.physical << " " << c.workers << " " << c.full;
        EXPECT_EQ(caps.alone, c.alone) << c.physical << " " << c.workers << " " << c.full;
        if (c.full && c.physical && caps.shared > vopplet::worker_memory_floor) {
            EXPECT_LE(caps.shared * c.workers, c.physical - vopplet::memory_margin(c.physical));
        }
    }
}

// A machine of 9 GiB for four workers with a full limit of 3 GiB: each gets just under 2 GiB while
// they share it, the one redoing a file alone 3 GiB.
struct AloneCase {
    const char* label;
    const char* fault;    // --grab-on: before the file; --grab-at-png-on: after its SVG copy
    const char* needed_mib;
    bool crash;           // the refusal crashes the worker instead of failing the file
    const char* reason;   // empty: b.svg converts on its redo
    int first_failed;     // b's steps (1 SVG, 2 PNG, 3 PDF) that fail with the reason
    int last_failed;
};

class RedoneAlone : public RunnerTest, public testing::WithParamInterface<AloneCase> {};

TEST_P(RedoneAlone, AFileThatFailsForMemoryUnderASharedCapIsRedoneAloneWithTheFullCap)
{
    if (!vopplet::memory_limit_enforced())
        GTEST_SKIP() << "this build cannot limit a worker's memory (AddressSanitizer reserves terabytes)";
    const AloneCase& c = GetParam();
    const Strings stems{"a", "b", "c", "d", "e", "f"};
    for (const std::string& stem : stems)
        put(stem + ".svg");
    std::vector<std::string> faults{c.fault, "b.svg", "--grab-mib", c.needed_mib};
    if (c.crash)
        faults.push_back("--crash-grabbing");
    vopplet::RunnerOptions options = faulty(faults, 4);
    options.memory_limit = 3 * gib;
    options.physical_memory = 9 * gib;
    ASSERT_LT(vopplet::memory_caps(options.physical_memory, 4, options.memory_limit).shared, 2560 * (gib >> 10));

    // Lines kept until a file's end, or each written at once, so that the first try's are read
    // before its failure for memory is.
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "kept until the file ends" : "written at once");
        fs::remove_all(out());
        options.shared_journal = journal;
        const vopplet::RunSummary summary = run(options);

        // In list order all the same: c to f wait for b's redo.
        ASSERT_EQ(lines.size(), 4 * stems.size() + 1) << testing::PrintToString(lines);
        for (std::size_t i = 0; i < stems.size(); ++i) {
            const Strings file(lines.begin() + 4 * i, lines.begin() + 4 * i + 4);
            if (stems[i] == "b" && *c.reason) {
                const Strings good = good_lines("b", 2, 6);
                for (int step = 0; step < 4; ++step) {
                    if (step >= c.first_failed && step <= c.last_failed) {
                        EXPECT_NE(file[step].find(std::string("  : ") + c.reason), std::string::npos) << file[step];
                    } else {
                        EXPECT_EQ(file[step], good[step]);
                    }
                }
                continue;
            }
            EXPECT_EQ(file, good_lines(stems[i], static_cast<int>(i) + 1, 6));
        }
        EXPECT_EQ(summary.with_failures, *c.reason ? 1u : 0u);
        EXPECT_EQ(temporary_files(folder()), Strings{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Needs, RedoneAlone,
    testing::Values(AloneCase{"more_than_shared_converts", "--grab-on", "2560", false, "", 0, 0},
                    AloneCase{"more_than_shared_crashing_converts", "--grab-on", "2560", true, "", 0, 0},
                    AloneCase{"more_than_shared_after_its_copy_converts", "--grab-at-png-on", "2560", false, "", 0, 0},
                    AloneCase{"more_than_shared_after_its_copy_crashing_converts", "--grab-at-png-on", "2560", true, "",
                              0, 0},
                    AloneCase{"more_than_full_fails", "--grab-on", "4096", false, "out of memory", 1, 3},
                    AloneCase{"more_than_full_crashing_fails", "--grab-on", "4096", true,
                              "the renderer stopped unexpectedly (signal SIGABRT)", 1, 3},
                    // The copy, made before, stays done; so does the PDF, which needs no more.
                    AloneCase{"more_than_full_after_its_copy_fails", "--grab-at-png-on", "4096", false, "out of memory",
                              2, 2},
                    AloneCase{"more_than_full_after_its_copy_crashing_fails", "--grab-at-png-on", "4096", true,
                              "the renderer stopped unexpectedly (signal SIGABRT)", 2, 3}),
    [](const testing::TestParamInfo<AloneCase>& info) { return std::string(info.param.label); });

// Ten levels of ten uses each: librsvg refuses it at once, while Inkscape, with no cap, took 21 GB
// in minutes. Under the worker's cap it stops at the cap, and the ordinary drawing beside it still
// exports (Inkscape 1.2 itself needs about 450 MiB of address space).
TEST_F(RunnerTest, InkscapeRunsUnderTheWorkersCapAndADrawingThatExplodesStopsThere)
{
    if (!vopplet::memory_limit_enforced())
        GTEST_SKIP() << "this build cannot limit a worker's memory (AddressSanitizer reserves terabytes)";
    if (!use_real_inkscape())
        GTEST_SKIP() << "no Inkscape on this machine";
    std::string nested = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                         "width=\"100\" height=\"100\"><defs><rect id=\"a0\" width=\"1\" height=\"1\"/>";
    for (int level = 1; level <= 10; ++level) {
        nested += "<g id=\"a" + std::to_string(level) + "\">";
        for (int i = 0; i < 10; ++i)
            nested += "<use xlink:href=\"#a" + std::to_string(level - 1) + "\"/>";
        nested += "</g>";
    }
    nested += "</defs><use xlink:href=\"#a10\"/></svg>";
    put("a.svg");
    put("nested.svg", nested);
    vopplet::RunnerOptions options = faulty({}, 1);
    options.memory_limit = 512 << 20;

    run(options, FormatFlags{vopplet::Step::Eps});

    ASSERT_EQ(lines.size(), 7u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[2], host_separators("✓ EPS  -> EPS Format/a.eps"));
    EXPECT_EQ(lines[3], "[2/2] nested.svg");
    EXPECT_EQ(lines[5], "✗ EPS  : gagal (cek Inkscape?)");
    EXPECT_FALSE(fs::exists(out() / "EPS Format" / "nested.eps"));
    EXPECT_EQ(temporary_files(folder()), Strings{});
}

// ---- leftovers of runs that were killed ----------------------------------------------------------

TEST(TempFileName, OnlyTheNamesTempFileGivesMatch)
{
    for (const char* name : {".part-abcd1234.png", ".part-0000zzzz.pdf", ".part-a1b2c3d4.svg", ".part-a1b2c3d4"})
        EXPECT_TRUE(vopplet::is_temp_file_name(name)) << name;
    for (const char* name : {".part-notes.png", ".part-ABCD1234.png", ".part-abcd123.png", ".part-abcd12345.png",
                             ".part-abcd1234.", ".part-abcd1234.tar.gz", "part-abcd1234.png", "x.part-abcd1234.png"})
        EXPECT_FALSE(vopplet::is_temp_file_name(name)) << name;
}

#ifndef _WIN32
// Sets the modification time of path itself (a link's own, not its target's) a day back.
void age(const fs::path& path)
{
    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 24 * 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(RunnerTest, ARunRemovesOnlyItsOwnAgedTemporaryFilesFromRealFormatFolders)
{
    put("a.svg");
    const fs::path png = out() / "PNG Format";
    fs::create_directories(png);
    const auto make = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        write_file(path, "left over");
        return path;
    };
    const fs::path aged = make(png / ".part-abcd1234.png");
    age(aged);
    const fs::path aged_eps = make(out() / "EPS Format" / ".part-zz00zz00.eps");
    age(aged_eps);
    const fs::path fresh = make(png / ".part-fresh123.png");
    const fs::path users = make(png / ".part-notes.png");
    age(users);
    // A link with a temporary file's name, to a file of the user's, aged itself.
    const fs::path target = make(folder() / "keep.txt");
    fs::create_symlink(target, png / ".part-link1234.png");
    age(png / ".part-link1234.png");
    // A folder with such a name, and a format folder that is a link leading out of the tree.
    fs::create_directory(png / ".part-dir12345.png");
    age(png / ".part-dir12345.png");
    const fs::path elsewhere = dir.path() / "elsewhere";
    const fs::path outside = make(elsewhere / ".part-away1234.pdf");
    age(outside);
    fs::create_directory_symlink(elsewhere, out() / "PDF Format");

    run(faulty({}, 1), FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf});

    EXPECT_FALSE(fs::exists(fs::symlink_status(aged)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(aged_eps)));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(users));
    EXPECT_TRUE(fs::is_symlink(png / ".part-link1234.png"));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::is_directory(png / ".part-dir12345.png"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(png / "a.png"));
}
#endif

// ---- workers the system will not start ------------------------------------------------------------

TEST(WorkerLimits, WorkersStayWithinTheOpenFileAndProcessLimits)
{
    struct Row {
        vopplet::ProcessLimits limits;
        bool inkscape;
        std::size_t most;
    };
    const std::size_t per = vopplet::descriptors_per_worker, kept = vopplet::descriptors_kept;
    const Row rows[] = {
        {{1024, 0}, false, (1024 - kept) / per},
        {{kept + 3 * per, 0}, true, 3},
        {{kept, 0}, false, 1},  // never none: the one worker's start then says why
        {{10, 0}, false, 1},
        {{0, 0}, false, std::numeric_limits<std::size_t>::max()},
        {{0, 40}, false, 20},
        {{0, 40}, true, 10},
        {{1024, 40}, false, 20},
    };
    for (const Row& row : rows)
        EXPECT_EQ(vopplet::max_workers(row.limits, row.inkscape), row.most)
            << row.limits.open_files << " " << row.limits.processes << " " << row.inkscape;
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
    run(faulty({}, 2), FormatFlags{vopplet::Step::Png, vopplet::Step::Pdf, vopplet::Step::Eps, vopplet::Step::Ai});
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

// PNG and PDF alone still hand the workers Inkscape, for the drawings the renderer cannot fully
// draw; it is started only when one of them comes, never ahead.
TEST_F(RunnerTest, PngAndPdfRunGivesWorkersInkscapeForDrawingsTheRendererCannotFullyDraw)
{
    use_stand_in("write");
    put("plain.svg");
    run(faulty({}, 1));
    EXPECT_TRUE(recorded_calls().empty()) << "no drawing needed Inkscape";
    Strings expected = good_lines("plain", 1, 1);
    expected.emplace_back(vopplet::end_marker);
    EXPECT_EQ(lines, expected);

    put("curved.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><path id='c' d='M0 5 H20'/>"
                      "<text><textPath href='#c'>x</textPath></text></svg>");
    // The stand-in notes its calls in a file in the system's temporary folder, which the sandbox
    // lets a worker write only when asked to, as for EPS.
    run(faulty({"--sandbox-temp-files"}, 1));
    // The stand-in's "PNG" is no PNG, so the renderer's is kept, saying so; Inkscape is not asked again for the PDF.
    const std::string note = " (text on a path not drawn: Inkscape failed)";
    EXPECT_EQ(lines, (Strings{"[1/2] curved.svg", host_separators("\u2713 SVG  -> SVG Format/curved.svg"),
                              host_separators("\u2713 PNG  -> PNG Format/curved.png") + note,
                              host_separators("\u2713 PDF  -> PDF Format/curved.pdf") + note, "[2/2] plain.svg",
                              host_separators("\u2713 SVG  -> SVG Format/plain.svg"),
                              host_separators("\u2713 PNG  -> PNG Format/plain.png"),
                              host_separators("\u2713 PDF  -> PDF Format/plain.pdf"), std::string(vopplet::end_marker)}));
    EXPECT_FALSE(recorded_calls().empty());
}

// Drawings only Inkscape can fully draw, spread among the workers: one Inkscape serves them all,
// from the worker that keeps it, and the others go on with the renderer's drawings. Each drawing is
// exported once, and the log is what one worker doing them in order would give.
TEST_F(RunnerTest, DrawingsOnlyInkscapeCanDrawGoToTheOneWorkerThatKeepsItsShell)
{
    use_stand_in("write");
    const Strings expected = put_every_other_curved();

    run(faulty({"--sandbox-temp-files"}, 3), FormatFlags{vopplet::Step::Png});

    EXPECT_EQ(lines, expected);
    std::size_t shell_starts = 0, other_starts = 0;
    std::vector<std::string> exported;
    for (const Strings& call : recorded_calls()) {
        if (call.size() == 2 && call[1] == "--shell")
            ++shell_starts;
        else if (!call.empty() && starts_with(call[0], "file-open:"))
            exported.push_back(fs::path(call[0].substr(std::strlen("file-open:"))).filename().string());
        else
            ++other_starts;
    }
    EXPECT_EQ(shell_starts, 1u) << "one Inkscape for the three workers";
    EXPECT_EQ(other_starts, 0u);
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, (Strings{"b-curved.svg", "d-curved.svg", "f-curved.svg", "h-curved.svg"}));
}

// Drawings that take Inkscape a while: those handed off that wait for the busy keeper longer than
// a start takes get an Inkscape of their own in another worker, which starts it for them, so that
// they are drawn side by side. Still each drawing is exported once, every Inkscape started exports
// at least one, and the log is what one worker doing them in order would give.
TEST_F(RunnerTest, DrawingsWaitingForABusyInkscapeGetAnotherInAnotherWorker)
{
    use_stand_in("write");
    const fs::path exports = folder().parent_path() / "stand-in-exports.txt";
    const fs::path pids = folder().parent_path() / "stand-in-pids.txt";
    g_setenv("VOPPLET_FAKE_INKSCAPE_EXPORTS", exports.string().c_str(), TRUE);
    g_setenv("VOPPLET_FAKE_INKSCAPE_PIDS", pids.string().c_str(), TRUE);
    g_setenv("VOPPLET_FAKE_INKSCAPE_EXPORT_MS", std::to_string(vopplet::hand_off_patience.count() * 2).c_str(), TRUE);
    const Strings expected = put_every_other_curved();

    run(faulty({"--sandbox-temp-files"}, 3), FormatFlags{vopplet::Step::Png});

    EXPECT_EQ(lines, expected);
    std::map<std::string, Strings> by_shell;
    {
        std::ifstream in(exports);
        for (std::string pid, name; in >> pid >> name;)
            by_shell[pid].push_back(name);
    }
    std::set<std::string> started;
    {
        std::ifstream in(pids);
        for (std::string pid; in >> pid;)
            started.insert(pid);
    }
    Strings exported;
    for (const auto& [pid, names] : by_shell)
        exported.insert(exported.end(), names.begin(), names.end());
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, (Strings{"b-curved.svg", "d-curved.svg", "f-curved.svg", "h-curved.svg"}));
    EXPECT_GE(by_shell.size(), 2u) << "the drawings waiting for the first Inkscape went to another";
    EXPECT_LE(by_shell.size(), 3u) << "one Inkscape per worker at most";
    for (const std::string& pid : started)
        EXPECT_TRUE(by_shell.count(pid)) << "the Inkscape " << pid << " was started for nothing";
    std::size_t other_calls = 0;
    for (const Strings& call : recorded_calls())
        other_calls += !(call.size() == 2 && call[1] == "--shell") && !(!call.empty() && starts_with(call[0], "file-open:"));
    EXPECT_EQ(other_calls, 0u) << "every Inkscape a shell";
}

// Inkscape draws filters on OpenMP threads, which spin while they wait unless told otherwise:
// beside the run's busy workers that made its exports ten times slower. Every Inkscape a worker
// starts has its waiting threads sleep, whatever this program's own environment says.
TEST_F(RunnerTest, InkscapeBesideBusyWorkersHasItsWaitingThreadsSleep)
{
    use_stand_in("write");
    const fs::path environment = folder().parent_path() / "stand-in-environment.txt";
    g_setenv("VOPPLET_FAKE_INKSCAPE_ENV", environment.string().c_str(), TRUE);
    g_setenv("OMP_WAIT_POLICY", "ACTIVE", TRUE);
    put("curved.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><path id='c' d='M0 5 H20'/>"
                      "<text><textPath href='#c'>x</textPath></text></svg>");
    put("plain.svg");

    run(faulty({"--sandbox-temp-files"}, 2), FormatFlags{vopplet::Step::Png, vopplet::Step::Eps});

    Strings starts;
    std::ifstream in(environment);
    for (std::string line; std::getline(in, line);)
        starts.push_back(line);
    ASSERT_FALSE(starts.empty()) << "an Inkscape was started";
    for (const std::string& start : starts)
        EXPECT_EQ(start, "OMP_WAIT_POLICY=PASSIVE");
}

// The same with the real Inkscape: what it draws in the renderer's place is whole and said so, in
// the list's order, for drawings handed from worker to worker.
TEST_F(RunnerTest, RealInkscapeDrawsEveryHandedOffDrawingOnce)
{
    if (!use_real_inkscape())
        GTEST_SKIP() << "no Inkscape on this machine";
    const std::string curved = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                               "width='120' height='40'><path id='c' d='M0 30 Q60 0 120 30' fill='none'/>"
                               "<text font-family='sans-serif' font-size='14' fill='black'>"
                               "<textPath xlink:href='#c'>along a curve</textPath></text></svg>";
    for (const char* name : {"a-curved.svg", "c-curved.svg", "e-curved.svg"})
        put(name, curved);
    for (const char* name : {"b.svg", "d.svg", "f.svg"})
        put(name);

    run(faulty({}, 3), FormatFlags{vopplet::Step::Png});

    ASSERT_EQ(lines.size(), 6u * 3 + 1) << testing::PrintToString(lines);
    for (const char* stem : {"a-curved", "c-curved", "e-curved"}) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), host_separators("\u2713 PNG  -> PNG Format/") + stem +
                                                            ".png (drawn by Inkscape: text on a path)"),
                  1)
            << stem << testing::PrintToString(lines);
        const testsupport::Image png = testsupport::read_png(out() / "PNG Format" / (std::string(stem) + ".png"));
        EXPECT_EQ(png.width, 120);
        int inked = 0;
        for (int y = 0; y < png.height; ++y)
            for (int x = 0; x < png.width; ++x)
                inked += png.pixel(x, y)[3] > 0;
        EXPECT_GT(inked, 100) << stem << ": the text is drawn";
    }
    for (const char* stem : {"b", "d", "f"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), host_separators("\u2713 PNG  -> PNG Format/") + stem + ".png"), 1)
            << stem;
    EXPECT_EQ(temporary_files(folder()), Strings{});
}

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

// With several sizes the claim holds for each size's name: "a.svg" at 2x and "a@2x.svg" at 1x both
// give "a@2x.png", and the later file's outputs at 1x are refused while its 2x ones are made. Every
// failed output's line names its size, whoever failed it: the worker (a size past the limit), the
// claim, or the runner for a worker that died. One worker and three log the same.
TEST_F(RunnerTest, SeveralSizesEachNamedAndClaimedAndEveryFailureNamingItsSize)
{
    put("a.svg");
    put("a@2x.svg", red_square_svg(5, 5));
    put("b.svg", red_square_svg(2, 1));
    put("crash.svg");
    std::string error;
    sizes = *vopplet::SizeList::parse("1x,2x,w40000", error);
    const std::string too_large = "output of 40000 x 40000 px is larger than the renderer's limit of 32767 px a side";
    Strings one_worker;
    for (const unsigned jobs : {1u, 3u}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(out());
        run(faulty({"--abort-on", "crash.svg"}, jobs));
        ASSERT_EQ(lines.size(), 33u) << testing::PrintToString(lines);
        const Strings a(lines.begin(), lines.begin() + 8);
        EXPECT_EQ(a, (Strings{"[1/4] a.svg", host_separators("\u2713 SVG  -> SVG Format/a.svg"),
                              host_separators("\u2713 PNG  -> PNG Format/a.png"),
                              host_separators("\u2713 PNG  -> PNG Format/a@2x.png"), "\u2717 PNG  : w40000: " + too_large,
                              host_separators("\u2713 PDF  -> PDF Format/a.pdf"),
                              host_separators("\u2713 PDF  -> PDF Format/a@2x.pdf"), "\u2717 PDF  : w40000: " + too_large}))
            << testing::PrintToString(lines);
        const Strings later(lines.begin() + 8, lines.begin() + 16);
        EXPECT_EQ(later, (Strings{"[2/4] a@2x.svg", host_separators("\u2713 SVG  -> SVG Format/a@2x.svg"),
                                  host_separators("\u2713 PNG  -> PNG Format/a@2x@2x.png"),
                                  "\u2717 PNG  : w40000: " + too_large,
                                  host_separators("\u2713 PDF  -> PDF Format/a@2x@2x.pdf"),
                                  "\u2717 PDF  : w40000: " + too_large,
                                  host_separators("\u2717 PNG  : 1x: not written: 'PNG Format/a@2x.png' is already the "
                                                  "output of 'a.svg' in this run"),
                                  host_separators("\u2717 PDF  : 1x: not written: 'PDF Format/a@2x.pdf' is already the "
                                                  "output of 'a.svg' in this run")}))
            << testing::PrintToString(lines);
        // A worker that died fails each output it left, each naming its size.
        EXPECT_EQ(lines[24], "[4/4] crash.svg");
        EXPECT_TRUE(starts_with(lines[25], "\u2717 SVG  : the renderer stopped unexpectedly")) << lines[25];
        const char* const labels[] = {"1x", "2x", "w40000", "1x", "2x", "w40000"};
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_TRUE(starts_with(lines[26 + i], std::string(i < 3 ? "\u2717 PNG  : " : "\u2717 PDF  : ") + labels[i] +
                                                       ": the renderer stopped unexpectedly"))
                << lines[26 + i];
        // The earlier file's outputs stay its own: its 2x, not the later file's 1x.
        EXPECT_EQ(testsupport::read_png(out() / "PNG Format" / "a@2x.png").width, 8);
        EXPECT_EQ(testsupport::read_png(out() / "PNG Format" / "a@2x@2x.png").width, 10);
        EXPECT_EQ(testsupport::read_png(out() / "PNG Format" / "b@2x.png").height, 2);
        if (jobs == 1)
            one_worker = lines;
        else
            EXPECT_EQ(lines, one_worker);
    }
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

// ---- subfolders ----------------------------------------------------------------------------------

class TreeRun : public RunnerTest {
protected:
    void SetUp() override
    {
        RunnerTest::SetUp();
        subfolders = true;
    }

    // The lines a clean run gives for a drawing of a subfolder, '/' between its levels.
    static Strings good_tree_lines(const std::string& relative_stem, int number, int total)
    {
        // The stem's own separators are the platform's; the line's "[2/9]" keeps its slash.
        return good_lines(host_separators(relative_stem), number, total);
    }
};

TEST_F(TreeRun, MirrorsEverySubfolderBelowEachFormatFolderAndThreeWorkersLogWhatOneLogs)
{
    // Odd names all through the tree, and what is not taken: the run's own outputs and a link to a
    // folder outside.
    for (const char* name : {"top.svg", "social/x.svg", "social/deep/y.svg", "a b/\u00e9t\u00e9 -1.svg",
                             "-lead/z.svg", "social/x.png/inner.svg", "social/bad.svg"})
        put(name);
    put("social/bad.svg", "<svg");
    put("converted/PNG Format/stale.svg");
    fs::create_directories(dir / "outside");
    write_file(dir / "outside" / "far.svg", red_square_svg());
    std::error_code no_links;  // Windows lets only a privileged user make links: then there is none
    fs::create_directory_symlink(dir / "outside", folder() / "linked", no_links);

    vopplet::RunnerOptions one = faulty({}, 1);
    one.shared_journal = false;
    run(one);
    const Strings one_worker = lines;
    fs::remove_all(out());
    run(faulty({}, 3));
    EXPECT_EQ(lines, one_worker);

    // In the order of the relative paths, part by part.
    Strings progress;
    for (const std::string& line : lines)
        if (starts_with(line, "["))
            progress.push_back(line);
    EXPECT_EQ(progress, (Strings{"[1/7] " + host_separators("-lead/z.svg"), "[2/7] " + host_separators("a b/\u00e9t\u00e9 -1.svg"),
                                 "[3/7] " + host_separators("social/bad.svg"), "[4/7] " + host_separators("social/deep/y.svg"),
                                 "[5/7] " + host_separators("social/x.png/inner.svg"), "[6/7] " + host_separators("social/x.svg"),
                                 "[7/7] top.svg"}));
    const auto block = [this](const std::string& first) {
        const auto at = std::find(lines.begin(), lines.end(), first);
        EXPECT_NE(at, lines.end()) << first;
        return at == lines.end() ? Strings{} : Strings(at, std::min(at + 4, lines.end()));
    };
    EXPECT_EQ(block("[4/7] " + host_separators("social/deep/y.svg")), good_tree_lines("social/deep/y", 4, 7));
    EXPECT_EQ(block("[7/7] top.svg"), good_lines("top", 7, 7));
    EXPECT_EQ(testsupport::read_png(out() / "PNG Format" / "social" / "deep" / "y.png").width, 4);
    EXPECT_TRUE(fs::exists(out() / "PDF Format" / "a b" / vopplet::path_from_utf8("\u00e9t\u00e9 -1.pdf")));
    EXPECT_TRUE(fs::exists(out() / "SVG Format" / "-lead" / "z.svg"));
    EXPECT_TRUE(fs::exists(out() / "PNG Format" / "social" / "x.png" / "inner.png"));
    // social/x.svg's PNG would be the folder social/x.png's drawings need: refused, whichever is first.
    const Strings x = block("[6/7] " + host_separators("social/x.svg"));
    ASSERT_EQ(x.size(), 4u);
    EXPECT_TRUE(starts_with(x[3], "\u2717 PNG ")) << x[3];
    EXPECT_TRUE(starts_with(x[2], "\u2713 PDF ")) << x[2];
    EXPECT_FALSE(fs::exists(out() / "PNG Format" / "far.png"));
    EXPECT_FALSE(fs::exists(out() / "PNG Format" / "linked"));
    EXPECT_EQ(entry_names(dir / "outside"), Strings{"far.svg"});
    EXPECT_EQ(lines.back(), "=== Selesai ===");
}

// Only a run over subfolders mirrors them: otherwise a file below the folder that holds the output
// root (as a caller with its own layout may give) has its outputs in the format folders, as ever.
TEST_F(TreeRun, OnlyARunOverSubfoldersMirrorsThem)
{
    const fs::path svg = put("sub/a.svg");
    for (const bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "with subfolders" : "without");
        fs::remove_all(out());
        vopplet::RunnerOptions options = faulty({}, 1);
        options.subfolders = mirrored;
        vopplet::BatchRunner runner(options);
        lines.clear();
        runner.run({svg}, out(), {png_and_pdf, 1}, [this](const std::string& line) { lines.push_back(line); });
        Strings expected = good_tree_lines(mirrored ? "sub/a" : "a", 1, 1);
        expected.push_back("=== Selesai ===");
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(fs::exists(out() / "PNG Format" / "sub" / "a.png"), mirrored);
        EXPECT_EQ(fs::exists(out() / "PNG Format" / "a.png"), !mirrored);
    }
}

// The temporary file a dying worker leaves in a mirrored folder is found and removed there too.
TEST_F(TreeRun, AWorkerThatDiesMidFileLeavesNoTemporaryFileInAMirroredFolder)
{
    put("sub/deep/a.svg");
    put("sub/deep/b.svg");
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "kept until the file ends" : "written at once");
        vopplet::RunnerOptions options = faulty({"--abort-writing-png-on", "a.svg"});
        options.shared_journal = journal;
        run(options);
        ASSERT_EQ(lines.size(), 9u) << testing::PrintToString(lines);
        EXPECT_TRUE(starts_with(lines[2], "\u2717 PNG  : ")) << lines[2];
        EXPECT_EQ(Strings(lines.begin() + 4, lines.begin() + 8), good_tree_lines("sub/deep/b", 2, 2));
        EXPECT_EQ(temporary_files(folder()), Strings{});
        EXPECT_FALSE(fs::exists(out() / "PNG Format" / "sub" / "deep" / "a.png"));
    }
}

TEST_F(TreeRun, ASubfolderThatGoesAwayFailsItsFilesSayingSoAndIsNotMadeAgain)
{
    for (const char* name : {"gone/a.svg", "gone/b.svg", "gone/c.svg", "kept/d.svg"})
        put(name);
    run(faulty({"--remove-folder-on", "b.svg"}));

    EXPECT_FALSE(fs::exists(folder() / "gone"));
    EXPECT_EQ(entry_names(dir.path()), Strings{"art"}) << "nothing is written beside the chosen folder";
    ASSERT_EQ(lines.size(), 17u) << testing::PrintToString(lines);
    EXPECT_EQ(Strings(lines.begin(), lines.begin() + 4), good_tree_lines("gone/a", 1, 4));
    for (std::size_t i : {5u, 6u, 7u, 9u, 10u, 11u}) {
        EXPECT_TRUE(starts_with(lines[i], "\u2717 ")) << lines[i];
        EXPECT_NE(lines[i].find("no longer there"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(Strings(lines.begin() + 12, lines.begin() + 16), good_tree_lines("kept/d", 4, 4));
    EXPECT_FALSE(fs::exists(out() / "PNG Format" / "gone" / "c.png"));
}

#ifndef _WIN32
TEST_F(TreeRun, ASubfolderThatBecomesALinkIsNotReadThroughAndNothingIsWrittenThere)
{
    for (const char* name : {"swapped/a.svg", "swapped/b.svg", "swapped/c.svg"})
        put(name);
    run(faulty({"--link-folder-on", "b.svg"}));

    const fs::path moved = dir / "moved-swapped";
    ASSERT_TRUE(fs::is_symlink(folder() / "swapped"));
    EXPECT_EQ(entry_names(moved), (Strings{"a.svg", "b.svg", "c.svg"})) << "nothing written through the link";
    ASSERT_EQ(lines.size(), 13u) << testing::PrintToString(lines);
    for (std::size_t i : {5u, 6u, 7u, 9u, 10u, 11u}) {
        EXPECT_TRUE(starts_with(lines[i], "\u2717 ")) << lines[i];
        EXPECT_NE(lines[i].find("is now a link"), std::string::npos) << lines[i];
    }
    EXPECT_TRUE(fs::exists(out() / "PNG Format" / "swapped" / "a.png"));
    EXPECT_FALSE(fs::exists(out() / "PNG Format" / "swapped" / "c.png"));
}

TEST_F(TreeRun, ALinkInTheMirroredOutputTreeFailsThoseOutputsOnlyAndLeadsNowhere)
{
    put("sub/a.svg");
    put("sub/deeper/b.svg");
    fs::create_directories(out() / "PNG Format");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", out() / "PNG Format" / "sub");
    run(faulty({}, 2));

    ASSERT_EQ(lines.size(), 9u) << testing::PrintToString(lines);
    const std::string refusal = vopplet::link_refusal(out() / "PNG Format" / "sub");
    EXPECT_EQ(lines[2], "\u2717 PNG  : " + refusal);
    EXPECT_EQ(lines[6], "\u2717 PNG  : " + refusal);
    EXPECT_TRUE(starts_with(lines[7], "\u2713 PDF ")) << lines[7];
    EXPECT_TRUE(fs::exists(out() / "PDF Format" / "sub" / "deeper" / "b.pdf"));
    EXPECT_TRUE(entry_names(dir / "outside").empty());
}

TEST_F(TreeRun, ARunRemovesAgedTemporaryFilesFromTheFoldersItMirrorsOnly)
{
    put("sub/deep/a.svg");
    const auto make = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        write_file(path, "left over");
        age(path);
        return path;
    };
    const fs::path mirrored = make(out() / "PNG Format" / "sub" / "deep" / ".part-abcd1234.png");
    const fs::path eps = make(out() / "EPS Format" / "sub" / "deep" / ".part-abcd1234.eps");
    const fs::path top = make(out() / "PNG Format" / ".part-abcd1234.png");
    // A folder this run does not mirror, and one reached through a link in the output tree.
    const fs::path unlisted = make(out() / "PNG Format" / "other" / ".part-abcd1234.png");
    const fs::path outside = make(dir / "outside" / "deep" / ".part-abcd1234.pdf");
    fs::create_directories(out() / "PDF Format");
    fs::create_directory_symlink(dir / "outside", out() / "PDF Format" / "sub");

    run(faulty({}, 1));

    EXPECT_FALSE(fs::exists(mirrored));
    EXPECT_FALSE(fs::exists(eps));
    EXPECT_FALSE(fs::exists(top));
    EXPECT_TRUE(fs::exists(unlisted));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(out() / "PNG Format" / "sub" / "deep" / "a.png"));
}
#endif

}  // namespace

#ifdef __linux__
// A process held to fewer cores than the machine has (taskset, a container's cpuset) starts as many
// workers as it may run at once, not one for every core of the machine, which would only take turns.
TEST(WorkerCount, FollowsTheCoresTheProcessMayUse)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(vopplet::usable_cores(), static_cast<unsigned>(CPU_COUNT(&before)));
    int first = 0;
    while (!CPU_ISSET(first, &before))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned cores = vopplet::usable_cores();
    const std::size_t workers = vopplet::worker_count(0, 100, false);
    const std::size_t asked = vopplet::worker_count(3, 100, false);
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(cores, 1u);
    EXPECT_EQ(workers, 1u);
    EXPECT_EQ(asked, 3u) << "a number of jobs the user asks for is kept";
}
#endif
