// SPDX-License-Identifier: MIT
// Whether the window keeps answering while a big run fills its log.
//
// Runs the real window on the offscreen platform over a folder of tiny drawings and presses
// Convert, while a 1-ms timer on the GUI thread notes the longest gap between two of its turns:
// that gap is the longest the window could not repaint or take input. Measured until the end
// marker is in the log and the buttons are back. Two batches: every format box off (only the SVG
// copy, so lines arrive as fast as the worker can make them) and PNG + PDF of tiny files.
// After each batch the command-line twin converts the same folder. The window's time against the
// CLI's (target: at most 1.1x) is then timed apart, in four rounds that take turns going first,
// without the 1-ms timer (which on two cores takes time from the workers): the median of the
// rounds' ratios, and how much of the time the window's own thread ran. At the end the window
// process's peak memory is printed
// (target: under 200 MB; the drawings are parsed in worker processes, never in this one).
// Last, a PNG + PDF run is stopped half-way through its files with the window's Stop: the time from
// the click to the buttons being back (target: under 2 s), and the log must end with the stopped line.
// Exits 1 when a stall reaches 100 ms, the log is not complete and in order, or a target is missed.
//
//   bench_gui_log [--files N] [--only copy|pngpdf|stop]   (default 5000 files, all three)

#include "benchinfo.h"
#include "convertworker.h"
#include "runner.h"
#include "svgconverter.h"
#include "testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double stall_limit_ms = 100;

struct Batch {
    const char* name;
    const char* description;
    bool png, pdf;
    int lines_per_file;  // progress line and one status line per output
};

// Times every event the GUI thread handles at the outermost level, so a stall can be traced to
// the kind of work that made it (a queued log line, a repaint, a zero-timer slice).
class TimingApp : public QApplication {
public:
    using QApplication::QApplication;

    struct Longest {
        double ms = 0;
        int type = 0;
        QByteArray receiver;
    };

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth_ > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++depth_;
        QElapsedTimer clock;
        clock.start();
        // Read before delivery: a deferred delete ends the receiver's life inside it.
        const int type = event->type();
        const char* receiver_class = receiver->metaObject()->className();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = clock.nsecsElapsed() / 1e6;
        --depth_;
        if (ms > longest.ms)
            longest = {ms, type, receiver_class};
        return handled;
    }

    Longest longest;

private:
    int depth_ = 0;
};

struct Result {
    double largest_stall_ms = 0;
    double largest_stall_at_s = 0;
    double largest_stall_cpu_ms = -1;  // of the GUI thread during that stall
    int stalls_over_16ms = 0;
    double run_s = 0;
    double worker_done_s = 0;
    int lines = 0;
    int expected_lines = 0;
    int out_of_order = 0;
    double convert_click_ms = 0;
    double p99_gap_ms = 0;
    double cli_s = 0;           // right after the watched run
    // Timed apart from the watched run, alternating with the CLI: medians, and of the rounds' ratios.
    double window_alone_s = 0;
    double cli_alone_s = 0;
    double window_over_cli = 0;
    double window_busy_share = -1;
    bool alone_complete = true;
    TimingApp::Longest longest_event;
};

// The process's peak resident memory in MB, from /proc; negative where there is no such file.
double peak_memory_mb()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    double kb = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1)
            break;
    std::fclose(status);
    return kb < 0 ? -1 : kb / 1024;
}

// The same folder through svgvopplet-cli, which sits beside the worker in the build tree.
double cli_seconds(const fs::path& folder, const Batch& batch)
{
    const fs::path cli = vopplet::default_worker_program().parent_path() / "svgvopplet-cli";
    std::string formats = batch.png ? "png" : "";
    if (batch.pdf)
        formats += formats.empty() ? "pdf" : ",pdf";
    fs::remove_all(folder / "converted");
    QElapsedTimer clock;
    clock.start();
    const testsupport::CommandResult result = testsupport::run_command(
        testsupport::shell_quote(cli) + " " + testsupport::shell_quote(folder) + " --formats '" + formats + "'");
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (result.status != 0) {
        std::fprintf(stderr, "bench_gui_log: %s exited with %d\n", cli.string().c_str(), result.status);
        std::exit(2);
    }
    return seconds;
}

template <typename T>
T* child(QWidget& window, const char* name)
{
    T* widget = window.findChild<T*>(QString::fromLatin1(name));
    if (!widget) {
        std::fprintf(stderr, "bench_gui_log: the window has no %s\n", name);
        std::exit(2);
    }
    return widget;
}

