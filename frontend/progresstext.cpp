// SPDX-License-Identifier: MIT
#include "progresstext.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace {

// Builds the window's wording for a run from plain numbers and names, keeping no state between
// calls. While a run goes, running_status_text joins the failure count, the time left and the wait
// into one label; run_summary_text does the final count.
QString tr(const char* text)
{
    // The context is part of the lookup key: translations filed under another context would not be
    // found.
    return QCoreApplication::translate("SVGConverter", text);
}

QString number(qsizetype value)
{
    return QLocale().toString(static_cast<qlonglong>(value));
}

}  // namespace

QString time_left_text(qint64 ms_left)
{
    const vopplet::RoundedTime left = vopplet::rounded_time_left(ms_left);
    // The value is already rounded, so this only picks the units. Zero minutes are still said
    // after an hour: "about 2 h 0 min left".
    if (left.hours == 0 && left.minutes == 0)
        return tr("about %1 s left").arg(left.seconds);
    if (left.hours == 0)
        return tr("about %1 min left").arg(left.minutes);
    return tr("about %1 h %2 min left").arg(left.hours).arg(left.minutes);
}

// A negative wait counts as zero. 65,000 ms gives "1 min 5 s"; 3,725,000 ms gives "1 h 2 min", the
// seconds dropped from an hour on.
QString waiting_text(const QString& name, qint64 waited_ms)
{
    // Whole seconds, counted up: it is said once a second.
    const qint64 seconds = std::max<qint64>(waited_ms, 0) / 1000;
    QString waited;
    if (seconds < 60)
        waited = tr("%1 s").arg(seconds);
    else if (seconds < 3600)
        waited = tr("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    else
        waited = tr("%1 h %2 min").arg(seconds / 3600).arg(seconds / 60 % 60);
    // Both texts go in with one arg call, so a file name that holds "%2" is not taken for a
    // placeholder.
    return tr("waiting for %1 (%2)").arg(name, waited);
}

QString running_status_text(qsizetype with_failures, bool stopping, std::optional<qint64> ms_left,
                            const QString& waiting_for, qint64 waited_ms)
{
    return running_status_text(with_failures, stopping, ms_left, waiting_for, waited_ms, false);
}

QString running_status_text(qsizetype with_failures, bool stopping, std::optional<qint64> ms_left,
                            const QString& waiting_for, qint64 waited_ms, bool starting_inkscape)
{
    const QString separator = QStringLiteral(" \u00b7 ");
    QString status = failures_text(with_failures);
    if (stopping)
        return status + separator + tr("stopping\u2026");
    if (ms_left)
        status += separator + time_left_text(*ms_left);
    // Said only while a file is being waited for; without a name, neither part appears.
    if (starting_inkscape && !waiting_for.isEmpty())
        status += separator + tr("starting Inkscape\u2026");
    else if (!waiting_for.isEmpty())
        status += separator + waiting_text(waiting_for, waited_ms);
    return status;
}

QString files_done_text(qsizetype done, qsizetype total)
{
    return tr("%1 of %2 files").arg(number(done), number(total));
}

QString failures_text(qsizetype with_failures)
{
    return tr("%1 failed").arg(number(with_failures));
}

QString run_summary_text(const RunCounts& counts)
{
    // These files are part of done but get their own mention, so the groups must not overlap. With
    // total 10, done 8, 1 failed, 2 with notes and 1 stopped, settled is 4 and "4 done" is shown;
    // if 2 were up to date in a skipping run, "2 converted".
    const qsizetype settled = counts.with_failures + counts.with_notes + counts.stopped_files;
    QString text;
    if (counts.skipping)
        text = (counts.total == 1 ? tr("%1 file: %2 converted, %3 up to date")
                                  : tr("%1 files: %2 converted, %3 up to date"))
                   .arg(number(counts.total), number(counts.done - settled - counts.up_to_date),
                        number(counts.up_to_date));
    else
        text = (counts.total == 1 ? tr("%1 file: %2 done") : tr("%1 files: %2 done"))
                   .arg(number(counts.total), number(counts.done - settled));
    // A run that went to its end says how many failed, none included, as it always has.
    if (counts.with_failures > 0 || (!counts.skipping && !counts.stopped)) {
        text += tr(", %1 with failures").arg(number(counts.with_failures));
        if (!counts.first_failed.isEmpty())
            text += QStringLiteral(": ") + counts.first_failed +
                    (counts.with_failures > 1 ? QStringLiteral(", \u2026") : QString());
    }
    if (counts.with_notes > 0)
        text += tr(", %1 with notes").arg(number(counts.with_notes));
    // Stopped files were counted in done, so they are added back: 10 - 8 + 1 gives 3 not
    // converted.
    if (counts.stopped)
        text += tr(", %1 not converted (stopped)").arg(number(counts.total - counts.done + counts.stopped_files));
    return text;
}

QString progress_title(qsizetype done, qsizetype total, const QString& title)
{
    // Whole-number division rounds down, so 1,999 of 2,000 shows 99 and 100 waits for the last
    // file. A total of zero shows 0 instead of dividing by it.
    const qsizetype percent = total > 0 ? done * 100 / total : 0;
    return tr("%1 % \u2013 %2").arg(percent).arg(title);
}
