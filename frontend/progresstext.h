// SPDX-License-Identifier: MIT
// What the window says about a run while it goes and once it has ended.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

// How far a run had come at one moment.
struct PacePoint {
    qint64 elapsed_ms = 0;  // since the run began
    qsizetype files = 0;    // done by then
    quint64 bytes = 0;      // those files' input sizes together
};

// The time the rest of the run takes, from points of its progress, oldest first, beginning with
// the run's start ({0, 0, 0}) or wherever older ones were let go. The time each file took is fitted
// to a cost per file (start-up, copying, Inkscape's export) and a cost per byte (the drawing
// itself), the recent files weighing most, and the files and bytes left are priced at those: a
// run of icons followed by large drawings gives the large ones' time once the first are done, not
// the icons'. None while nothing can be told (no file done yet, or under a second gone), and once
// every file is done.
std::optional<qint64> estimate_ms_left(const std::vector<PacePoint>& points, qsizetype total_files,
                                       quint64 total_bytes);

// "waiting for big.svg (1 min 5 s)": the file the log waits for, named as the log names it.
QString waiting_text(const QString& name, qint64 waited_ms);

// The label beside the bar while a run goes: "2 failed · about 3 min left · waiting for big.svg
// (1 min 5 s)", each part only when there is one to tell; after a stop is asked for, "2 failed ·
// stopping…" alone.
QString running_status_text(qsizetype with_failures, bool stopping, std::optional<qint64> ms_left,
                            const QString& waiting_for, qint64 waited_ms);

// "about 45 s left", "about 3 min left", "about 2 h 5 min left"
QString time_left_text(qint64 ms_left);

// "281 of 2,000 files": files whose lines are all in the log, failed ones included
QString files_done_text(qsizetype done, qsizetype total);

// "2 failed"
QString failures_text(qsizetype with_failures);

// "2,000 files: 1,998 done, 2 with failures"; a stopped run adds how many files were left out.
QString run_summary_text(qsizetype done, qsizetype with_failures, qsizetype total, bool stopped);

// After a run that skipped up-to-date drawings: "2,000 files: 3 converted, 1,997 up to date", then
// ", 2 with failures" when there are any; a stopped run adds how many files were left out.
QString up_to_date_summary_text(qsizetype done, qsizetype up_to_date, qsizetype with_failures, qsizetype total,
                                bool stopped);
