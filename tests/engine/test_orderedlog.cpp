// SPDX-License-Identifier: MIT
// The run's log in list order, without any worker: files are sent, begun and finished by hand in
// every order a run can finish them, and the log must read as if they had been done one after the
// other. Then what a stop leaves out, the counts the progress reports, the report of a long wait,
// and the rule that gives two inputs with one output name only one set of outputs.
#include "orderedlog.h"
#include "outputtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace fs = std::filesystem;
using vopplet::failed;
using vopplet::OrderedLog;
using vopplet::Platform;
using vopplet::progress_line;
using vopplet::RunProgress;
using vopplet::status_line;
using vopplet::Step;
using vopplet::StepOutcome;
using vopplet::succeeded;

namespace {

// A log over files named f0.svg, f1.svg, ..., each made to an SVG copy and a PNG, with what it
// writes, reports and flushes recorded.
class LogTest : public ::testing::Test {
protected:
    void make(std::size_t count, std::vector<std::vector<StepOutcome>> refused = {})
    {
        std::vector<OrderedLog::File> files;
        for (std::size_t i = 0; i < count; ++i) {
            OrderedLog::File file{"folder/f" + std::to_string(i) + ".svg", 10 * (i + 1), {Step::Svg, Step::Png}, {}, {}};
            if (i < refused.size())
                file.refused = refused[i];
            files.push_back(std::move(file));
        }
        log = std::make_unique<OrderedLog>(std::move(files), sink, progress, lines_out, std::chrono::seconds(2));
    }

    static fs::path svg(std::size_t i) { return "folder/f" + std::to_string(i) + ".svg"; }

    // What the worker reports for file i: the copy made, the PNG made or (failing) not.
    static std::vector<StepOutcome> outcomes(std::size_t i, bool png_fails = false)
    {
        const std::string name = "f" + std::to_string(i);
        return {succeeded(Step::Svg, "SVG Format/" + name + ".svg"),
                png_fails ? failed(Step::Png, "broken") : succeeded(Step::Png, "PNG Format/" + name + ".png")};
    }

    // The lines file i of count contributes to the log.
    static std::vector<std::string> lines_of(std::size_t i, std::size_t count, const std::vector<StepOutcome>& given)
    {
        std::vector<std::string> lines{progress_line(i + 1, count, svg(i))};
        for (const StepOutcome& outcome : given)
            lines.push_back(status_line(outcome));
        return lines;
    }

    void complete(std::size_t i, bool png_fails = false)
    {
        for (const StepOutcome& outcome : outcomes(i, png_fails))
            log->add(i, outcome);
        log->finish(i);
    }

