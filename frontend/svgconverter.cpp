// SPDX-License-Identifier: MIT
#include "svgconverter.h"

#include "choices.h"
#include "commandtext.h"
#include "convertworker.h"
#include "formats.h"
#include "folderinput.h"
#include "logview.h"
#include "outcome.h"
#include "plainbox.h"
#include "programs.h"
#include "running.h"
#include "progresstext.h"
#include "qtpaths.h"
#include "refusals.h"
#include "runner.h"
#include "runnotice.h"
#include "uptodate.h"
#include "sandbox.h"
#include "webpwriter.h"
#include "zipwriter.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

QString footer_html()
{
    const QString address = QStringLiteral(VOPPLET_MAKER_URL);
    const QString host = QUrl(address).host();
    return QStringLiteral("<a href=\"%1\">Powered by %2</a>")
        .arg(address.toHtmlEscaped(), (host.isEmpty() ? address : host).toHtmlEscaped());
}

const QString folder_key = QStringLiteral("folder");
const QString last_folder_key = QStringLiteral("last_folder");
const QString scale_key = QStringLiteral("scale");
const QString sizes_key = QStringLiteral("sizes");
const QString geometry_key = QStringLiteral("window/geometry");
const QString more_options_key = QStringLiteral("window/more_options");
const QString skip_key = QStringLiteral("skip_up_to_date");
const QString subfolders_key = QStringLiteral("subfolders");
const QString output_key = QStringLiteral("output_folder");
const QString quality_key = QStringLiteral("quality");
const QString background_key = QStringLiteral("background");

QString format_key(const QString& format)
{
    return QStringLiteral("formats/") + format;
}

// The format's key in the table ("png"), which names its box and its setting.
QString format_name(vopplet::Step step)
{
    return QString::fromLatin1(vopplet::step_spec(step).key.data(), qsizetype(vopplet::step_spec(step).key.size()));
}

// A drop only names a folder: whatever the source proposed, it is taken as a copy or a link, never
// as a move, which would have a file manager delete what was dragged.
bool accept_without_move(QDropEvent* event)
{
    if (event->possibleActions() & Qt::CopyAction)
        event->setDropAction(Qt::CopyAction);
    else if (event->possibleActions() & Qt::LinkAction)
        event->setDropAction(Qt::LinkAction);
    else
        return false;
    event->accept();
    return true;
}

}  // namespace

SVGConverter::SVGConverter(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(tr("SVG Vopplet"));
    notice = new RunNotice(this);

    auto* column = new QVBoxLayout(this);
    column->setMenuBar(make_menu_bar());
    column->addLayout(make_inputs());
    column->addLayout(make_run_row());
    column->addWidget(open_output_btn);
    column->addLayout(make_progress_row());
    // The log takes whatever height the window has beyond what the rows above need.
    column->addWidget(make_log(), 1);
    column->addWidget(make_footer());

    settle_keyboard_and_drops();
    connect_inputs();
    restore_settings();
}

QMenuBar* SVGConverter::make_menu_bar()
{
    auto* bar = new QMenuBar;
    bar->setObjectName(QStringLiteral("menu_bar"));
    QMenu* help = bar->addMenu(tr("&Help"));
    QAction* about = help->addAction(tr("&About SVG Vopplet"));
    about->setObjectName(QStringLiteral("about_action"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &SVGConverter::show_about);
    return bar;
}

// One grid for every input, the More options panel's too, so that all fields start at one left edge.
QGridLayout* SVGConverter::make_inputs()
{
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);

    auto* folder_label = new QLabel(tr("SVG &folder:"));
    folder_edit = new QLineEdit;
    folder_edit->setObjectName(QStringLiteral("folder_edit"));
    folder_edit->setAccessibleName(tr("SVG folder"));
    folder_edit->setMinimumWidth(300);
    folder_label->setBuddy(folder_edit);
    browse_btn = new QPushButton(tr("&Browse\u2026"));
    browse_btn->setObjectName(QStringLiteral("browse_btn"));
    grid->addWidget(folder_label, 0, 0);
    grid->addWidget(folder_edit, 0, 1);
    grid->addWidget(browse_btn, 0, 2);

    grid->addWidget(make_formats_box(), 1, 1, 1, 2);

    auto* scale_label = new QLabel(tr("Sca&le:"));
    scale_combo = new QComboBox;
    for (int factor = 1; factor <= 10; ++factor)
        scale_combo->addItem(QString::number(factor));
    scale_combo->setObjectName(QStringLiteral("scale_combo"));
    scale_combo->setEditable(false);
    scale_combo->setCurrentIndex(0);
    scale_label->setBuddy(scale_combo);
    grid->addWidget(scale_label, 2, 0);
    grid->addWidget(scale_combo, 2, 1, Qt::AlignLeft);

    // Choices a first run does without, out of sight until asked for: the window of a first run
    // looks as it always has, but for this one button.
    more_options_button = new QToolButton;
    more_options_button->setObjectName(QStringLiteral("more_options_button"));
    more_options_button->setText(tr("&More options"));
    more_options_button->setCheckable(true);
    more_options_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    more_options_button->setArrowType(Qt::RightArrow);
    more_options_button->setAutoRaise(true);
    grid->addWidget(more_options_button, 3, 0, 1, 3, Qt::AlignLeft);

    // The panel's labels take the width of the widest label of either grid.
    const QLabel probe_sizes(tr("Si&zes:")), probe_output(tr("Ou&tput folder:")), probe_quality(tr("&Quality:")),
        probe_background(tr("Back&ground:"));
    const int label_width =
        std::max({folder_label->sizeHint().width(), scale_label->sizeHint().width(), probe_sizes.sizeHint().width(),
                  probe_output.sizeHint().width(), probe_quality.sizeHint().width(),
                  probe_background.sizeHint().width()});
    grid->setColumnMinimumWidth(0, label_width);
    grid->addWidget(make_more_options(label_width), 4, 0, 1, 3);
    return grid;
}