// Every file's progress line, then its status lines (all successes here), then the end marker.
int count_out_of_order(const QTextDocument& log, int files, const Batch& batch)
{
    int wrong = 0;
    QTextBlock block = log.begin();
    const QString total = QString::number(files);
    for (int i = 1; i <= files; ++i) {
        const QString progress = QStringLiteral("[%1/%2] f-%3.svg").arg(i).arg(total).arg(i, 5, 10, QLatin1Char('0'));
        wrong += !block.isValid() || block.text() != progress;
        block = block.next();
        for (int step = 1; step < batch.lines_per_file; ++step) {
            wrong += !block.isValid() || !block.text().startsWith(QStringLiteral("\u2713 "));
            block = block.next();
        }
    }
    wrong += !block.isValid() || block.text() != QStringLiteral("=== Selesai ===");
    return wrong + (block.isValid() && block.next().isValid());
}

void set_up(SVGConverter& window, const fs::path& folder, const Batch& batch)
{
    window.show();
    child<QLineEdit>(window, "folder_edit")->setText(QString::fromStdString(folder.string()));
    child<QCheckBox>(window, "fmt_png")->setChecked(batch.png);
    child<QCheckBox>(window, "fmt_pdf")->setChecked(batch.pdf);
    child<QCheckBox>(window, "fmt_eps")->setChecked(false);
    child<QCheckBox>(window, "fmt_ai")->setChecked(false);
}

// Ends a loop the moment the button it watches is enabled again.
class EnabledAgain : public QObject {
public:
    EnabledAgain(QEventLoop& loop, const QElapsedTimer& clock) : loop_(loop), clock_(clock) {}
    double seconds = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled()) {
            seconds = clock_.nsecsElapsed() / 1e9;
            loop_.quit();
        }
        return false;
    }

private:
    QEventLoop& loop_;
    const QElapsedTimer& clock_;
};

// The window from Convert to its buttons back with nothing of this benchmark's on its thread: the
// watched run's 1-ms timer wakes that thread a thousand times a second, which on two cores is
// time taken from the workers. Sets `complete` to whether the log then ends with the end marker,
// and `busy_share` to the share of that time the window's thread ran (negative where unknown).
double window_seconds(const fs::path& folder, const Batch& batch, bool& complete, double& busy_share)
{
    fs::remove_all(folder / "converted");
    SVGConverter window;
    set_up(window, folder, batch);
    auto* convert_btn = child<QPushButton>(window, "convert_btn");
    QEventLoop loop;
    QElapsedTimer clock;
    EnabledAgain back(loop, clock);
    convert_btn->installEventFilter(&back);
    // From the click on: the window's first showing (tens of ms of this thread) is no part of the
    // run.
    double cpu_before = -1;
    QTimer::singleShot(300, convert_btn, [&] {
        cpu_before = benchinfo::thread_cpu_ms();
        clock.start();
        convert_btn->click();
    });
    loop.exec();
    busy_share = cpu_before < 0 ? -1 : (benchinfo::thread_cpu_ms() - cpu_before) / 1000 / back.seconds;
    complete = child<QPlainTextEdit>(window, "log_text")->document()->lastBlock().text() ==
               QStringLiteral("=== Selesai ===");
    window.close();
    return back.seconds;
}

