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
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^\u2717 EPS  : "))).size(), names.size());

    QVERIFY(!ui.stop_btn->isEnabled());
    QVERIFY(ui.open_output_btn->isEnabled());
    QVERIFY(!ui.progress_bar->isVisible());
    QVERIFY2(ui.progress_label->text().contains(QString::number(files - names.size())),
             qPrintable(ui.progress_label->text()));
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

void RunControlTest::time_left_estimate_data()
{
    QTest::addColumn<qint64>("elapsed_ms");
    QTest::addColumn<qsizetype>("done");
    QTest::addColumn<qsizetype>("total");
    QTest::addColumn<qint64>("expected_ms");  // -1: no estimate
    QTest::newRow("nothing done yet") << qint64(30000) << qsizetype(0) << qsizetype(10) << qint64(-1);
    QTest::newRow("under a second gone") << qint64(900) << qsizetype(5) << qsizetype(10) << qint64(-1);
    QTest::newRow("all done") << qint64(5000) << qsizetype(10) << qsizetype(10) << qint64(-1);
    QTest::newRow("half done") << qint64(4000) << qsizetype(5) << qsizetype(10) << qint64(4000);
    QTest::newRow("first of many") << qint64(2000) << qsizetype(1) << qsizetype(2000) << qint64(3998000);
}

void RunControlTest::time_left_estimate()
{
    QFETCH(qint64, elapsed_ms);
    QFETCH(qsizetype, done);
    QFETCH(qsizetype, total);
    QFETCH(qint64, expected_ms);
    const std::optional<qint64> left = estimate_ms_left(elapsed_ms, done, total);
    QCOMPARE(left.value_or(-1), expected_ms);
}

QTEST_MAIN(RunControlTest)
#include "tst_runcontrol.moc"