QWidget* SVGConverter::make_formats_box()
{
    auto* formats_box = new QGroupBox(tr("Export formats"));
    // The first four on the first row as they always were; the later ones on a second, so that the
    // window keeps its width.
    auto* formats_rows = new QVBoxLayout(formats_box);
    auto* formats_row = new QHBoxLayout;
    auto* later_row = new QHBoxLayout;
    formats_rows->addLayout(formats_row);
    formats_rows->addLayout(later_row);
    // One box for each format of the table, in its order.
    const std::pair<vopplet::Step, QString> boxes[] = {{vopplet::Step::Png, tr("&PNG (transparent)")},
                                                       {vopplet::Step::Pdf, tr("P&DF")},
                                                       {vopplet::Step::Eps, tr("&EPS")},
                                                       {vopplet::Step::Ai, tr("&AI (.ai alias)")},
                                                       {vopplet::Step::Jpg, tr("&JPEG")},
                                                       {vopplet::Step::Webp, tr("&WebP")},
                                                       {vopplet::Step::Dxf, tr("D&XF (cutting)")},
                                                       {vopplet::Step::Zip, tr("Zip eac&h drawing")}};
    for (const auto& [step, label] : boxes) {
        auto* box = new QCheckBox(label);
        box->setObjectName(QStringLiteral("fmt_%1").arg(format_name(step)));
        box->setChecked(vopplet::step_spec(step).by_default);
        (vopplet::step_spec(step).by_default ? formats_row : later_row)->addWidget(box);
        fmt.emplace_back(step, box);
    }
    formats_row->addStretch(1);
    return formats_box;
}