Result run_batch(TimingApp& app, const Batch& batch, int files)
{
    testsupport::TempDir folder;
    const std::string drawing = testsupport::red_square_svg(4, 4);
    for (int i = 1; i <= files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f-%05d.svg", i);
        testsupport::write_file(folder / name, drawing);
    }

    SVGConverter window;
    set_up(window, folder.path(), batch);
    auto* convert_btn = child<QPushButton>(window, "convert_btn");
    auto* log_text = child<QPlainTextEdit>(window, "log_text");

    Result result;
    std::vector<double> gaps;
    gaps.reserve(1 << 16);
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 last_turn_ns = 0;
    double last_turn_cpu_ms = 0;
    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    watchdog.setInterval(1);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpu_now = benchinfo::thread_cpu_ms();
        const double gap_ms = (now - last_turn_ns) / 1e6;
        if (gap_ms > result.largest_stall_ms) {
            result.largest_stall_ms = gap_ms;
            result.largest_stall_at_s = now / 1e9;
            result.largest_stall_cpu_ms = cpu_now < 0 ? -1 : cpu_now - last_turn_cpu_ms;
        }
        last_turn_ns = now;
        last_turn_cpu_ms = cpu_now;
        gaps.push_back(gap_ms);
        result.stalls_over_16ms += gap_ms > 16;
        // The last block is cheap to read at any length of the log; the whole text is not.
        if (convert_btn->isEnabled() && log_text->document()->lastBlock().text() == QStringLiteral("=== Selesai ===")) {
            result.run_s = now / 1e9;
            loop.quit();
        }
    });

    // Pressed from inside the loop, so the time start_convert itself takes counts as a stall too;
    // a little later, as a user would, once the window has been shown and painted.
    QTimer::singleShot(300, convert_btn, [&] {
        clock.start();
        last_turn_ns = 0;
        last_turn_cpu_ms = benchinfo::thread_cpu_ms();
        watchdog.start();
        app.longest = {};
        convert_btn->click();
        result.convert_click_ms = clock.nsecsElapsed() / 1e6;
        if (auto* worker = window.findChild<ConvertWorker*>())
            QObject::connect(worker, &QThread::finished, &window,
                             [&] { result.worker_done_s = clock.nsecsElapsed() / 1e9; });
    });
    loop.exec();
    watchdog.stop();
    result.longest_event = app.longest;
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty())
        result.p99_gap_ms = gaps[gaps.size() * 99 / 100];

    result.lines = log_text->document()->blockCount();
    result.expected_lines = files * batch.lines_per_file + 1;
    result.out_of_order = count_out_of_order(*log_text->document(), files, batch);
    window.close();
    result.cli_s = cli_seconds(folder.path(), batch);

    // Each goes first in turn: whichever follows the other finds the disk still busy with its
    // outputs, and the machine's speed drifts between rounds.
    constexpr int timed_rounds = 4;
    std::vector<double> windows, clis, ratios, busy;
    for (int round = 0; round < timed_rounds; ++round) {
        bool complete = true;
        double w = 0, c = 0, share = -1;
        if (round % 2 == 0) {
            w = window_seconds(folder.path(), batch, complete, share);
            c = cli_seconds(folder.path(), batch);
        } else {
            c = cli_seconds(folder.path(), batch);
            w = window_seconds(folder.path(), batch, complete, share);
        }
        busy.push_back(share);
        result.alone_complete = result.alone_complete && complete;
        windows.push_back(w);
        clis.push_back(c);
        ratios.push_back(w / c);
    }
    result.window_alone_s = benchinfo::median(windows);
    result.cli_alone_s = benchinfo::median(clis);
    result.window_over_cli = benchinfo::median(ratios);
    result.window_busy_share = benchinfo::median(busy);
    return result;
}

struct StopResult {
    double stop_ms = 0;
    double largest_stall_ms = 0;
    int files_shown = 0;
    bool ended_stopped = false;
};

