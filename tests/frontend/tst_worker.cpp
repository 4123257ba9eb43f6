// SPDX-License-Identifier: MIT
// ConvertWorker on its own, its output taken as it is announced: progress lines without padding,
// each file's status lines after its progress line, progress after each file's lines with the
// counts so far, the end marker last, finished once, nothing started by the constructor.
// Left to others: the status lines themselves (engine tests) and delivery to the window
// (tst_window.cpp).

#include "convertworker.h"
#include "fsutil.h"
#include "export.h"
#include "platformkind.h"
#include "qtpaths.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <string>
#include <variant>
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

    ConvertWorker worker(svgs, out_base, {vopplet::FormatFlags().with(vopplet::Step::Png, png).with(vopplet::Step::Pdf, pdf), 1});
    // Everything it puts out, in order, into one list. Taken on the worker's thread at each
    // output_ready and once more at the end; nothing reads the list before the thread has ended.
    QStringList got;
    const auto take = [&got, &worker] {
        for (const ConvertWorker::Output& item : worker.take_output()) {
            if (const QString* line = std::get_if<QString>(&item)) {
                got << *line;
            } else {
                const auto& p = std::get<ConvertWorker::Progress>(item);
                got << QStringLiteral("progress %1 %2 %3").arg(p.done).arg(p.with_failures).arg(p.total);
            }
        }
    };
    int announced = 0;
    connect(&worker, &ConvertWorker::output_ready, &worker, [&] { ++announced, take(); }, Qt::DirectConnection);
    QSignalSpy finished(&worker, &QThread::finished);
    QVERIFY(!worker.isRunning());
    QVERIFY(!fs::exists(out_base / "SVG Format"));

    worker.start();
    QVERIFY(worker.wait(QDeadlineTimer(300000)));
    QCOMPARE(finished.size(), 1);
    take();
    QCOMPARE(got, expected);
    QVERIFY(announced > 0);
}

QTEST_GUILESS_MAIN(WorkerTest)
#include "tst_worker.moc"
