// SPDX-License-Identifier: MIT
// The time left, replayed on the progress of real runs recorded by bench_timeleft (--record): 1,000
// icons in all four formats, whose first file waits seconds for Inkscape to start; the same in PNG
// and PDF; and icons followed by Inkscape's example drawings. At every point of each run the
// estimate is set beside the time the run really took from there. The window's and the command
// line's texts for it are left to their own tests.
#include "timeleft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vopplet::PacePoint;

namespace {

struct Recorded {
    std::vector<PacePoint> points;
    std::int64_t end_ms = 0;
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
};

Recorded read_run(const std::string& name)
{
    Recorded run;
    std::ifstream in(fs::path(VOPPLET_FIXTURES) / ("pace-" + name + ".txt"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        if (line.rfind("end ", 0) == 0) {
            std::string end;
            fields >> end >> run.end_ms >> run.files >> run.bytes;
        } else {
            PacePoint point;
            fields >> point.elapsed_ms >> point.files >> point.bytes;
            run.points.push_back(point);
        }
    }
    return run;
}

struct RunCase {
    const char* name;
    // The run's drawings are of one kind, so the pace of its first half tells the second's; icons
    // followed by Inkscape's examples cannot tell from the icons what the examples will cost.
    bool one_kind;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RecordedRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(RecordedRun, EstimateIsShownOnlyOnceItMeansSomethingAndStaysNearTheTruth)
{
    const RunCase& c = GetParam();
    const Recorded run = read_run(c.name);
    ASSERT_GT(run.points.size(), 10u) << "no recording of " << c.name;
    ASSERT_GT(run.files, 100);
    std::vector<PacePoint> so_far;
    const PacePoint* first_done = nullptr;
    std::size_t shown = 0, moments = 0;
    for (std::size_t i = 0; i < run.points.size(); ++i) {
        const PacePoint& point = run.points[i];
        so_far.push_back(point);
        if (!first_done && point.files > 0)
            first_done = &point;
        // What is shown is the estimate after the last of the files whose lines came out together:
        // the window takes them a slice at a time, the command line redraws a few times a second.
        if (i + 1 < run.points.size() && run.points[i + 1].elapsed_ms == point.elapsed_ms)
            continue;
        ++moments;
        const std::optional<std::int64_t> left = vopplet::estimate_ms_left(so_far, run.files, run.bytes);
        const std::string where = std::string(c.name) + " at " + std::to_string(point.files) + " files, " +
                                  std::to_string(point.elapsed_ms) + " ms";
        if (point.elapsed_ms < 2000 || point.files < 2 || point.files >= run.files) {
            EXPECT_FALSE(left) << where;
            continue;
        }
        if (!left)
            continue;
        ++shown;
        // Never above what the files left would take at the slowest pace seen since the first file,
        // in files or in bytes.
        double slowest_file = 0, slowest_byte = 0;
        for (const PacePoint* p = first_done + 1; p <= &point; ++p) {
            const double since = static_cast<double>(p->elapsed_ms - first_done->elapsed_ms);
            if (p->files > first_done->files)
                slowest_file = std::max(slowest_file, since / static_cast<double>(p->files - first_done->files));
            if (p->bytes > first_done->bytes)
                slowest_byte = std::max(slowest_byte, since / static_cast<double>(p->bytes - first_done->bytes));
        }
        const double bound = std::max(slowest_file * static_cast<double>(run.files - point.files),
                                      slowest_byte * static_cast<double>(run.bytes - point.bytes));
        EXPECT_LE(static_cast<double>(*left), bound + 1) << where;
        // Near the truth: never more than three times the time the run really took from here, and
        // a few seconds, whatever the start cost.
        const double truth = static_cast<double>(run.end_ms - point.elapsed_ms);
        EXPECT_LE(static_cast<double>(*left), 3 * truth + 5000) << where << ", really " << truth << " ms";
        // Past the first half, not less than a third of it either.
        if (c.one_kind && point.files * 2 >= run.files) {
            EXPECT_GE(3 * static_cast<double>(*left) + 5000, truth) << where << ", really " << truth << " ms";
        }
    }
    EXPECT_GT(shown, moments / 2) << "an estimate for most of the run";
}

INSTANTIATE_TEST_SUITE_P(Runs, RecordedRun,
                         ::testing::Values(RunCase{"icons-all-formats", true}, RunCase{"icons-png-pdf", true},
                                           RunCase{"icons-then-examples", false}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
