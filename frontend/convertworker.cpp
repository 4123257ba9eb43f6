// SPDX-License-Identifier: MIT
#include "convertworker.h"

ConvertWorker::ConvertWorker(std::vector<std::filesystem::path> svgs, std::filesystem::path out_base,
                             vopplet::FormatFlags flags, int scale, QObject* parent)
    : QThread(parent), svgs(std::move(svgs)), out_base(std::move(out_base)), flags(flags), scale(scale)
{
}

ConvertWorker::~ConvertWorker()
{
    // Its worker processes must not outlive the window, whatever ends it.
    stop();
    wait();
}

void ConvertWorker::stop()
{
    runner.stop();
}

void ConvertWorker::run()
{
    runner.run(
        svgs, out_base, flags, scale, [this](const std::string& line) { emit log_signal(QString::fromStdString(line)); },
        [this](const vopplet::RunProgress& progress) {
            emit progress_signal(static_cast<qsizetype>(progress.done), static_cast<qsizetype>(progress.with_failures),
                                 static_cast<qsizetype>(progress.total));
        });
}
