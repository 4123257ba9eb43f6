// SPDX-License-Identifier: MIT
#include "convertworker.h"

#include <utility>

namespace {

vopplet::RunnerOptions runner_options(const RunChoices& choices)
{
    vopplet::RunnerOptions options;
    options.subfolders = choices.subfolders;
    options.skip_up_to_date = choices.skip_up_to_date;
    return options;
}

}  // namespace

ConvertWorker::ConvertWorker(std::vector<std::filesystem::path> svgs, std::filesystem::path out_base,
                             vopplet::OutputChoices outputs, RunChoices choices, QObject* parent)
    : QThread(parent), svgs(std::move(svgs)), out_base(std::move(out_base)), outputs(std::move(outputs)),
      runner(runner_options(choices))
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

std::vector<ConvertWorker::Output> ConvertWorker::take_output()
{
    const QMutexLocker lock(&output_mutex);
    announced = false;
    return std::exchange(output, {});
}

void ConvertWorker::put(Output item)
{
    {
        const QMutexLocker lock(&output_mutex);
        output.push_back(std::move(item));
        if (std::exchange(announced, true))
            return;
    }
    emit output_ready();
}

void ConvertWorker::run()
{
    runner.run(
        svgs, out_base, outputs, [this](const std::string& line) { put(QString::fromStdString(line)); },
        [this](const vopplet::RunProgress& progress) {
            put(Progress{static_cast<qsizetype>(progress.done), static_cast<qsizetype>(progress.with_failures),
                         static_cast<qsizetype>(progress.total), static_cast<qsizetype>(progress.up_to_date),
                         progress.bytes_done, progress.bytes_total,
                         QString::fromStdString(vopplet::shortened_name(progress.waiting_for, 40)),
                         static_cast<qint64>(progress.waited.count())});
        });
}