QWidget* SVGConverter::make_more_options(int label_width)
{
    more_options_panel = new QWidget;
    more_options_panel->setObjectName(QStringLiteral("more_options_panel"));
    auto* grid = new QGridLayout(more_options_panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnMinimumWidth(0, label_width);
    grid->setColumnStretch(1, 1);

    auto* sizes_label = new QLabel(tr("Si&zes:"));
    sizes_edit = new QLineEdit;
    sizes_edit->setObjectName(QStringLiteral("sizes_edit"));
    sizes_edit->setAccessibleName(tr("Sizes"));
    sizes_edit->setPlaceholderText(tr("the scale above; or e.g. 64, w200, 150dpi, 16,32,64, 1x,2x,3x"));
    sizes_edit->setToolTip(tr("Empty: the scale above. One size, or several separated by commas, each "
                              "giving its own files (logo-16.png, logo@2x.png):\n"
                              "2x, 1.5x: a scale; 64 or 64px: the longer side in pixels; w64: the width; "
                              "h64: the height; 150dpi: a resolution (96 dpi is 1x)."));
    sizes_label->setBuddy(sizes_edit);
    grid->addWidget(sizes_label, 0, 0);
    grid->addWidget(sizes_edit, 0, 1, 1, 2);

    // JPEG's and WebP's quality, and what transparency is laid on: typed, and read as the CLI reads
    // its --quality and --background, so that a mistake is told before anything is made.
    auto* quality_label = new QLabel(tr("&Quality:"));
    quality_edit = new QLineEdit;
    quality_edit->setObjectName(QStringLiteral("quality_edit"));
    quality_edit->setAccessibleName(tr("Quality"));
    quality_edit->setPlaceholderText(QString::number(vopplet::default_jpeg_quality));
    quality_edit->setToolTip(tr("JPEG's and WebP's, a whole number from 1 to 100 (empty: %1); WebP at 100 is "
                                "lossless. The other formats do not use it.")
                                 .arg(vopplet::default_jpeg_quality));
    // Three digits and room to see them; the line does not need the window's width.
    quality_edit->setMaximumWidth(quality_edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")) +
                                  quality_edit->sizeHint().height());
    quality_label->setBuddy(quality_edit);
    grid->addWidget(quality_label, 1, 0);
    grid->addWidget(quality_edit, 1, 1, Qt::AlignLeft);

    auto* background_label = new QLabel(tr("Back&ground:"));
    background_edit = new QLineEdit;
    background_edit->setObjectName(QStringLiteral("background_edit"));
    background_edit->setAccessibleName(tr("Background"));
    background_edit->setPlaceholderText(tr("Transparent"));
    background_edit->setToolTip(tr("A colour as #rrggbb (#ffffff is white) that PNG, JPEG and WebP are laid on.\n"
                                   "Empty or Transparent: PNG and WebP keep their transparency, and JPEG, which "
                                   "has none, is laid on white."));
    background_label->setBuddy(background_edit);
    background_pick_btn = new QPushButton(tr("Pic&k\u2026"));
    background_pick_btn->setObjectName(QStringLiteral("background_pick_btn"));
    background_pick_btn->setToolTip(tr("Choose the background colour"));
    grid->addWidget(background_label, 2, 0);
    grid->addWidget(background_edit, 2, 1);
    grid->addWidget(background_pick_btn, 2, 2);

    auto* output_label = new QLabel(tr("Ou&tput folder:"));
    output_edit = new QLineEdit;
    output_edit->setObjectName(QStringLiteral("output_edit"));
    output_edit->setAccessibleName(tr("Output folder"));
    output_edit->setPlaceholderText(tr("the SVG folder itself"));
    output_edit->setToolTip(tr("Where the converted folder goes. Empty: inside the SVG folder. Choose another "
                               "folder when that one is on read-only media or a share."));
    output_label->setBuddy(output_edit);
    output_browse_btn = new QPushButton(tr("B&rowse\u2026"));
    output_browse_btn->setObjectName(QStringLiteral("output_browse_btn"));
    grid->addWidget(output_label, 3, 0);
    grid->addWidget(output_edit, 3, 1);
    grid->addWidget(output_browse_btn, 3, 2);

    recursive_box = new QCheckBox(tr("&Include subfolders"));
    recursive_box->setObjectName(QStringLiteral("recursive_box"));
    recursive_box->setToolTip(tr("Drawings in every subfolder too, each mirrored below its format folder"));
    grid->addWidget(recursive_box, 4, 1, 1, 2);
    skip_box = new QCheckBox(tr("Skip &up-to-date drawings"));
    skip_box->setObjectName(QStringLiteral("skip_box"));
    skip_box->setToolTip(tr("A drawing whose outputs were all made from it as it is now, with the same settings, "
                            "and not changed since, is left as it is."));
    grid->addWidget(skip_box, 5, 1, 1, 2);
    more_options_panel->setVisible(false);
    return more_options_panel;
}

QLayout* SVGConverter::make_run_row()
{
    auto* run_row = new QHBoxLayout;
    convert_btn = new QPushButton(tr("&Convert"));
    convert_btn->setObjectName(QStringLiteral("convert_btn"));
    run_row->addWidget(convert_btn, 1);
    stop_btn = new QPushButton(tr("&Stop"));
    stop_btn->setObjectName(QStringLiteral("stop_btn"));
    stop_btn->setEnabled(false);
    run_row->addWidget(stop_btn);
    open_output_btn = new QPushButton(tr("&Open Output Folder"));
    open_output_btn->setObjectName(QStringLiteral("open_output_btn"));
    open_output_btn->setEnabled(false);
    return run_row;
}

QLayout* SVGConverter::make_progress_row()
{
    auto* progress_row = new QHBoxLayout;
    progress_bar = new QProgressBar;
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setAccessibleName(tr("Progress"));
    progress_bar->setVisible(false);
    progress_row->addWidget(progress_bar, 1);
    progress_label = new QLabel;
    progress_label->setObjectName(QStringLiteral("progress_label"));
    progress_label->setTextFormat(Qt::PlainText);
    // The row keeps its height with the bar hidden. While a run goes the label keeps one width
    // whatever it says, so that the bar beside it keeps its own; the summary after it takes what
    // it needs.
    progress_label->setMinimumHeight(progress_bar->sizeHint().height());
    progress_row->addWidget(progress_label);
    return progress_row;
}

QWidget* SVGConverter::make_log()
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    log_text = new LogView;
    log_text->setObjectName(QStringLiteral("log_text"));
    log_text->setAccessibleName(tr("Log"));
    layout->addWidget(log_text, 1);
    failures_only_box = new QCheckBox(tr("Show failures o&nly"));
    failures_only_box->setObjectName(QStringLiteral("failures_only_box"));
    failures_only_box->setToolTip(tr("F8: the next failure, Shift+F8: the one before"));
    layout->addWidget(failures_only_box, 0, Qt::AlignLeft);
    return box;
}

QWidget* SVGConverter::make_footer()
{
    auto* footer = new QLabel(footer_html());
    footer->setObjectName(QStringLiteral("footer_label"));
    footer->setAlignment(Qt::AlignCenter);
    footer->setTextFormat(Qt::RichText);
    footer->setOpenExternalLinks(true);
    return footer;
}

