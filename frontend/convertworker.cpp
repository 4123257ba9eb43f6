// SPDX-License-Identifier: MIT
#include "convertworker.h"

#include <utility>

namespace {

// Runs a BatchRunner on a thread of its own and queues what it reports until another thread
// collects it. run() turns log lines and progress reports into Output items and passes them to
// put(), which appends them and emits output_ready for the first item since the last
// take_output(). The queue and the announced flag change together under output_mutex, so no item
// is left waiting without a signal.
vopplet::RunnerOptions runner_options(const RunChoices& choices)
{
    vopplet::RunnerOptions options;
    options.subfolders = choices.subfolders;
    options.skip_up_to_date = choices.skip_up_to_date;
    options.input_folder = choices.input_folder;
    return options;
}

}  // namespace

// The parameters hide the members of the same name, so each std::move here takes from the
// parameter.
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
    // run() and its callbacks use this object's members, so the thread must have ended before they
    // are destroyed.
    wait();
}

void ConvertWorker::stop()
{
    runner.stop();
}

std::vector<ConvertWorker::Output> ConvertWorker::take_output()
{
    const QMutexLocker lock(&output_mutex);
    // Cleared under the same lock that empties the queue: an item put right after this call finds
    // false and signals again.
    announced = false;
    return std::exchange(output, {});
}

void ConvertWorker::put(Output item)
{
    {
        const QMutexLocker lock(&output_mutex);
        output.push_back(std::move(item));
        // std::exchange gives the old value: of three items put in a row, the first goes on to the
        // signal and the other two return here.
        if (std::exchange(announced, true))
            return;
    }
    // Emitted with the lock released, as a directly connected slot that calls take_output() would
    // otherwise deadlock on the mutex.
    emit output_ready();
}

void ConvertWorker::run()
{
    runner.run(
        svgs, out_base, outputs, [this](const std::string& line) { put(QString::fromStdString(line)); },
        [this](const vopplet::RunProgress& progress) {
            Progress shown;
            shown.done = static_cast<qsizetype>(progress.done);
            shown.with_failures = static_cast<qsizetype>(progress.with_failures);
            shown.total = static_cast<qsizetype>(progress.total);
            shown.up_to_date = static_cast<qsizetype>(progress.up_to_date);
            shown.with_notes = static_cast<qsizetype>(progress.with_notes);
            shown.stopped_files = static_cast<qsizetype>(progress.stopped_files);
            shown.bytes_done = progress.bytes_done;
            shown.bytes_total = progress.bytes_total;
            shown.waiting_for = QString::fromStdString(vopplet::shortened_name(progress.waiting_for, 40));
            shown.waited_ms = static_cast<qint64>(progress.waited.count());
            shown.starting_inkscape = progress.starting_inkscape;
            // Named once, when the first failure comes: progress comes for every file.
            if (!progress.first_failed.empty() && first_failed.isEmpty())
                first_failed = QString::fromStdString(progress.first_failed);
            shown.first_failed = first_failed;
            // Progress shares one queue with the lines, which keeps both in the order they came.
            put(std::move(shown));
        });
}
