#include "svgconverter.h"

#include "commandtext.h"
#include "convertworker.h"
#include "export.h"
#include "fsutil.h"
#include "listing.h"
#include "platform.h"
#include "qtpaths.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static QString footer_html()
{
    const QString address = QStringLiteral(VOPPLET_MAKER_URL);
    const QString host = QUrl(address).host();
    return QStringLiteral("<a href=\"%1\">Powered by %2</a>")
        .arg(address.toHtmlEscaped(), (host.isEmpty() ? address : host).toHtmlEscaped());
}

SVGConverter::SVGConverter(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(tr("SVG Vopplet"));

    auto* column = new QVBoxLayout(this);

    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(new QLabel(tr("SVG folder:")));
    folder_edit = new QLineEdit;
    folder_edit->setObjectName(QStringLiteral("folder_edit"));
    folder_edit->setMinimumWidth(300);
    folder_row->addWidget(folder_edit);
    auto* browse_btn = new QPushButton(tr("Browse\u2026"));
    browse_btn->setObjectName(QStringLiteral("browse_btn"));
    folder_row->addWidget(browse_btn);
    column->addLayout(folder_row);

    auto* formats_box = new QGroupBox(tr("Export formats"));
    auto* formats_row = new QHBoxLayout(formats_box);
    const std::pair<const char*, QString> boxes[] = {
        {"png", tr("PNG (transparent)")}, {"pdf", tr("PDF")}, {"eps", tr("EPS")}, {"ai", tr("AI (.ai alias)")}};
    for (const auto& [key, label] : boxes) {
        auto* box = new QCheckBox(label);
        box->setObjectName(QStringLiteral("fmt_%1").arg(QLatin1String(key)));
        box->setChecked(true);
        formats_row->addWidget(box);
        fmt.emplace_back(QString::fromLatin1(key), box);
    }
    column->addWidget(formats_box);

    auto* scale_row = new QHBoxLayout;
    scale_row->addWidget(new QLabel(tr("Scale:")));
    scale_combo = new QComboBox;
    for (int factor = 1; factor <= 10; ++factor)
        scale_combo->addItem(QString::number(factor));
    scale_combo->setObjectName(QStringLiteral("scale_combo"));
    scale_combo->setEditable(false);
    scale_combo->setCurrentIndex(0);
    scale_row->addWidget(scale_combo);
    column->addLayout(scale_row);

    convert_btn = new QPushButton(tr("Convert"));
    column->addWidget(convert_btn);
    open_output_btn = new QPushButton(tr("Open Output Folder"));
    convert_btn->setObjectName(QStringLiteral("convert_btn"));
    open_output_btn->setObjectName(QStringLiteral("open_output_btn"));
    open_output_btn->setEnabled(false);
    column->addWidget(open_output_btn);

    log_text = new QTextEdit;
    log_text->setObjectName(QStringLiteral("log_text"));
    log_text->setReadOnly(true);
    log_text->setMaximumHeight(300);
    column->addWidget(log_text);

    auto* footer = new QLabel(footer_html());
    footer->setObjectName(QStringLiteral("footer_label"));
    footer->setAlignment(Qt::AlignCenter);
    footer->setTextFormat(Qt::RichText);
    footer->setOpenExternalLinks(true);
    column->addWidget(footer);

    connect(browse_btn, &QPushButton::clicked, this, &SVGConverter::browse);
    connect(convert_btn, &QPushButton::clicked, this, &SVGConverter::start_convert);
    connect(open_output_btn, &QPushButton::clicked, this, &SVGConverter::open_output_folder);
}

SVGConverter::~SVGConverter()
{
    if (worker)
        worker->wait();
}

void SVGConverter::browse()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Pilih folder berisi SVG"));
    if (!folder.isEmpty())
        folder_edit->setText(folder);
}