void SVGConverter::settle_keyboard_and_drops()
{
    // Outside a dialog, buttons ignore Return unless told otherwise.
    for (QPushButton* button :
         {browse_btn, background_pick_btn, output_browse_btn, convert_btn, stop_btn, open_output_btn})
        button->setAutoDefault(true);
    // Every drop reaches the window: the field would insert a file:// address, the log refuse it.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAcceptDrops(false);
    setAcceptDrops(true);
    folder_edit->installEventFilter(this);

    // Spelt out: the platform's Quit sequence is empty on Windows.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    auto* next_failure = new QShortcut(QKeySequence(Qt::Key_F8), this);
    connect(next_failure, &QShortcut::activated, this, [this] { log_text->go_to_failure(true); });
    auto* previous_failure = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8), this);
    connect(previous_failure, &QShortcut::activated, this, [this] { log_text->go_to_failure(false); });
}

void SVGConverter::connect_inputs()
{
    connect(browse_btn, &QPushButton::clicked, this, &SVGConverter::browse);
    connect(output_browse_btn, &QPushButton::clicked, this, &SVGConverter::browse_output);
    connect(background_pick_btn, &QPushButton::clicked, this, &SVGConverter::pick_background);
    connect(convert_btn, &QPushButton::clicked, this, &SVGConverter::start_convert);
    connect(stop_btn, &QPushButton::clicked, this, &SVGConverter::stop_convert);
    connect(open_output_btn, &QPushButton::clicked, this, &SVGConverter::open_output_folder);
    connect(folder_edit, &QLineEdit::returnPressed, this, &SVGConverter::start_convert);
    connect(sizes_edit, &QLineEdit::returnPressed, this, &SVGConverter::start_convert);
    connect(output_edit, &QLineEdit::returnPressed, this, &SVGConverter::start_convert);
    connect(quality_edit, &QLineEdit::returnPressed, this, &SVGConverter::start_convert);
    connect(background_edit, &QLineEdit::returnPressed, this, &SVGConverter::start_convert);
    connect(more_options_button, &QToolButton::toggled, this, &SVGConverter::show_more_options);
    connect(failures_only_box, &QCheckBox::toggled, log_text, &LogView::show_failures_only);
    // Another folder, or another place for its outputs: the last run's log and outputs are not its.
    for (QLineEdit* field : {folder_edit, output_edit})
        connect(field, &QLineEdit::textChanged, this, [this] {
            if (!worker)
                clear_last_run();
        });
    // Sizes in the field replace the scale: the box says so by being off.
    connect(sizes_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        scale_combo->setEnabled(!worker && text.trimmed().isEmpty());
        scale_combo->setToolTip(text.trimmed().isEmpty() ? QString() : tr("The sizes under More options apply"));
    });
}

void SVGConverter::show_about()
{
    const QString text =
        tr("<p><b>SVG Vopplet %1</b></p>"
           "<p>Converts a folder of SVG drawings to PNG, PDF, EPS, AI, JPEG, WebP and DXF. MIT licence.</p>"
           "<p>Drawn with %2 (librsvg and cairo: LGPL 2.1 or later; libpng: the libpng licence; libdeflate: MIT), "
           "on Qt %3 (LGPL 3) and GLib %4 (LGPL 2.1 or later). JPEG, WebP and zips are written with %5 "
           "(libjpeg-turbo: the IJG licence and BSD; libwebp and libzip: BSD; zlib: the zlib licence). EPS, AI and "
           "DXF come from Inkscape (GPL 2 or later), run as a program of its own when it is installed.</p>")
            .arg(QStringLiteral(VOPPLET_VERSION),
                 QString::fromStdString(vopplet::renderer_versions()).toHtmlEscaped(),
                 QString::fromLatin1(qVersion()),
                 QStringLiteral("%1.%2.%3").arg(glib_major_version).arg(glib_minor_version).arg(glib_micro_version),
                 QString::fromStdString(vopplet::jpeg_encoder_version() + ", " + vopplet::webp_encoder_version() + ", " +
                                        vopplet::zip_writer_version())
                     .toHtmlEscaped());
    QMessageBox::about(this, tr("About SVG Vopplet"), text);
}

SVGConverter::~SVGConverter()
{
    if (worker) {
        worker->stop();
        worker->wait();
    }
}

void SVGConverter::set_folder(const QString& item)
{
    const QString folder = folder_of_item(folder_from_text(item));
    folder_edit->setText(folder.isEmpty() ? item : folder);
}

QString SVGConverter::browse_start() const
{
    const QString typed = folder_from_text(folder_edit->text());
    if (!typed.isEmpty() && QFileInfo(typed).isDir())
        return typed;
    if (!last_folder.isEmpty() && QFileInfo(last_folder).isDir())
        return last_folder;
    return QDir::homePath();
}

void SVGConverter::browse()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Pilih folder berisi SVG"), browse_start());
    if (folder.isEmpty())
        return;
    folder_edit->setText(QDir::toNativeSeparators(folder));
    last_folder = folder_edit->text();
}

