// SPDX-License-Identifier: MIT
#pragma once

#include "runner.h"

#include <QThread>

#include <filesystem>
#include <vector>

// Runs one batch on its own thread; every line reaches the window through log_signal.
class ConvertWorker : public QThread {
    Q_OBJECT

public:
    ConvertWorker(std::vector<std::filesystem::path> svgs, std::filesystem::path out_base,
                  vopplet::FormatFlags flags, int scale, QObject* parent = nullptr);
    ~ConvertWorker() override;

    // From the GUI thread: the run ends soon after, its unfinished files abandoned.
    void stop();

signals:
    void log_signal(const QString& line);
    void progress_signal(qsizetype done, qsizetype with_failures, qsizetype total);

protected:
    void run() override;

private:
    const std::vector<std::filesystem::path> svgs;
    const std::filesystem::path out_base;
    const vopplet::FormatFlags flags;
    const int scale;
    vopplet::BatchRunner runner;
};
