#pragma once

#include "export.h"

#include <QThread>

#include <filesystem>
#include <vector>

// Runs one batch on its own thread; every line reaches the window through log_signal.
class ConvertWorker : public QThread {
    Q_OBJECT

public:
    ConvertWorker(std::vector<std::filesystem::path> svgs, std::filesystem::path out_base,
                  vopplet::FormatFlags flags, int scale, QObject* parent = nullptr);

signals:
    void log_signal(const QString& line);

protected:
    void run() override;

private:
    const std::vector<std::filesystem::path> svgs;
    const std::filesystem::path out_base;
    const vopplet::FormatFlags flags;
    const int scale;
};