void SVGConverter::browse_output()
{
    const QString typed = folder_from_text(output_edit->text());
    const QString start = !typed.isEmpty() && QFileInfo(typed).isDir() ? typed : browse_start();
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Choose the output folder"), start);
    if (!folder.isEmpty())
        output_edit->setText(QDir::toNativeSeparators(folder));
}

void SVGConverter::pick_background()
{
    // The dialog starts at the colour the field names, else at white, JPEG's own background.
    std::string error;
    const vopplet::Rgb start =
        vopplet::parse_background(background_edit->text().trimmed().toStdString(), error).value_or(vopplet::Rgb{});
    const QColor colour =
        QColorDialog::getColor(QColor(start.red, start.green, start.blue), this, tr("Background colour"));
    if (colour.isValid())
        background_edit->setText(QString::fromStdString(vopplet::background_text(
            {static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
             static_cast<std::uint8_t>(colour.blue())})));
}

void SVGConverter::clear_last_run()
{
    log_text->clear_log();
    progress_label->clear();
    open_output_btn->setEnabled(false);
    last_output_root.clear();
}

QStringList SVGConverter::run_header(const QString& folder, const QString& output_root,
                                     const vopplet::FormatFlags& flags, const QString& sizes, int quality,
                                     const std::optional<vopplet::Rgb>& background) const
{
    QStringList formats;
    for (const auto& [step, box] : fmt)
        if (flags[step])
            formats << format_name(step).toUpper();
    const auto yes_no = [this](bool on) { return on ? tr("yes") : tr("no"); };
    return {tr("SVG Vopplet %1 log of %2").arg(QStringLiteral(VOPPLET_VERSION),
                                                QDateTime::currentDateTime().toString(Qt::ISODate)),
            tr("Folder: %1").arg(folder),
            tr("Output folder: %1").arg(output_root),
            tr("Formats: %1").arg(formats.isEmpty() ? tr("copies only") : formats.join(QStringLiteral(", "))),
            tr("Sizes: %1").arg(sizes),
            tr("Quality: %1; background: %2")
                .arg(quality)
                .arg(background ? QString::fromStdString(vopplet::background_text(*background)) : tr("Transparent")),
            tr("Include subfolders: %1; skip up-to-date drawings: %2")
                .arg(yes_no(recursive_box->isChecked()), yes_no(skip_box->isChecked()))};
}

RunCounts SVGConverter::run_counts() const
{
    RunCounts counts;
    counts.total = progress.total;
    counts.done = progress.done;
    counts.with_failures = progress.with_failures;
    counts.up_to_date = progress.up_to_date;
    counts.with_notes = progress.with_notes;
    counts.stopped_files = progress.stopped_files;
    counts.first_failed = progress.first_failed;
    counts.stopped = run_stopped;
    counts.skipping = run_skipping;
    return counts;
}

void SVGConverter::start_convert()
{
    // Return in the field reaches here during a run too.
    if (worker)
        return;
    vopplet::FormatFlags flags;
    for (const auto& [step, box] : fmt)
        flags.set(step, box->isChecked());
    // Read before the folder is looked at, which makes its output folder: sizes refused make nothing.
    vopplet::SizeList sizes = scale_combo->currentText().toInt();
    if (const QString text = sizes_edit->text().trimmed(); !text.isEmpty()) {
        std::string error;
        std::optional<vopplet::SizeList> parsed = vopplet::SizeList::parse(text.toStdString(), error);
        if (!parsed) {
            show_more_options(true);
            warn_plain(this, tr("Sizes"), QString::fromStdString(error));
            sizes_edit->setFocus();
            return;
        }
        sizes = std::move(*parsed);
    }
    // The quality and the background are read as the CLI reads them, and refused in its words.
    const auto refuse_field = [this](QLineEdit* field, const QString& title, const std::string& error) {
        show_more_options(true);
        warn_plain(this, title, QString::fromStdString(error));
        field->setFocus();
    };
    int quality = vopplet::default_jpeg_quality;
    if (const QString text = quality_edit->text().trimmed(); !text.isEmpty()) {
        std::string error;
        const std::optional<int> parsed = vopplet::parse_quality(text.toStdString(), error);
        if (!parsed) {
            refuse_field(quality_edit, tr("Quality"), error);
            return;
        }
        quality = *parsed;
    }
    std::string background_error;
    const std::optional<vopplet::Rgb> background =
        vopplet::parse_background(background_edit->text().trimmed().toStdString(), background_error);
    if (!background_error.empty()) {
        refuse_field(background_edit, tr("Background"), background_error);
        return;
    }

    const QString folder = folder_from_text(folder_edit->text());
    const QString output = folder_from_text(output_edit->text().trimmed());
    const bool subfolders = recursive_box->isChecked();
    vopplet::RunPlan plan = vopplet::plan_run(to_fs_path(folder), subfolders, to_fs_path(output));
    if (plan.refusal != vopplet::RunPlan::Refusal::None) {
        clear_last_run();
        const vopplet::RefusalText refusal = vopplet::refusal_text(plan, vopplet::FrontEnd::Window);
        const QString title = QCoreApplication::translate("Refusals", refusal.title.c_str());
        const QString message = QCoreApplication::translate("Refusals", refusal.message.c_str());
        if (plan.refusal == vopplet::RunPlan::Refusal::NoOutputRoot ||
            plan.refusal == vopplet::RunPlan::Refusal::OutputHoldsInput) {
            // The system's message names paths: nothing in it is markup.
            if (!plan.output_folder_chosen || plan.refusal == vopplet::RunPlan::Refusal::OutputHoldsInput)
                show_more_options(true);
            warn_plain(this, title, message);
        } else if (refusal.warning) {
            QMessageBox::warning(this, title, message);
        } else {
            QMessageBox::information(this, title, message);
        }
        return;
    }

    last_folder = QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath());
    last_output_root = to_qstring(plan.out_base);
    log_text->clear_log();
    log_text->set_save_folder(last_output_root);
    log_text->set_save_header(run_header(last_folder, QDir::toNativeSeparators(last_output_root), flags,
                                         QString::fromStdString(sizes.text()), quality, background));
    if (const std::optional<std::string> notice = vopplet::sandbox_notice())
        log_text->append_line(QString::fromStdString(*notice));
    // Subfolders that could not be listed head the log: their drawings are not in this run.
    for (const std::string& reason : plan.unread)
        log_text->append_line(QString::fromStdString(vopplet::unread_folder_line(reason)));
    run_skipping = skip_box->isChecked();

    progress = Progress{};
    progress.total = static_cast<qsizetype>(plan.files.size());
    pace.assign(1, PacePoint{});
    stop_requested = false;
    run_stopped = false;
    set_running(true);
    save_settings();

    worker = new ConvertWorker(std::move(plan.files), plan.out_base, {flags, std::move(sizes), quality, background},
                               RunChoices{subfolders, run_skipping, plan.input_folder}, this);
    connect(worker, &ConvertWorker::output_ready, this, &SVGConverter::on_output_ready);
    connect(worker, &QThread::finished, this, &SVGConverter::on_worker_finished);
    run_clock.start();
    show_progress();
    worker->start();
}

