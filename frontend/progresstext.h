// SPDX-License-Identifier: MIT
// What the window says about a run while it goes and once it has ended.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The time the rest of the run takes at the pace so far. None while nothing can be told from the
// pace (no file done yet, or under a second gone), and once every file is done.
std::optional<qint64> estimate_ms_left(qint64 elapsed_ms, qsizetype done, qsizetype total);

// "about 45 s left", "about 3 min left", "about 2 h 5 min left"
QString time_left_text(qint64 ms_left);

// "281 of 2,000 files": files whose lines are all in the log, failed ones included
QString files_done_text(qsizetype done, qsizetype total);

// "2 failed"
QString failures_text(qsizetype with_failures);

// "2,000 files: 1,998 done, 2 with failures"; a stopped run adds how many files were left out.
QString run_summary_text(qsizetype done, qsizetype with_failures, qsizetype total, bool stopped);
