// SPDX-License-Identifier: MIT
// A run as the window shows and controls it, through the real widgets: the progress bar and its
// failure count while a batch with failing files goes, the summary after it, Stop in the middle of
// a run, and closing the window (its close button or Ctrl+Q) during one; and when the time left
// is estimated at all. A run is held in the
// middle by the stand-in Inkscape, which writes its EPS and then hangs until it is killed.
// Left to others: the lines themselves (engine tests), how the runner kills and tidies up
// (test_runner.cpp), the buttons and log of runs that end by themselves (tst_window.cpp).

#include "modalanswerer.h"
#include "windowui.h"

#include "fsutil.h"
#include "inkscape.h"
#include "progresstext.h"

#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Well over the 2 s that Stop promises, for slow sanitizer builds on a busy machine.
constexpr int stop_timeout_ms = 20000;

const QString stopped_line = QStringLiteral("=== Dihentikan ===");

// Every file below root whose name marks it as a temporary file of the program.
QStringList temporary_files(const fs::path& root)
{
    QStringList found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->path().filename().string().rfind(".part-", 0) == 0)
            found << to_qstring(it->path());
    return found;
}

// The names in the log's progress lines, in order.
QStringList progress_names(const QStringList& lines)
{
    static const QRegularExpression progress(QStringLiteral("^\\[\\d+/\\d+\\] (.*)$"));
    QStringList names;
    for (const QString& line : lines)
        if (const QRegularExpressionMatch match = progress.match(line); match.hasMatch())
            names << match.captured(1);
    return names;
}

// The failure count the label shows while a run goes.
int failures_shown(const QString& label)
{
    static const QRegularExpression failed(QStringLiteral("^(\\d+) failed"));
    const QRegularExpressionMatch match = failed.match(label);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// More files than the runner has workers, so that some are never started while all hang.
int files_for_a_held_run()
{
    return std::max(4, QThread::idealThreadCount() + 3);
}

}  // namespace

class RunControlTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bar_follows_the_run_data();
    void bar_follows_the_run();
    void stop_mid_run();
    void close_during_run_data();
    void close_during_run();
    void time_left_estimate_data();
    void time_left_estimate();
    void time_left_follows_the_large_drawings();
    void status_text_data();
    void status_text();
    void names_the_file_the_log_waits_for();

private:
    // Puts the stand-in first on the search path, in its hanging mode; false when this machine
    // finds another Inkscape first all the same.
    bool use_hanging_inkscape();
    // Starts a run over files that hang in their EPS step and returns once the first file's PNG
    // is in the log.
    void start_held_run(SVGConverter& window, const TempDir& dir, int files);

    std::unique_ptr<ScratchSettings> settings;
    std::unique_ptr<ScopedEnv> path_env;
    std::unique_ptr<ScopedEnv> mode_env;
};

void RunControlTest::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void RunControlTest::init()
{
    settings = std::make_unique<ScratchSettings>();
}

void RunControlTest::cleanup()
{
    mode_env.reset();
    path_env.reset();
    settings.reset();
}

bool RunControlTest::use_hanging_inkscape()
{
    const fs::path stand_in = vopplet::path_from_utf8(VOPPLET_FAKE_INKSCAPE);
    path_env = std::make_unique<ScopedEnv>("PATH", to_qstring(stand_in.parent_path()).toLocal8Bit());
    mode_env = std::make_unique<ScopedEnv>("VOPPLET_FAKE_INKSCAPE", "hang");
    const std::optional<fs::path> found = vopplet::find_inkscape();
    std::error_code error;
    return found && fs::equivalent(*found, stand_in, error);
}

void RunControlTest::start_held_run(SVGConverter& window, const TempDir& dir, int files)
{
    for (int i = 0; i < files; ++i)
        write_file(dir / ("f" + std::to_string(100 + i) + ".svg"), testsupport::red_square_svg());
    const WindowUi ui(window);
    ui.set_formats(true, false, true, false);
    ui.convert(dir.path());
    QVERIFY(ui.wait_for_log_line(QStringLiteral("\u2713 PNG  -> ")));
    QVERIFY(window.findChild<ConvertWorker*>());
}