void SVGConverter::show_more_options(bool open)
{
    more_options_button->setChecked(open);
    more_options_button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    more_options_panel->setVisible(open);
}

void SVGConverter::stop_convert()
{
    if (!worker || stop_requested)
        return;
    stop_requested = true;
    worker->stop();
    stop_btn->setEnabled(false);
    show_progress();
}

void SVGConverter::set_running(bool running)
{
    // Disabled before the others are enabled, so that the focus leaving a disabled button does not
    // land on the button that has just been enabled: a second Return on Convert must not be Stop.
    const bool stop_had_focus = stop_btn->hasFocus();
    // Nothing the run was started with can change while it goes, and nothing looks as if it could.
    const QList<QWidget*> inputs{folder_edit,         browse_btn,  sizes_edit,        quality_edit,
                                 background_edit,     background_pick_btn, output_edit, output_browse_btn,
                                 recursive_box,       skip_box};
    if (running) {
        convert_btn->setEnabled(false);
        open_output_btn->setEnabled(false);
        for (QWidget* input : inputs)
            input->setEnabled(false);
        for (const auto& [key, box] : fmt)
            box->setEnabled(false);
        scale_combo->setEnabled(false);
        stop_btn->setEnabled(true);
        // One width whatever the status says, so that the bar keeps its width.
        progress_label->setFixedWidth(progress_label->fontMetrics().horizontalAdvance(
            failures_text(9999) + QStringLiteral(" \u00b7 ") + time_left_text(59 * 60 * 1000) +
            QStringLiteral(" \u00b7 ") + waiting_text(QStringLiteral("a-drawing-name.svg"), 59 * 60 * 1000)));
    } else {
        stop_btn->setEnabled(false);
        for (QWidget* input : inputs)
            input->setEnabled(true);
        for (const auto& [key, box] : fmt)
            box->setEnabled(true);
        scale_combo->setEnabled(sizes_edit->text().trimmed().isEmpty());
        convert_btn->setEnabled(true);
        open_output_btn->setEnabled(!last_output_root.isEmpty());
        progress_label->setMinimumWidth(0);
        progress_label->setMaximumWidth(QWIDGETSIZE_MAX);
        if (stop_had_focus)
            convert_btn->setFocus();
    }
    progress_bar->setVisible(running);
}

void SVGConverter::show_progress()
{
    const QString status = running_status_text(
        progress.with_failures, stop_requested,
        stop_requested ? std::nullopt : estimate_ms_left(pace, progress.total, progress.bytes_total),
        progress.waiting_for, progress.waited_ms, progress.starting_inkscape);
    // The label first: whoever watches the bar's value finds the label already telling the same.
    // Too long for its width, it loses its end, and the whole is in its tooltip.
    progress_label->setText(
        progress_label->fontMetrics().elidedText(status, Qt::ElideRight, progress_label->width()));
    progress_label->setToolTip(status);
    progress_bar->setFormat(files_done_text(progress.done, progress.total));
    progress_bar->setRange(0, static_cast<int>(std::max<qsizetype>(progress.total, 1)));
    progress_bar->setValue(static_cast<int>(progress.done));
    setWindowTitle(progress_title(progress.done, progress.total, tr("SVG Vopplet")));
    notice->progress(progress.done, progress.total);
}