    std::vector<std::string> lines;
    std::vector<RunProgress> reports;
    int flushes = 0;
    const vopplet::LineSink sink = [this](const std::string& line) { lines.push_back(line); };
    const vopplet::ProgressSink progress = [this](const RunProgress& p) { reports.push_back(p); };
    const vopplet::LinesOutSink lines_out = [this] { ++flushes; };
    std::unique_ptr<OrderedLog> log;
};

// Whatever order the files finish in, the log at each moment is the start of the one-after-another
// log, reaching exactly as far as the first unfinished file's progress line (which shows as soon as
// it is sent), and ends as that whole log.
class FinishOrder : public LogTest, public ::testing::WithParamInterface<std::vector<std::size_t>> {};

TEST_P(FinishOrder, LinesAreHeldUntilEveryEarlierFileIsDoneAndComeInListOrder)
{
    const std::vector<std::size_t> order = GetParam();
    const std::size_t count = order.size();
    make(count);
    std::vector<std::string> whole;
    std::vector<std::size_t> ends;  // where each file's lines end in the whole log
    for (std::size_t i = 0; i < count; ++i) {
        const std::vector<std::string> own = lines_of(i, count, outcomes(i));
        whole.insert(whole.end(), own.begin(), own.end());
        ends.push_back(whole.size());
    }
    for (std::size_t i = 0; i < count; ++i)
        log->dispatched(i);
    EXPECT_TRUE(log->release());
    ASSERT_EQ(lines, std::vector<std::string>{progress_line(1, count, svg(0))}) << "the first file's line at once";

    std::vector<bool> done(count);
    for (std::size_t i : order) {
        complete(i);
        done[i] = true;
        const int flushes_before = flushes;
        const std::size_t before = lines.size();
        const bool shown = log->release();
        EXPECT_EQ(shown, lines.size() > before);
        EXPECT_EQ(flushes, flushes_before + (shown ? 1 : 0)) << "lines_out once per batch that had lines";
        const std::size_t first_open = static_cast<std::size_t>(std::find(done.begin(), done.end(), false) - done.begin());
        const std::size_t expected = first_open == count ? whole.size() : (first_open == 0 ? 0 : ends[first_open - 1]) + 1;
        ASSERT_EQ(lines.size(), expected) << "after file " << i;
        EXPECT_TRUE(std::equal(lines.begin(), lines.end(), whole.begin()));
        EXPECT_EQ(log->summary().done, first_open);
    }
    EXPECT_EQ(lines, whole);
    EXPECT_TRUE(log->all_finished());
}

INSTANTIATE_TEST_SUITE_P(Orders, FinishOrder,
                         ::testing::Values(std::vector<std::size_t>{0, 1, 2, 3}, std::vector<std::size_t>{3, 2, 1, 0},
                                           std::vector<std::size_t>{1, 3, 0, 2}, std::vector<std::size_t>{2, 0, 3, 1},
                                           std::vector<std::size_t>{0}));

TEST_F(LogTest, StatusLinesOfTheFileInTurnGoOutAsTheyComeAndRefusedOutputsComeLast)
{
    const StepOutcome refused = failed(Step::Png, "not written here");
    make(2, {{}, {refused}});
    log->dispatched(0);
    log->dispatched(1);
    log->add(1, succeeded(Step::Svg, "SVG Format/f1.svg"));
    log->finish(1);
    log->add(0, outcomes(0)[0]);
    log->release();
    EXPECT_EQ(lines, (std::vector<std::string>{progress_line(1, 2, svg(0)), status_line(outcomes(0)[0])}))
        << "the file in turn shows what it has, the next waits";
    log->add(0, outcomes(0)[1]);
    log->finish(0);
    log->release();
    const std::vector<std::string> expected{progress_line(1, 2, svg(0)), status_line(outcomes(0)[0]),
                                            status_line(outcomes(0)[1]), progress_line(2, 2, svg(1)),
                                            status_line(succeeded(Step::Svg, "SVG Format/f1.svg")),
                                            status_line(refused)};
    EXPECT_EQ(lines, expected);
}

// After a stop, once no worker holds a file: files after the last one sent get no line; a file not
// sent (or given back) before a later sent one gets stop lines for each of its steps.
struct StopCase {
    const char* name;
    std::vector<bool> sent;      // dispatched and not given back
    std::vector<bool> finished;  // of those, the ones that came to an end before the stop
    std::vector<bool> expected_lines;
    std::vector<bool> expected_stop_lines;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class AfterStop : public LogTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(AfterStop, FilesAfterTheLastOneSentAreLeftOutAndThoseWaitingBeforeItStop)
{
    const StopCase& c = GetParam();
    const std::size_t count = c.sent.size();
    make(count);
    for (std::size_t i = 0; i < count; ++i)
        if (c.sent[i]) {
            log->dispatched(i);
        } else if (i % 2 == 1) {
            log->dispatched(i);  // sent, but the worker died before it began it
            log->given_back(i);
        }
    for (std::size_t i = 0; i < count; ++i)
        if (c.finished[i])
            complete(i);
    log->stop();
    EXPECT_TRUE(log->stopped());
    // The files in flight are abandoned with the stop's reason, as the runner does on a kill.
    for (std::size_t i = 0; i < count; ++i)
        if (c.sent[i] && !c.finished[i]) {
            for (const vopplet::PlannedOutput& output : log->worker_outputs(i))
                log->add(i, failed(output.step, std::string(vopplet::stop_reason)));
            log->finish(i);
        }
    log->release(false);
    for (std::size_t i = 0; i < count; ++i) {
        if (!c.sent[i]) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), progress_line(i + 1, count, svg(i))), 0)
                << "nothing is decided about a file not sent while workers still hold files";
        }
    }
    const vopplet::RunSummary summary = log->end();

    // A file the stop left unfinished has one grey line for all its outputs, and is no failure.
    std::size_t expected_done = 0, expected_stopped = 0;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
        if (!c.expected_lines[i])
            continue;
        ++expected_done;
        if (c.expected_stop_lines[i] || !c.finished[i]) {
            ++expected_stopped;
            expected.insert(expected.end(), {progress_line(i + 1, count, svg(i)), std::string(vopplet::stopped_file_line)});
            continue;
        }
        const std::vector<std::string> own = lines_of(i, count, outcomes(i));
        expected.insert(expected.end(), own.begin(), own.end());
    }
    expected.emplace_back(vopplet::stopped_marker);
    EXPECT_EQ(lines, expected) << c.name;
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.done, expected_done);
    EXPECT_EQ(summary.stopped_files, expected_stopped);
    EXPECT_EQ(summary.with_failures, 0u);
    EXPECT_EQ(summary.total, count);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AfterStop,
    ::testing::Values(
        StopCase{"none sent", {false, false, false}, {false, false, false}, {false, false, false}, {false, false, false}},
        StopCase{"the rest never began", {true, true, false, false}, {true, false, false, false},
                 {true, true, false, false}, {false, false, false, false}},
        StopCase{"one waited behind a slower file", {true, false, true, false, false}, {false, false, true, false, false},
                 {true, true, true, false, false}, {false, true, false, false, false}},
        StopCase{"given back, then later files began", {true, false, false, true}, {true, false, false, true},
                 {true, true, true, true}, {false, true, true, false}},
        StopCase{"all done before the stop", {true, true}, {true, true}, {true, true}, {false, false}}),
    [](const ::testing::TestParamInfo<StopCase>& info) {
        std::string name = info.param.name;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST_F(LogTest, WithoutAStopUnsentFilesAreWaitedFor)
{
    make(2);
    log->dispatched(1);
    complete(1);
    EXPECT_FALSE(log->release(true));
    EXPECT_TRUE(lines.empty());
    log->dispatched(0);
    complete(0);
    EXPECT_TRUE(log->release(true));
    EXPECT_EQ(log->summary().done, 2u);
}

TEST_F(LogTest, CountsDoneFilesTheirBytesAndThoseWithFailures)
{
    make(3);
    EXPECT_EQ(log->summary().total, 3u);
    EXPECT_EQ(log->summary().bytes_total, 60u);
    for (std::size_t i = 0; i < 3; ++i)
        log->dispatched(i);
    complete(2);
    complete(1, true);
    log->release();
    EXPECT_TRUE(reports.empty()) << "no file is done while the first is not";
    complete(0);
    log->release();
    ASSERT_EQ(reports.size(), 3u) << "one report after each file's lines";
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i].done, i + 1);
        EXPECT_EQ(reports[i].bytes_done, 10 * (i + 1) * (i + 2) / 2);
        EXPECT_EQ(reports[i].with_failures, i >= 1 ? 1u : 0u);
    }
    const vopplet::RunSummary summary = log->end();
    EXPECT_FALSE(summary.stopped);
    EXPECT_EQ(summary.done, 3u);
    EXPECT_EQ(summary.with_failures, 1u);
    EXPECT_EQ(summary.bytes_done, 60u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), vopplet::end_marker);
}