void RunControlTest::bar_follows_the_run_data()
{
    QTest::addColumn<QString>("bad");  // per file in list order: 1 is a broken drawing
    QTest::newRow("one failing file in the middle") << "00100";
    QTest::newRow("first and last fail") << "100001";
    QTest::newRow("none fails") << "0000";
    QTest::newRow("all fail") << "111";
}

void RunControlTest::bar_follows_the_run()
{
    QFETCH(QString, bad);
    const int files = static_cast<int>(bad.size());
    TempDir dir;
    for (int i = 0; i < files; ++i)
        write_file(dir / ("f" + std::to_string(i) + ".svg"),
                   bad[i] == QLatin1Char('1') ? std::string("<svg") : testsupport::red_square_svg());
    const int failing = static_cast<int>(bad.count(QLatin1Char('1')));

    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const WindowUi ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(true, false, false, false);

    struct Seen {
        int value;
        int maximum;
        int failures;
        bool visible;
    };
    QList<Seen> seen;
    connect(ui.progress_bar, &QProgressBar::valueChanged, this, [&](int value) {
        seen.append({value, ui.progress_bar->maximum(), failures_shown(ui.progress_label->text()),
                     ui.progress_bar->isVisible()});
    });

    ui.convert(dir.path());
    QVERIFY(ui.progress_bar->isVisible());
    QCOMPARE(ui.progress_bar->maximum(), files);
    QVERIFY(ui.wait_for_run_end());

    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last().value, files);
    int before = -1;
    for (const Seen& each : seen) {
        QVERIFY(each.value > before);
        before = each.value;
        QCOMPARE(each.maximum, files);
        QVERIFY(each.visible);
        // Files are done in list order, so the first `value` of them are the ones counted.
        QCOMPARE(each.failures, static_cast<int>(bad.left(each.value).count(QLatin1Char('1'))));
    }

    // Afterwards the bar goes and a summary with the same counts stays.
    QVERIFY(!ui.progress_bar->isVisible());
    const QString summary = ui.progress_label->text();
    QVERIFY2(summary.startsWith(QString::number(files) + QLatin1Char(' ')), qPrintable(summary));
    QVERIFY2(summary.contains(QString::number(files - failing) + QStringLiteral(" done")), qPrintable(summary));
    QVERIFY2(summary.contains(QString::number(failing) + QStringLiteral(" with failures")), qPrintable(summary));
    QCOMPARE(ui.log_lines().last(), QStringLiteral("=== Selesai ==="));
}

void RunControlTest::stop_mid_run()
{
    TempDir dir;
    const int files = files_for_a_held_run();
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const WindowUi ui(window);
    QVERIFY(ui.complete());
    if (!use_hanging_inkscape())
        QSKIP("an Inkscape other than the stand-in is found first on this machine");
    start_held_run(window, dir, files);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(ui.stop_btn->isEnabled());
    QVERIFY(!ui.convert_btn->isEnabled());

    ui.stop_btn->click();
    QVERIFY(!ui.stop_btn->isEnabled());
    QVERIFY(!ui.convert_btn->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return ui.convert_btn->isEnabled(); }, stop_timeout_ms));

    const QStringList lines = ui.log_lines();
    QCOMPARE(lines.last(), stopped_line);
    QVERIFY(!lines.contains(QStringLiteral("=== Selesai ===")));
    // The files under way are shown, each with its EPS abandoned; the others have no lines at all.
    const QStringList names = progress_names(lines);
    QVERIFY2(!names.isEmpty() && names.size() < files, qPrintable(lines.join('\n')));
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1.svg").arg(100 + i);
        QCOMPARE(lines.filter(name).isEmpty(), i >= names.size());
        if (i < names.size())
            QCOMPARE(names[i], name);
    }
    // What the stop left is one grey line a file, and no failure.
    QCOMPARE(lines.filter(QStringLiteral("- stopped before this file was finished")).size(), names.size());
    QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^\u2717"))).isEmpty());

    QVERIFY(!ui.stop_btn->isEnabled());
    QVERIFY(ui.open_output_btn->isEnabled());
    QVERIFY(!ui.progress_bar->isVisible());
    // "N files: 0 done, N not converted (stopped)": every file begun was stopped before its EPS.
    QCOMPARE(ui.progress_label->text(),
             QStringLiteral("%1 files: 0 done, %1 not converted (stopped)").arg(files));
    QTRY_VERIFY(!window.findChild<ConvertWorker*>());

    // No partial file: the hung EPS files are gone, the PNGs written are whole.
    const fs::path root = dir / "converted";
    QCOMPARE(temporary_files(root), QStringList());
    QCOMPARE(testsupport::entry_names(root / "EPS Format"), std::vector<std::string>{});
    for (const std::string& png : testsupport::entry_names(root / "PNG Format"))
        QCOMPARE(testsupport::read_png(root / "PNG Format" / png).width, 4);

    // The window is as after any run: the next one goes to its end.
    ui.set_formats(false, false, false, false);
    ui.convert_btn->click();
    QVERIFY(ui.wait_for_run_end());
    QCOMPARE(ui.log_lines().last(), QStringLiteral("=== Selesai ==="));
}

