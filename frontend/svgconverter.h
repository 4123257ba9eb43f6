// SPDX-License-Identifier: MIT
#pragma once

#include "convertworker.h"
#include "progresstext.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

class LogView;
class QCheckBox;
class QGridLayout;
class QLayout;
class QMenuBar;
class RunNotice;
class QCloseEvent;
class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

class SVGConverter : public QWidget {
    Q_OBJECT

public:
    explicit SVGConverter(QWidget* parent = nullptr);
    ~SVGConverter() override;

    void browse();
    void start_convert();
    // The run ends soon after: no file starts any more and the files under way are abandoned.
    void stop_convert();
    void open_output_folder();
    // A folder named from outside, as a file manager's "Open with" does: a file stands for its
    // folder and a file:// address for its path.
    void set_folder(const QString& item);
    void show_about();
    // A run at least this long that ends while the window is not the active one is told to the
    // desktop (30 s unless changed).
    void set_long_run(qint64 ms) { long_run_ms = ms; }

public slots:
    void on_output_ready();
    void on_worker_finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Progress = ConvertWorker::Progress;

    // The window's parts, top to bottom, each made and laid out by one function.
    QMenuBar* make_menu_bar();
    QGridLayout* make_inputs();
    QWidget* make_formats_box();
    QWidget* make_more_options(int label_width);
    QLayout* make_run_row();
    QLayout* make_progress_row();
    QWidget* make_log();
    QWidget* make_footer();
    void settle_keyboard_and_drops();
    void connect_inputs();

    void take_output();
    void schedule_drain();
    void drain_log();
    void finish_run();
    void show_progress();
    void note_pace();
    void set_running(bool running);
    // The last run's log, summary and output folder are no longer what the window shows.
    void clear_last_run();
    // The panel of choices behind "More options", shown or hidden with the button's state.
    void show_more_options(bool open);
    void restore_settings();
    void save_settings() const;
    QString browse_start() const;
    void browse_output();
    // The colour dialog, which writes what is chosen into the background field.
    void pick_background();
    // What a saved log of this run begins with.
    QStringList run_header(const QString& folder, const QString& output_root, const vopplet::FormatFlags& flags,
                           const QString& sizes, int quality, const std::optional<vopplet::Rgb>& background) const;
    RunCounts run_counts() const;
    void on_opener_finished(QProcess* process, const QString& program, const QString& argument);
    void on_opener_error(QProcess* process, QProcess::ProcessError error, const QString& program);

    ConvertWorker* worker = nullptr;
    // Lines and progress wait here, in the order they came, and reach the window in slices of a
    // few milliseconds: appended as they come, a fast batch kept the event loop appending for
    // seconds with the window frozen.
    std::deque<ConvertWorker::Output> pending;
    bool log_drain_scheduled = false;
    // The worker's output is taken at most this often: each take is a turn of this thread's loop,
    // and a turn for every few lines took cores from the workers.
    bool take_scheduled = false;
    QElapsedTimer last_take;
    // finished has arrived; it takes effect once the last line is in the log.
    bool worker_done = false;
    bool stop_requested = false;
    bool run_stopped = false;
    // The run under way skips up-to-date drawings: its summary counts them.
    bool run_skipping = false;
    // A close during a run waits for the run's end.
    bool close_pending = false;
    Progress progress;
    QElapsedTimer run_clock;
    // The run's progress so far, for the time left; the oldest are let go, as they hardly count.
    std::vector<PacePoint> pace;
    QString last_folder;
    // The last run's output root, which Open Output Folder opens.
    QString last_output_root;
    qint64 long_run_ms = 30000;
    RunNotice* notice = nullptr;

    QLineEdit* folder_edit = nullptr;
    QPushButton* browse_btn = nullptr;
    std::vector<std::pair<vopplet::Step, QCheckBox*>> fmt;
    QComboBox* scale_combo = nullptr;
    // The choices a first run does without, shown on demand.
    QToolButton* more_options_button = nullptr;
    QWidget* more_options_panel = nullptr;
    QCheckBox* skip_box = nullptr;
    QCheckBox* recursive_box = nullptr;
    QLineEdit* sizes_edit = nullptr;
    QLineEdit* quality_edit = nullptr;
    QLineEdit* background_edit = nullptr;
    QPushButton* background_pick_btn = nullptr;
    QLineEdit* output_edit = nullptr;
    QPushButton* output_browse_btn = nullptr;
    QPushButton* convert_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QPushButton* open_output_btn = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* progress_label = nullptr;
    LogView* log_text = nullptr;
    QCheckBox* failures_only_box = nullptr;
};
