// SPDX-License-Identifier: MIT
#include "progresstext.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SVGConverter", text);
}

QString number(qsizetype value)
{
    return QLocale().toString(static_cast<qlonglong>(value));
}

}  // namespace

std::optional<qint64> estimate_ms_left(qint64 elapsed_ms, qsizetype done, qsizetype total)
{
    // Under a second the pace is mostly start-up: the workers and Inkscape are still starting.
    constexpr qint64 too_early_ms = 1000;
    if (done <= 0 || done >= total || elapsed_ms < too_early_ms)
        return std::nullopt;
    return static_cast<qint64>(static_cast<double>(elapsed_ms) * static_cast<double>(total - done) /
                               static_cast<double>(done));
}

QString time_left_text(qint64 ms_left)
{
    const qint64 seconds = (std::max<qint64>(ms_left, 0) + 999) / 1000;
    if (seconds < 60) {
        // To the next 5 s: a count of single seconds jumps about with every file.
        const qint64 rounded = std::max<qint64>(5, (seconds + 4) / 5 * 5);
        return tr("about %1 s left").arg(rounded);
    }
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 60)
        return tr("about %1 min left").arg(minutes);
    return tr("about %1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

QString files_done_text(qsizetype done, qsizetype total)
{
    return tr("%1 of %2 files").arg(number(done), number(total));
}

QString failures_text(qsizetype with_failures)
{
    return tr("%1 failed").arg(number(with_failures));
}

QString run_summary_text(qsizetype done, qsizetype with_failures, qsizetype total, bool stopped)
{
    QString text = (total == 1 ? tr("%1 file: %2 done, %3 with failures") : tr("%1 files: %2 done, %3 with failures"))
                       .arg(number(total), number(done - with_failures), number(with_failures));
    if (stopped)
        text += tr(", %1 not converted (stopped)").arg(number(total - done));
    return text;
}
