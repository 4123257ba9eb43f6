// SPDX-License-Identifier: MIT
#include "runnotice.h"

#include <QApplication>
#include <QWidget>

// Hands progress and the run's end to the platform's half.
void RunNotice::progress(qsizetype done, qsizetype total)
{
    show_progress(done, total);
}

void RunNotice::finished(const QString& summary, bool failures, bool tell)
{
    // Comes before the early return, so progress is cleared even when tell is false.
    clear_progress(failures);
    if (!tell)
        return;
    QApplication::alert(window_);
    notify(failures ? tr("SVG Vopplet: the run ended with failures") : tr("SVG Vopplet: the run is done"), summary,
           failures);
}