StopResult run_stop(int files)
{
    testsupport::TempDir folder;
    const std::string drawing = testsupport::red_square_svg(4, 4);
    for (int i = 1; i <= files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f-%05d.svg", i);
        testsupport::write_file(folder / name, drawing);
    }
    SVGConverter window;
    window.show();
    child<QLineEdit>(window, "folder_edit")->setText(QString::fromStdString(folder.path().string()));
    for (const char* box : {"fmt_png", "fmt_pdf"})
        child<QCheckBox>(window, box)->setChecked(true);
    for (const char* box : {"fmt_eps", "fmt_ai"})
        child<QCheckBox>(window, box)->setChecked(false);
    auto* convert_btn = child<QPushButton>(window, "convert_btn");
    auto* stop_btn = child<QPushButton>(window, "stop_btn");
    auto* bar = child<QProgressBar>(window, "progress_bar");
    auto* log_text = child<QPlainTextEdit>(window, "log_text");

    StopResult result;
    QEventLoop loop;
    QElapsedTimer clock, since_stop;
    qint64 last_turn_ns = 0;
    bool stop_pressed = false;
    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    watchdog.setInterval(1);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        result.largest_stall_ms = std::max(result.largest_stall_ms, (now - last_turn_ns) / 1e6);
        last_turn_ns = now;
        if (!stop_pressed && bar->value() >= files / 2) {
            stop_pressed = true;
            since_stop.start();
            stop_btn->click();
        } else if (stop_pressed && convert_btn->isEnabled()) {
            result.stop_ms = since_stop.nsecsElapsed() / 1e6;
            result.ended_stopped = log_text->document()->lastBlock().text() == QStringLiteral("=== Dihentikan ===");
            loop.quit();
        }
    });
    QTimer::singleShot(300, convert_btn, [&] {
        clock.start();
        watchdog.start();
        convert_btn->click();
    });
    loop.exec();
    for (QTextBlock block = log_text->document()->begin(); block.isValid(); block = block.next())
        result.files_shown += block.text().startsWith(QLatin1Char('['));
    window.close();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApp app(argc, argv);
    // The window remembers its folder and boxes; a benchmark must neither read nor write the user's.
    testsupport::TempDir settings;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(settings.path().string()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.path().string()));

    int files = 5000;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
            files = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_gui_log [--files N] [--only copy|pngpdf|stop]\n");
            return 2;
        }
    }

    const Batch batches[] = {
        {"copy", "every format box off: the SVG copy only", false, false, 2},
        {"pngpdf", "PNG + PDF of 4-px drawings at scale 1", true, true, 4},
    };
    std::printf("GUI thread stalls while the log fills: %d files, platform %s, build type %s, %s\n", files,
                qPrintable(QApplication::platformName()), VOPPLET_BUILD_TYPE, benchinfo::machine_note().c_str());

    bool ok = true;
    for (const Batch& batch : batches) {
        if (!only.empty() && only != batch.name)
            continue;
        const Result r = run_batch(app, batch, files);
        const bool stalls_ok = r.largest_stall_ms < stall_limit_ms;
        const bool log_ok = r.lines == r.expected_lines && r.out_of_order == 0;
        ok = ok && stalls_ok && log_ok;
        std::printf("\n[%s] %s\n", batch.name, batch.description);
        std::printf("  largest stall of the GUI thread: %.1f ms (at %.2f s), limit %.0f ms: %s\n",
                    r.largest_stall_ms, r.largest_stall_at_s, stall_limit_ms, stalls_ok ? "met" : "MISSED");
        if (r.largest_stall_cpu_ms >= 0)
            std::printf("  the GUI thread ran %.1f ms of that stall; the rest it was not running (waiting for a core or the disk)\n",
                        r.largest_stall_cpu_ms);
        std::printf("  turns of the event loop: 99 %% within %.1f ms; stalls over 16 ms: %d\n", r.p99_gap_ms,
                    r.stalls_over_16ms);
        std::printf("  longest single event: %.1f ms (type %d to a %s); pressing Convert itself took %.1f ms\n",
                    r.longest_event.ms, r.longest_event.type, r.longest_event.receiver.constData(),
                    r.convert_click_ms);
        std::printf("  log lines: %d (expected %d), out of place: %d: %s\n", r.lines, r.expected_lines,
                    r.out_of_order, log_ok ? "complete and in order" : "WRONG");
        std::printf("  from Convert: worker done after %.2f s, end marker shown and buttons back after %.2f s\n",
                    r.worker_done_s, r.run_s);
        std::printf("  the same folder through svgvopplet-cli right after: %.2f s (%.2fx, with the watch above on "
                    "the window's thread)\n",
                    r.cli_s, r.run_s / r.cli_s);
        const bool cli_ok = r.window_over_cli <= 1.1 && r.alone_complete;
        ok = ok && cli_ok;
        std::printf("  unwatched, taking turns with the CLI: window %.2f s, CLI %.2f s (medians); window over CLI "
                    "%.2fx (median of the rounds' ratios), target at most 1.10x: %s%s\n",
                    r.window_alone_s, r.cli_alone_s, r.window_over_cli, cli_ok ? "met" : "MISSED",
                    r.alone_complete ? "" : " (a log did not end with the end marker)");
        if (r.window_busy_share >= 0)
            std::printf("  the window's own thread ran for %.0f %% of those runs (median), time the workers could not have\n",
                        100 * r.window_busy_share);
    }

    if (only.empty() || only == "stop") {
        const StopResult stop = run_stop(files);
        const bool stop_ok = stop.stop_ms < 2000 && stop.ended_stopped && stop.files_shown < files &&
                             stop.largest_stall_ms < stall_limit_ms;
        ok = ok && stop_ok;
        std::printf("\n[stop] PNG + PDF, Stop pressed once half of the %d files are done\n", files);
        std::printf("  from Stop to the buttons back: %.0f ms (target under 2000 ms); files shown %d of %d; "
                    "last line the stopped marker: %s; largest stall %.1f ms: %s\n",
                    stop.stop_ms, stop.files_shown, files, stop.ended_stopped ? "yes" : "NO", stop.largest_stall_ms,
                    stop_ok ? "met" : "MISSED");
    }

    const double peak_mb = peak_memory_mb();
    if (peak_mb >= 0) {
        const bool memory_ok = peak_mb < 200;
        ok = ok && memory_ok;
        std::printf("\nPeak memory of the window's process: %.0f MB, target under 200 MB: %s\n", peak_mb,
                    memory_ok ? "met" : "MISSED");
    }

    benchinfo::print_reproduce("bench_gui_log", argc, argv);
    std::printf("Machine at the end: %s\n", benchinfo::machine_note().c_str());
    std::printf("\nResult: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