void SVGConverter::start_convert()
{
    const QString text = folder_edit->text();
    const fs::path folder = to_fs_path(text);
    std::error_code error;
    // An empty field would otherwise mean the working directory, which nobody picks on purpose.
    if (text.isEmpty() || !fs::is_directory(folder, error)) {
        QMessageBox::warning(this, tr("Folder salah"), tr("Pilih folder yang valid!"));
        return;
    }

    std::vector<fs::path> svgs = vopplet::list_svg_files(folder);
    if (svgs.empty()) {
        QMessageBox::information(this, tr("Tidak ada SVG"), tr("Folder tidak berisi file .svg"));
        return;
    }

    const fs::path out_base = folder / "converted";
    try {
        vopplet::ensure_subdir(folder, "converted");
    } catch (const std::exception& e) {
        QMessageBox::warning(this, tr("Folder salah"), QString::fromStdString(e.what()));
        return;
    }

    convert_btn->setEnabled(false);
    open_output_btn->setEnabled(false);
    log_text->clear();

    vopplet::FormatFlags flags;
    for (const auto& [key, box] : fmt)
        flags.set(key.toStdString(), box->isChecked());
    const int scale = scale_combo->currentText().toInt();

    worker = new ConvertWorker(std::move(svgs), out_base, flags, scale, this);
    connect(worker, &ConvertWorker::log_signal, this, &SVGConverter::on_log);
    connect(worker, &QThread::finished, this, &SVGConverter::on_worker_finished);
    worker->start();
}

void SVGConverter::open_output_folder()
{
    const QString text = folder_edit->text();
    // As in start_convert: an empty field names no folder of the user's.
    if (text.isEmpty())
        return;
    std::error_code error;
    // Absolute, so that a folder typed as "-x" reaches the opener as a path and not as an option.
    fs::path folder = fs::absolute(to_fs_path(text) / "converted", error);
    if (error)
        folder = fs::path(".") / to_fs_path(text) / "converted";
    if (!fs::exists(folder, error))
        return;

    const vopplet::Platform platform = vopplet::host_platform();
    const vopplet::FolderOpener opener = vopplet::folder_opener(platform);
    QString program = QString::fromStdString(opener.command);
    if (opener.beside_program) {
        const QString beside = QStandardPaths::findExecutable(program, {QCoreApplication::applicationDirPath()});
        if (!beside.isEmpty())
            program = QDir::toNativeSeparators(beside);
    }
    const QString argument = to_qstring(folder);

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(program, {argument});
    if (!process.waitForStarted(-1)) {
        QMessageBox::warning(this, tr("Error"),
                             tr("Failed to open folder: ") +
                                 QString::fromStdString(vopplet::missing_command_sentence(program.toStdString())));
        return;
    }
    process.waitForFinished(-1);

    const vopplet::ChildEnd end =
        vopplet::child_end(process.exitStatus() == QProcess::CrashExit, process.exitCode(), platform);
    if (!end.by_signal && end.number == 0)
        return;
    const std::vector<std::string> args{program.toStdString(), argument.toStdString()};
    const std::string sentence = end.by_signal ? vopplet::signal_sentence(args, static_cast<int>(end.number))
                                               : vopplet::exit_status_sentence(args, end.number);
    QMessageBox::warning(this, tr("Error"), tr("Failed to open folder: ") + QString::fromStdString(sentence));
}

void SVGConverter::on_log(const QString& msg)
{
    pending_log.push_back(msg);
    if (!log_drain_scheduled) {
        log_drain_scheduled = true;
        QTimer::singleShot(0, this, &SVGConverter::drain_log);
    }
}

void SVGConverter::drain_log()
{
    // Long enough to append hundreds of lines, short enough that input and repaints never wait
    // noticeably for the next turn of the event loop.
    constexpr qint64 slice_ns = 4'000'000;
    log_drain_scheduled = false;
    QElapsedTimer slice;
    slice.start();
    while (!pending_log.empty() && slice.nsecsElapsed() < slice_ns) {
        log_text->append(pending_log.front());
        pending_log.pop_front();
    }
    if (!pending_log.empty()) {
        log_drain_scheduled = true;
        QTimer::singleShot(0, this, &SVGConverter::drain_log);
    } else if (worker_done) {
        finish_run();
    }
}

void SVGConverter::on_worker_finished()
{
    worker_done = true;
    if (pending_log.empty())
        finish_run();
}

void SVGConverter::finish_run()
{
    worker_done = false;
    convert_btn->setEnabled(true);
    open_output_btn->setEnabled(true);
    if (worker) {
        worker->deleteLater();
        worker = nullptr;
    }
}

void SVGConverter::closeEvent(QCloseEvent* event)
{
    if (worker && worker->isRunning())
        worker->wait();
    event->accept();
}
