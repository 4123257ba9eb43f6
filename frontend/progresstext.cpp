// SPDX-License-Identifier: MIT
#include "progresstext.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>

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

std::optional<qint64> estimate_ms_left(const std::vector<PacePoint>& points, qsizetype total_files,
                                       quint64 total_bytes)
{
    // Under a second the pace is mostly start-up: the workers and Inkscape are still starting.
    constexpr qint64 too_early_ms = 1000;
    // Files done this long before the last weigh a third as much as the last: recent enough to
    // follow a change of kind of drawing within a few dozen seconds, long enough to smooth over the
    // bursts of files whose lines come out together.
    constexpr double recent_ms = 30000;
    if (points.size() < 2)
        return std::nullopt;
    const PacePoint& last = points.back();
    if (last.files <= 0 || last.files >= total_files || last.elapsed_ms < too_early_ms)
        return std::nullopt;

    // Weighted least squares of each step's time over its files and bytes: time = a files + b bytes.
    double nn = 0, nb = 0, bb = 0, nt = 0, bt = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double files = static_cast<double>(points[i].files - points[i - 1].files);
        const double bytes = static_cast<double>(points[i].bytes) - static_cast<double>(points[i - 1].bytes);
        const double ms = static_cast<double>(points[i].elapsed_ms - points[i - 1].elapsed_ms);
        const double weight = std::exp(-static_cast<double>(last.elapsed_ms - points[i].elapsed_ms) / recent_ms);
        nn += weight * files * files;
        nb += weight * files * bytes;
        bb += weight * bytes * bytes;
        nt += weight * files * ms;
        bt += weight * bytes * ms;
    }
    double per_file = 0;
    double per_byte = 0;
    const double determinant = nn * bb - nb * nb;
    // Files all of one size cannot tell a file's cost from its bytes': then the bytes carry it all,
    // so that larger drawings to come count as larger rather than as more of the same.
    if (nn > 0 && bb > 0 && determinant > 1e-3 * nn * bb) {
        per_file = (nt * bb - bt * nb) / determinant;
        per_byte = (bt * nn - nt * nb) / determinant;
        // Neither cost is below nothing; a negative one is noise, and the other is fitted alone.
        if (per_file < 0) {
            per_file = 0;
            per_byte = bt / bb;
        } else if (per_byte < 0) {
            per_byte = 0;
            per_file = nt / nn;
        }
    } else if (bb > 0) {
        per_byte = bt / bb;
    } else if (nn > 0) {
        per_file = nt / nn;
    }
    const double files_left = static_cast<double>(total_files - last.files);
    const double bytes_left =
        total_bytes > last.bytes ? static_cast<double>(total_bytes - last.bytes) : 0.0;
    const double left = std::max(0.0, per_file * files_left + per_byte * bytes_left);
    return static_cast<qint64>(std::llround(left));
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
    return tr("waiting for %1 (%2)").arg(name, waited);
}

QString running_status_text(qsizetype with_failures, bool stopping, std::optional<qint64> ms_left,
                            const QString& waiting_for, qint64 waited_ms)
{
    const QString separator = QStringLiteral(" \u00b7 ");
    QString status = failures_text(with_failures);
    if (stopping)
        return status + separator + tr("stopping\u2026");
    if (ms_left)
        status += separator + time_left_text(*ms_left);
    if (!waiting_for.isEmpty())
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

QString run_summary_text(qsizetype done, qsizetype with_failures, qsizetype total, bool stopped)
{
    QString text = (total == 1 ? tr("%1 file: %2 done, %3 with failures") : tr("%1 files: %2 done, %3 with failures"))
                       .arg(number(total), number(done - with_failures), number(with_failures));
    if (stopped)
        text += tr(", %1 not converted (stopped)").arg(number(total - done));
    return text;
}

QString up_to_date_summary_text(qsizetype done, qsizetype up_to_date, qsizetype with_failures, qsizetype total,
                                bool stopped)
{
    QString text = (total == 1 ? tr("%1 file: %2 converted, %3 up to date") : tr("%1 files: %2 converted, %3 up to date"))
                       .arg(number(total), number(done - with_failures - up_to_date), number(up_to_date));
    if (with_failures > 0)
        text += tr(", %1 with failures").arg(number(with_failures));
    if (stopped)
        text += tr(", %1 not converted (stopped)").arg(number(total - done));
    return text;
}