// The wait is told from the times given, never the clock: once the file in turn has been under way
// for waiting_after, then no sooner than a second later, and never after a stop.
TEST_F(LogTest, ReportsAWaitForTheFileInTurnOnceItHasTakenLong)
{
    make(2);
    const OrderedLog::Clock::time_point start{std::chrono::hours(1)};
    log->dispatched(0);
    log->report_waiting(start + std::chrono::seconds(5));
    EXPECT_TRUE(reports.empty()) << "a file not yet begun has no wait";
    log->begun(0, start);
    log->report_waiting(start + std::chrono::milliseconds(1999));
    EXPECT_TRUE(reports.empty()) << "a moment is no news";
    log->report_waiting(start + std::chrono::milliseconds(2500));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].waiting_for, "f0.svg");
    EXPECT_EQ(reports[0].waited, std::chrono::milliseconds(2500));
    log->report_waiting(start + std::chrono::milliseconds(3000));
    EXPECT_EQ(reports.size(), 1u) << "at most once a second";
    log->report_waiting(start + std::chrono::milliseconds(3600));
    EXPECT_EQ(reports.size(), 2u);
    log->stop();
    log->report_waiting(start + std::chrono::seconds(10));
    EXPECT_EQ(reports.size(), 2u) << "no wait is reported after a stop";
}

