// SPDX-License-Identifier: MIT
#pragma once

#include "runner.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <filesystem>
#include <variant>
#include <vector>

// Runs one batch on its own thread. Its lines and progress wait in take_output() for the window:
// a signal for each line woke the window's thread for each, and on two cores that time was the
// workers'.
// What a run may do beyond what it makes of each drawing (vopplet::OutputChoices; see vopplet::RunnerOptions): drawings of
// subfolders in svgs, mirrored below the format folders; up-to-date drawings left as they are.
struct RunChoices {
    bool subfolders = false;
    bool skip_up_to_date = false;
    // The chosen folder, which subfolders are counted from (RunPlan::input_folder); empty: the
    // folder that holds the output root.
    std::filesystem::path input_folder = {};
};

class ConvertWorker : public QThread {
    Q_OBJECT

public:
    struct Progress {
        qsizetype done = 0;
        qsizetype with_failures = 0;
        qsizetype total = 0;
        qsizetype up_to_date = 0;
        qsizetype with_notes = 0;
        qsizetype stopped_files = 0;
        quint64 bytes_done = 0;
        quint64 bytes_total = 0;
        // See vopplet::RunProgress; shortened, as a long name would widen the label and the window.
        QString waiting_for;
        qint64 waited_ms = 0;
        bool starting_inkscape = false;
        QString first_failed;  // named as the log names it
    };
    using Output = std::variant<QString, Progress>;

    ConvertWorker(std::vector<std::filesystem::path> svgs, std::filesystem::path out_base,
                  vopplet::OutputChoices outputs, RunChoices choices = {}, QObject* parent = nullptr);
    ~ConvertWorker() override;

    // From the GUI thread: the run ends soon after, its unfinished files abandoned.
    void stop();

    // From any thread: the lines and progress since the last call, in the order they came.
    std::vector<Output> take_output();

signals:
    // Output is waiting; not emitted again until take_output() has been called.
    void output_ready();

protected:
    void run() override;

private:
    void put(Output item);

    const std::vector<std::filesystem::path> svgs;
    const std::filesystem::path out_base;
    const vopplet::OutputChoices outputs;
    vopplet::BatchRunner runner;  // made with the run's options
    QMutex output_mutex;
    std::vector<Output> output;
    bool announced = false;
    QString first_failed;  // the run thread's own
};