void SVGConverter::note_pace()
{
    vopplet::note_pace(pace, PacePoint{run_clock.elapsed(), progress.done, progress.bytes_done});
}

void SVGConverter::open_output_folder()
{
    // The output root of the folders the fields name, as start_convert takes them: the button is
    // on only while they are the last run's. An empty field names no folder of the user's.
    const QString output = folder_from_text(output_edit->text().trimmed());
    const QString text = output.isEmpty() ? folder_from_text(folder_edit->text()) : output;
    if (text.isEmpty())
        return;
    std::error_code error;
    // Absolute, so that a folder typed as "-x" reaches the opener as a path and not as an option.
    fs::path folder = fs::absolute(to_fs_path(text) / "converted", error);
    if (error)
        folder = fs::path(".") / to_fs_path(text) / "converted";
    if (!fs::exists(folder, error))
        return;

    const vopplet::FolderOpener opener = vopplet::folder_opener(vopplet::host_platform());
    QString program = QString::fromStdString(opener.command);
    if (opener.beside_program) {
        const QString beside = QStandardPaths::findExecutable(program, {QCoreApplication::applicationDirPath()});
        if (!beside.isEmpty())
            program = QDir::toNativeSeparators(beside);
    }
    // The folder chooser answers with forward slashes on Windows too; the opener and the box get native ones.
    const QString argument = QDir::toNativeSeparators(to_qstring(folder));

    // Not waited for: a slow opener must not freeze the window.
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(process, &QProcess::finished, this,
            [this, process, program, argument] { on_opener_finished(process, program, argument); });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, program](QProcess::ProcessError error) { on_opener_error(process, error, program); });
    process->start(program, {argument});
}

void SVGConverter::on_opener_error(QProcess* process, QProcess::ProcessError error, const QString& program)
{
    // The other errors come with finished, which reports them.
    if (error != QProcess::FailedToStart)
        return;
    process->deleteLater();
    warn_plain(this, tr("Error"),
               tr("Failed to open folder: ") +
                   QString::fromStdString(vopplet::missing_command_sentence(program.toStdString())));
}

void SVGConverter::on_opener_finished(QProcess* process, const QString& program, const QString& argument)
{
    process->deleteLater();
    const vopplet::ChildEnd end = vopplet::child_end(process->exitStatus() == QProcess::CrashExit,
                                                     process->exitCode(), vopplet::host_platform());
    if (!end.by_signal && end.number == 0)
        return;
    const std::vector<std::string> args{program.toStdString(), argument.toStdString()};
    const std::string sentence = end.by_signal ? vopplet::signal_sentence(args, static_cast<int>(end.number))
                                               : vopplet::exit_status_sentence(args, end.number);
    warn_plain(this, tr("Error"), tr("Failed to open folder: ") + QString::fromStdString(sentence));
}

void SVGConverter::on_output_ready()
{
    // Soon enough that the log keeps up with the eye, seldom enough that the window's thread
    // takes little from the workers. Each take lays out and paints a screenful of new lines, about
    // a millisecond however few lines came: at fifty takes a second this thread was busy for 15 %
    // of a fast run, time the workers lacked on two cores; at twenty, 11 %.
    constexpr qint64 take_interval_ms = 50;
    if (take_scheduled)
        return;
    take_scheduled = true;
    const qint64 since = last_take.isValid() ? last_take.elapsed() : take_interval_ms;
    QTimer::singleShot(std::max<qint64>(0, take_interval_ms - since), this, &SVGConverter::take_output);
}

void SVGConverter::take_output()
{
    take_scheduled = false;
    if (!worker)
        return;
    last_take.start();
    std::vector<ConvertWorker::Output> output = worker->take_output();
    for (ConvertWorker::Output& item : output)
        pending.push_back(std::move(item));
    schedule_drain();
}

void SVGConverter::schedule_drain()
{
    if (!pending.empty() && !log_drain_scheduled) {
        log_drain_scheduled = true;
        QTimer::singleShot(0, this, &SVGConverter::drain_log);
    }
}