void RunControlTest::close_during_run_data()
{
    QTest::addColumn<bool>("by_keyboard");
    QTest::newRow("the window's close") << false;
    QTest::newRow("Ctrl+Q") << true;
}

void RunControlTest::close_during_run()
{
    QFETCH(bool, by_keyboard);
    TempDir dir;
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const WindowUi ui(window);
    QVERIFY(ui.complete());
    if (!use_hanging_inkscape())
        QSKIP("an Inkscape other than the stand-in is found first on this machine");
    start_held_run(window, dir, files_for_a_held_run());
    if (QTest::currentTestFailed())
        return;

    // Counts turns of the event loop while the window waits for its run to end.
    int turns_while_closing = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { turns_while_closing += window.isVisible(); });
    ticker.start(5);

    if (by_keyboard) {
        ui.folder_edit->setFocus();
        QTest::keyClick(ui.folder_edit, Qt::Key_Q, Qt::ControlModifier);
    } else {
        QVERIFY(!window.close());
    }
    QVERIFY(window.isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !window.isVisible(); }, stop_timeout_ms));
    ticker.stop();
    QVERIFY(turns_while_closing > 0);

    QCOMPARE(ui.log_lines().last(), stopped_line);
    QTRY_VERIFY(!window.findChild<ConvertWorker*>());
    const fs::path root = dir / "converted";
    QCOMPARE(temporary_files(root), QStringList());
    const std::vector<std::string> pngs = testsupport::entry_names(root / "PNG Format");
    QVERIFY(!pngs.empty());
    for (const std::string& png : pngs)
        QCOMPARE(testsupport::read_png(root / "PNG Format" / png).width, 4);
}

namespace {

// A run of 1,000 icons (1 to 3 KB) and then 88 large drawings (2 MB), each file costing 10 ms and
// 2.5 µs a byte of the workers' time, four workers: lines come out four files at a time.
constexpr qsizetype icons = 1000;
constexpr qsizetype large_drawings = 88;
constexpr qsizetype scenario_files = icons + large_drawings;

quint64 scenario_bytes(qsizetype file)
{
    return file < icons ? 1024 + static_cast<quint64>(file * 397 % 2048) : quint64{2} << 20;
}

double scenario_cost_ms(qsizetype file)
{
    return 10.0 + 2.5e-3 * static_cast<double>(scenario_bytes(file));
}

quint64 scenario_total_bytes()
{
    quint64 total = 0;
    for (qsizetype file = 0; file < scenario_files; ++file)
        total += scenario_bytes(file);
    return total;
}

// The window's points up to `done` files, and the time the files after those really take.
std::pair<std::vector<PacePoint>, qint64> scenario_until(qsizetype done)
{
    constexpr int workers = 4;
    std::vector<PacePoint> points{PacePoint{}};
    double ms = 0;
    quint64 bytes = 0;
    for (qsizetype file = 0; file < done; ++file) {
        ms += scenario_cost_ms(file) / workers;
        bytes += scenario_bytes(file);
        if ((file + 1) % workers == 0 || file + 1 == done)
            points.push_back(PacePoint{static_cast<qint64>(ms), file + 1, bytes});
    }
    double rest = 0;
    for (qsizetype file = done; file < scenario_files; ++file)
        rest += scenario_cost_ms(file) / workers;
    return {points, static_cast<qint64>(rest)};
}

}  // namespace

