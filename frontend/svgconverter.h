#pragma once

#include <QString>
#include <QWidget>

#include <deque>
#include <utility>
#include <vector>

class ConvertWorker;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTextEdit;

class SVGConverter : public QWidget {
    Q_OBJECT

public:
    explicit SVGConverter(QWidget* parent = nullptr);
    ~SVGConverter() override;

    void browse();
    void start_convert();
    void open_output_folder();

public slots:
    void on_log(const QString& msg);
    void on_worker_finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void drain_log();
    void finish_run();

    ConvertWorker* worker = nullptr;
    // Lines wait here and reach the log in slices of a few milliseconds: appended as they come,
    // a fast batch kept the event loop appending for seconds with the window frozen.
    std::deque<QString> pending_log;
    bool log_drain_scheduled = false;
    // finished has arrived; it takes effect once the last line is in the log.
    bool worker_done = false;
    QLineEdit* folder_edit = nullptr;
    std::vector<std::pair<QString, QCheckBox*>> fmt;
    QComboBox* scale_combo = nullptr;
    QPushButton* convert_btn = nullptr;
    QPushButton* open_output_btn = nullptr;
    QTextEdit* log_text = nullptr;
};