// Two inputs with one output stem: the later keeps only its copy, the rest of its outputs refused
// naming the earlier; with the copy alone to make nothing is refused.
struct ClaimCase {
    const char* name;
    std::vector<const char*> files;
    std::vector<Step> steps;
    Platform platform;
    std::vector<int> refused_for;  // per file: -1 none, else the index of the earlier file it yields to
};

void PrintTo(const ClaimCase& c, std::ostream* out)
{
    *out << c.name;
}

class ClaimOutputs : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimOutputs, ALaterFileWithAnEarlierOnesOutputNameKeepsOnlyItsCopy)
{
    const ClaimCase& c = GetParam();
    std::vector<fs::path> files;
    for (const char* name : c.files)
        files.push_back(fs::path("art") / name);
    const std::vector<vopplet::OutputClaim> claims = vopplet::claim_outputs(files, c.steps, c.platform);
    ASSERT_EQ(claims.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.files[i]);
        if (c.refused_for[i] < 0) {
            EXPECT_EQ(vopplet::steps_of(claims[i].worker_outputs), c.steps);
            EXPECT_TRUE(claims[i].refused.empty());
            continue;
        }
        EXPECT_EQ(vopplet::steps_of(claims[i].worker_outputs), std::vector<Step>{Step::Svg});
        std::vector<Step> refused_steps;
        for (const StepOutcome& outcome : claims[i].refused) {
            refused_steps.push_back(outcome.step);
            EXPECT_FALSE(outcome.ok);
            EXPECT_NE(outcome.detail.find(c.files[c.refused_for[i]]), std::string::npos) << outcome.detail;
            EXPECT_NE(outcome.detail.find(vopplet::relative_output(outcome.step, files[i], c.platform)),
                      std::string::npos)
                << outcome.detail;
        }
        std::vector<Step> expected(c.steps.begin() + 1, c.steps.end());
        EXPECT_EQ(refused_steps, expected);
    }
}

const std::vector<Step> png_pdf{Step::Svg, Step::Png, Step::Pdf};

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimOutputs,
    ::testing::Values(ClaimCase{"dot names", {".svg", ".svg.svg"}, png_pdf, Platform::Linux, {-1, 0}},
                      ClaimCase{"case on linux", {"Logo.svg", "logo.svg"}, png_pdf, Platform::Linux, {-1, -1}},
                      ClaimCase{"case on windows", {"Logo.svg", "logo.SVG"}, png_pdf, Platform::Windows, {-1, 0}},
                      ClaimCase{"extension case", {"a.svg", "a.SVG"}, png_pdf, Platform::Linux, {-1, 0}},
                      ClaimCase{"copy only", {".svg", ".svg.svg", "x.svg"}, {Step::Svg}, Platform::Windows, {-1, -1, -1}},
                      ClaimCase{"third yields to first", {"a.svg", "b.svg", "a.SVG", "b.svg.svg"},
                                {Step::Svg, Step::Eps, Step::Ai}, Platform::Linux, {-1, -1, 0, -1}}),
    [](const ::testing::TestParamInfo<ClaimCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

}  // namespace