void SVGConverter::drain_log()
{
    // Long enough to append hundreds of lines, short enough that input and repaints never wait
    // noticeably for the next turn of the event loop.
    constexpr qint64 slice_ns = 4'000'000;
    static const QString stopped_line = QString::fromUtf8(vopplet::stopped_marker.data(),
                                                          static_cast<qsizetype>(vopplet::stopped_marker.size()));
    log_drain_scheduled = false;
    QElapsedTimer slice;
    slice.start();
    bool progressed = false;
    // Lines go in a few hundred at a time: the text view lays out and scrolls once per append.
    constexpr int lines_per_append = 256;
    QStringList lines;
    const auto append_lines = [&] {
        if (!lines.isEmpty())
            log_text->append_line(lines.join(QLatin1Char('\n')));
        lines.clear();
    };
    while (!pending.empty() && slice.nsecsElapsed() < slice_ns) {
        if (const QString* line = std::get_if<QString>(&pending.front())) {
            if (*line == stopped_line)
                run_stopped = true;
            lines << *line;
            if (lines.size() == lines_per_append)
                append_lines();
        } else {
            // Only the last of a slice is shown: the bar cannot be seen between two of them.
            progress = std::get<Progress>(pending.front());
            progressed = true;
            note_pace();
        }
        pending.pop_front();
    }
    append_lines();
    if (progressed)
        show_progress();
    if (!pending.empty()) {
        log_drain_scheduled = true;
        QTimer::singleShot(0, this, &SVGConverter::drain_log);
    } else if (worker_done) {
        finish_run();
    }
}

void SVGConverter::on_worker_finished()
{
    worker_done = true;
    // What came last is taken now: the worker goes once the log has it all.
    take_output();
    if (pending.empty())
        finish_run();
}

void SVGConverter::finish_run()
{
    worker_done = false;
    set_running(false);
    const QString summary = run_summary_text(run_counts());
    progress_label->setText(summary);
    progress_label->setToolTip(QString());
    log_text->set_save_footer(summary);
    setWindowTitle(tr("SVG Vopplet"));
    // Told to the desktop when nobody is watching: a long run that ended behind other windows.
    notice->finished(summary, progress.with_failures > 0, run_clock.elapsed() >= long_run_ms && !isActiveWindow());
    if (worker) {
        worker->deleteLater();
        worker = nullptr;
    }
    if (close_pending)
        close();
}

void SVGConverter::closeEvent(QCloseEvent* event)
{
    // Waiting here for the run would freeze the window; it closes once the run has ended.
    if (worker) {
        close_pending = true;
        stop_convert();
        event->ignore();
        return;
    }
    close_pending = false;
    save_settings();
    event->accept();
}

void SVGConverter::dragEnterEvent(QDragEnterEvent* event)
{
    if (folder_from_mime(*event->mimeData()).isEmpty() || !accept_without_move(event))
        event->ignore();
}

void SVGConverter::dragMoveEvent(QDragMoveEvent* event)
{
    if (folder_from_mime(*event->mimeData()).isEmpty() || !accept_without_move(event))
        event->ignore();
}

void SVGConverter::dropEvent(QDropEvent* event)
{
    const QString folder = folder_from_mime(*event->mimeData());
    if (folder.isEmpty() || !accept_without_move(event)) {
        event->ignore();
        return;
    }
    folder_edit->setText(folder);
}

bool SVGConverter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == folder_edit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers held =
            key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier);
        const QString text = key->text();
        // Alt with a plain letter or digit is a mnemonic the window lacks, not typing. What Alt
        // composes (macOS's Option key: é, ß) is not plain ASCII and still types.
        if (held == Qt::AltModifier && text.size() == 1 && text.at(0).unicode() < 128 &&
            text.at(0).isLetterOrNumber())
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SVGConverter::restore_settings()
{
    const QSettings settings;
    folder_edit->setText(settings.value(folder_key).toString());
    last_folder = settings.value(last_folder_key).toString();
    for (const auto& [step, box] : fmt)
        box->setChecked(settings.value(format_key(format_name(step)), vopplet::step_spec(step).by_default).toBool());
    if (const int index = scale_combo->findText(QString::number(settings.value(scale_key, 1).toInt())); index >= 0)
        scale_combo->setCurrentIndex(index);
    skip_box->setChecked(settings.value(skip_key, false).toBool());
    recursive_box->setChecked(settings.value(subfolders_key, false).toBool());
    sizes_edit->setText(settings.value(sizes_key).toString());
    output_edit->setText(settings.value(output_key).toString());
    quality_edit->setText(settings.value(quality_key).toString());
    background_edit->setText(settings.value(background_key).toString());
    more_options_button->setChecked(settings.value(more_options_key, false).toBool());
    restoreGeometry(settings.value(geometry_key).toByteArray());
}

void SVGConverter::save_settings() const
{
    QSettings settings;
    settings.setValue(folder_key, folder_edit->text());
    settings.setValue(last_folder_key, last_folder);
    for (const auto& [step, box] : fmt)
        settings.setValue(format_key(format_name(step)), box->isChecked());
    settings.setValue(scale_key, scale_combo->currentText().toInt());
    settings.setValue(skip_key, skip_box->isChecked());
    settings.setValue(subfolders_key, recursive_box->isChecked());
    settings.setValue(sizes_key, sizes_edit->text());
    settings.setValue(output_key, output_edit->text());
    settings.setValue(quality_key, quality_edit->text());
    settings.setValue(background_key, background_edit->text());
    settings.setValue(more_options_key, more_options_button->isChecked());
    settings.setValue(geometry_key, saveGeometry());
}