void RunControlTest::time_left_estimate_data()
{
    QTest::addColumn<std::vector<PacePoint>>("points");
    QTest::addColumn<qsizetype>("total_files");
    QTest::addColumn<quint64>("total_bytes");
    QTest::addColumn<qint64>("expected_ms");  // -1: no estimate
    QTest::addColumn<double>("tolerance");    // of expected_ms, either way
    const auto row = [](const char* name, std::vector<PacePoint> points, qsizetype files, quint64 bytes,
                        qint64 expected, double tolerance = 0.01) {
        QTest::newRow(name) << std::move(points) << files << bytes << expected << tolerance;
    };
    row("nothing done yet", {{}, {30000, 0, 0}}, 10, 1000, -1);
    row("under a second gone", {{}, {900, 5, 500}}, 10, 1000, -1);
    row("all done", {{}, {5000, 10, 1000}}, 10, 1000, -1);
    row("only the start", {{}}, 10, 1000, -1);
    // One kind of file: the pace so far, whether counted in files or in bytes.
    row("half of ten like files", {{}, {2000, 2, 200}, {5000, 5, 500}}, 10, 1000, 5000);
    // Files all of one size so far and larger ones to come: these count as larger, not as more of the same.
    row("like files then a larger one", {{}, {1000, 1, 100}, {2000, 2, 100 * 2}}, 3, 100 * 2 + 1000, 10000);
    // A cost per file and one per byte, both found from files of differing sizes.
    row("start-up and size", {{}, {1100, 1, 100}, {2300, 2, 300}, {3600, 3, 600}}, 4, 600 + 1000, 2000);
    for (const qsizetype done : {qsizetype(1002), qsizetype(1030), qsizetype(1063), qsizetype(1087)}) {
        auto [points, rest] = scenario_until(done);
        QTest::newRow(qPrintable(QStringLiteral("icons then large, at %1 of 1,088").arg(done)))
            << std::move(points) << scenario_files << scenario_total_bytes() << rest << 0.05;
    }
}

void RunControlTest::time_left_estimate()
{
    QFETCH(std::vector<PacePoint>, points);
    QFETCH(qsizetype, total_files);
    QFETCH(quint64, total_bytes);
    QFETCH(qint64, expected_ms);
    QFETCH(double, tolerance);
    const std::optional<qint64> left = estimate_ms_left(points, total_files, total_bytes);
    if (expected_ms < 0) {
        QCOMPARE(left, std::nullopt);
        return;
    }
    QVERIFY(left.has_value());
    QVERIFY2(std::abs(static_cast<double>(*left - expected_ms)) <= tolerance * static_cast<double>(expected_ms) + 1,
             qPrintable(QStringLiteral("%1 ms left, expected %2").arg(*left).arg(expected_ms)));
}

// At 1,002 of 1,088 the estimate is the large drawings' time, not 86 icons' worth, and it falls as
// they are done, with no icon recent any more.
void RunControlTest::time_left_follows_the_large_drawings()
{
    qint64 before = std::numeric_limits<qint64>::max();
    for (qsizetype done = icons + 2; done < scenario_files; done += 4) {
        const auto [points, rest] = scenario_until(done);
        const std::optional<qint64> left = estimate_ms_left(points, scenario_files, scenario_total_bytes());
        QVERIFY(left.has_value());
        QVERIFY2(*left < before, qPrintable(QStringLiteral("at %1: %2 ms, before %3").arg(done).arg(*left).arg(before)));
        QVERIFY2(*left > rest / 2 && *left < rest * 2,
                 qPrintable(QStringLiteral("at %1: %2 ms, really %3").arg(done).arg(*left).arg(rest)));
        before = *left;
    }
    // 86 large drawings, four at a time, take minutes: far from "about 5 s left".
    QCOMPARE(time_left_text(*estimate_ms_left(scenario_until(icons + 2).first, scenario_files, scenario_total_bytes())),
             QStringLiteral("about 2 min left"));
}

