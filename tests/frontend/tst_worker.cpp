// SPDX-License-Identifier: MIT
// ConvertWorker on its own, its signals recorded as they are emitted: progress lines without
// padding, each file's status lines after its progress line, progress_signal after each file's
// lines with the counts so far, the end marker last, finished once, nothing started by the
// constructor.
// Left to others: the status lines themselves (engine tests) and delivery to the window
// (tst_window.cpp).

#include "convertworker.h"
#include "export.h"
#include "platform.h"
#include "qtpaths.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

class WorkerTest : public QObject {
    Q_OBJECT

private slots:
    void batch_data();
    void batch();
};

void WorkerTest::batch_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("png");
    QTest::addColumn<bool>("pdf");
    QTest::newRow("one file, png and pdf") << 1 << true << true;
    QTest::newRow("ten files, copies only") << 10 << false << false;
}

void WorkerTest::batch()
{
    QFETCH(int, files);
    QFETCH(bool, png);
    QFETCH(bool, pdf);

    testsupport::TempDir dir;
    const QString sep(QLatin1Char(vopplet::path_separator(vopplet::host_platform())));
    std::vector<fs::path> svgs;
    QStringList expected;
    // Handed over in this order on purpose (f10 after f9): the worker keeps the list's order.
    for (int i = 1; i <= files; ++i) {
        const QString stem = QStringLiteral("f%1").arg(i);
        svgs.push_back(dir / (stem.toStdString() + ".svg"));
        testsupport::write_file(svgs.back(), testsupport::red_square_svg());
        expected << QStringLiteral("[%1/%2] %3.svg").arg(i).arg(files).arg(stem)
                 << QStringLiteral("\u2713 SVG  -> SVG Format") + sep + stem + QStringLiteral(".svg");
        if (png)
            expected << QStringLiteral("\u2713 PNG  -> PNG Format") + sep + stem + QStringLiteral(".png");
        if (pdf)
            expected << QStringLiteral("\u2713 PDF  -> PDF Format") + sep + stem + QStringLiteral(".pdf");
        expected << QStringLiteral("progress %1 0 %2").arg(i).arg(files);
    }
    expected << QStringLiteral("=== Selesai ===");
    const fs::path out_base = vopplet::ensure_subdir(dir.path(), "converted");

    ConvertWorker worker(svgs, out_base, vopplet::FormatFlags(png, pdf, false, false), 1);
    // Both signals into one list, on the worker's thread, in the order they are emitted; nothing
    // reads the list before the thread has ended.
    QStringList got;
    connect(&worker, &ConvertWorker::log_signal, &worker, [&got](const QString& line) { got << line; },
            Qt::DirectConnection);
    connect(
        &worker, &ConvertWorker::progress_signal, &worker,
        [&got](qsizetype done, qsizetype with_failures, qsizetype total) {
            got << QStringLiteral("progress %1 %2 %3").arg(done).arg(with_failures).arg(total);
        },
        Qt::DirectConnection);
    QSignalSpy finished(&worker, &QThread::finished);
    QVERIFY(!worker.isRunning());
    QVERIFY(!fs::exists(out_base / "SVG Format"));

    worker.start();
    QVERIFY(worker.wait(QDeadlineTimer(300000)));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(WorkerTest)
#include "tst_worker.moc"
