// SPDX-License-Identifier: MIT
// What the window says about a run while it goes and once it has ended.
#pragma once

#include "timeleft.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

// The pace and the time left come from the engine (timeleft.h), which the command line shares.
using vopplet::PacePoint;
using vopplet::estimate_ms_left;

// "waiting for big.svg (1 min 5 s)": the file the log waits for, named as the log names it.
QString waiting_text(const QString& name, qint64 waited_ms);

// The label beside the bar while a run goes: "2 failed · about 3 min left · waiting for big.svg
// (1 min 5 s)", each part only when there is one to tell; after a stop is asked for, "2 failed ·
// stopping…" alone.
QString running_status_text(qsizetype with_failures, bool stopping, std::optional<qint64> ms_left,
                            const QString& waiting_for, qint64 waited_ms);
// The same, with "starting Inkscape…" in place of the wait while the run's Inkscape starts.
QString running_status_text(qsizetype with_failures, bool stopping, std::optional<qint64> ms_left,
                            const QString& waiting_for, qint64 waited_ms, bool starting_inkscape);

// "about 45 s left", "about 3 min left", "about 2 h 5 min left"
QString time_left_text(qint64 ms_left);

// "281 of 2,000 files": files whose lines are all in the log, failed ones included
QString files_done_text(qsizetype done, qsizetype total);

// "2 failed"
QString failures_text(qsizetype with_failures);

// What a run came to, as its summary counts it (see vopplet::RunProgress).
struct RunCounts {
    qsizetype total = 0;
    qsizetype done = 0;  // files whose lines are all in the log
    qsizetype with_failures = 0;
    qsizetype up_to_date = 0;
    qsizetype with_notes = 0;
    qsizetype stopped_files = 0;
    QString first_failed;
    bool stopped = false;
    bool skipping = false;  // the run skipped up-to-date drawings
};

// "2,000 files: 1,998 done, 0 with failures", the failures naming the first ("2 with failures:
// broken.svg, …"), then ", 3 with notes" when there are any; a stopped run adds how many files
// were not converted, and names failures only when there are any. After a run that skipped
// up-to-date drawings: "2,000 files: 3 converted, 1,997 up to date", then the same additions.
QString run_summary_text(const RunCounts& counts);

// "37 % – SVG Vopplet": the window's title while a run goes.
QString progress_title(qsizetype done, qsizetype total, const QString& title);