void RunControlTest::status_text_data()
{
    QTest::addColumn<qsizetype>("failed");
    QTest::addColumn<bool>("stopping");
    QTest::addColumn<qint64>("left_ms");  // -1: no estimate
    QTest::addColumn<QString>("waiting_for");
    QTest::addColumn<qint64>("waited_ms");
    QTest::addColumn<QString>("expected");
    const QString dot = QStringLiteral(" \u00b7 ");
    QTest::newRow("failures alone") << qsizetype(0) << false << qint64(-1) << QString() << qint64(0) << "0 failed";
    QTest::newRow("time left") << qsizetype(2) << false << qint64(170000) << QString() << qint64(0)
                               << "2 failed" + dot + "about 3 min left";
    QTest::newRow("waiting, seconds") << qsizetype(0) << false << qint64(-1) << "big.svg" << qint64(2900)
                                      << "0 failed" + dot + "waiting for big.svg (2 s)";
    QTest::newRow("time left and waiting") << qsizetype(1) << false << qint64(42000) << "big.svg" << qint64(65400)
                                           << "1 failed" + dot + "about 45 s left" + dot +
                                                  "waiting for big.svg (1 min 5 s)";
    QTest::newRow("waiting for hours") << qsizetype(0) << false << qint64(-1) << "big.svg" << qint64(3723000)
                                       << "0 failed" + dot + "waiting for big.svg (1 h 2 min)";
    // A name with a %1 in it is shown as it is.
    QTest::newRow("name like a placeholder") << qsizetype(0) << false << qint64(-1) << "%1 %2.svg" << qint64(3000)
                                             << "0 failed" + dot + "waiting for %1 %2.svg (3 s)";
    QTest::newRow("stopping says nothing else") << qsizetype(3) << true << qint64(42000) << "big.svg" << qint64(65400)
                                                << "3 failed" + dot + "stopping\u2026";
}

void RunControlTest::status_text()
{
    QFETCH(qsizetype, failed);
    QFETCH(bool, stopping);
    QFETCH(qint64, left_ms);
    QFETCH(QString, waiting_for);
    QFETCH(qint64, waited_ms);
    QFETCH(QString, expected);
    const std::optional<qint64> left = left_ms < 0 ? std::nullopt : std::optional<qint64>(left_ms);
    QCOMPARE(running_status_text(failed, stopping, left, waiting_for, waited_ms), expected);
}

// The first file hangs in its EPS step while the two after it are done: the log holds their
// lines, and the label says which file it waits for, counting up, until the run is stopped.
void RunControlTest::names_the_file_the_log_waits_for()
{
    TempDir dir;
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const WindowUi ui(window);
    QVERIFY(ui.complete());
    if (!use_hanging_inkscape())
        QSKIP("an Inkscape other than the stand-in is found first on this machine");
    const ScopedEnv only("VOPPLET_FAKE_INKSCAPE_ON", "a.svg");
    for (const char* name : {"a.svg", "b.svg", "c.svg"})
        write_file(dir / name, testsupport::red_square_svg());
    ui.set_formats(true, false, true, false);
    ui.convert(dir.path());

    const QString waiting = QStringLiteral("waiting for a.svg (");
    QVERIFY2(QTest::qWaitFor([&] { return ui.progress_label->text().contains(waiting); }, stop_timeout_ms),
             qPrintable(ui.progress_label->text()));
    const QString label = ui.progress_label->text();
    QVERIFY2(label.startsWith(QStringLiteral("0 failed")) && label.endsWith(QStringLiteral(" s)")), qPrintable(label));
    QCOMPARE(ui.progress_bar->value(), 0);
    // The later files are done all the same.
    const fs::path eps = dir / "converted" / "EPS Format";
    QTRY_VERIFY(fs::exists(eps / "b.eps") && fs::exists(eps / "c.eps"));
    QVERIFY(!ui.log_lines().join('\n').contains(QStringLiteral("b.svg")));

    ui.stop_btn->click();
    QVERIFY(QTest::qWaitFor([&] { return ui.convert_btn->isEnabled(); }, stop_timeout_ms));
    QVERIFY2(!ui.progress_label->text().contains(QStringLiteral("waiting")), qPrintable(ui.progress_label->text()));
}

QTEST_MAIN(RunControlTest)
#include "tst_runcontrol.moc"
