#include "convertworker.h"

#include "qtpaths.h"

#include <exception>

ConvertWorker::ConvertWorker(std::vector<std::filesystem::path> svgs, std::filesystem::path out_base,
                             vopplet::FormatFlags flags, int scale, QObject* parent)
    : QThread(parent), svgs(std::move(svgs)), out_base(std::move(out_base)), flags(flags), scale(scale)
{
}

void ConvertWorker::run()
{
    const auto emit_line = [this](const std::string& line) { emit log_signal(QString::fromStdString(line)); };
    const QString total = QString::number(svgs.size());
    qsizetype i = 0;
    for (const std::filesystem::path& svg : svgs) {
        ++i;
        emit log_signal(QStringLiteral("[%1/%2] %3").arg(QString::number(i), total, to_qstring(svg.filename())));
        try {
            vopplet::export_svg(svg, out_base, flags, emit_line, scale);
        } catch (const std::exception& e) {
            // export_svg reports its own steps; this is the last guard so one file cannot end a batch.
            emit log_signal(QString::fromStdString(vopplet::failure_line("SVG", e.what())));
        }
    }
    emit log_signal(QStringLiteral("=== Selesai ==="));
}
