// The main window driven through its real widgets on the offscreen platform: the window as built,
// the footer link, "Browse…" with the Qt folder chooser, every refusal of Convert with its box, and
// runs: button states, log order and clearing, flags and scale read from the widgets, queued
// delivery, bad input, closing during a run.
// Left to others: the status lines' grammar, the renderer's output and the listing rules (engine
// tests), the worker on its own (tst_worker.cpp), start-up (tst_startup.cpp) and "Open Output
// Folder".

#include "modalanswerer.h"

#include "convertworker.h"
#include "platform.h"
#include "qtpaths.h"
#include "svgconverter.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QUrl>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Generous ceiling for a run to end under the sanitizers; tests never depend on how fast it is.
constexpr int run_timeout_ms = 300000;

struct Ui {
    explicit Ui(SVGConverter& window)
        : folder_edit(window.findChild<QLineEdit*>(QStringLiteral("folder_edit"))),
          browse_btn(window.findChild<QPushButton*>(QStringLiteral("browse_btn"))),
          png(window.findChild<QCheckBox*>(QStringLiteral("fmt_png"))),
          pdf(window.findChild<QCheckBox*>(QStringLiteral("fmt_pdf"))),
          eps(window.findChild<QCheckBox*>(QStringLiteral("fmt_eps"))),
          ai(window.findChild<QCheckBox*>(QStringLiteral("fmt_ai"))),
          scale_combo(window.findChild<QComboBox*>(QStringLiteral("scale_combo"))),
          convert_btn(window.findChild<QPushButton*>(QStringLiteral("convert_btn"))),
          open_output_btn(window.findChild<QPushButton*>(QStringLiteral("open_output_btn"))),
          log_text(window.findChild<QTextEdit*>(QStringLiteral("log_text"))),
          footer_label(window.findChild<QLabel*>(QStringLiteral("footer_label")))
    {
    }
    bool complete() const
    {
        return folder_edit && browse_btn && png && pdf && eps && ai && scale_combo && convert_btn && open_output_btn &&
               log_text && footer_label;
    }
    QStringList log_lines() const
    {
        const QString text = log_text->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    // What a user does for a run: name the folder, set the boxes and the scale, press Convert.
    void set_formats(bool png_on, bool pdf_on, bool eps_on, bool ai_on) const
    {
        png->setChecked(png_on);
        pdf->setChecked(pdf_on);
        eps->setChecked(eps_on);
        ai->setChecked(ai_on);
    }
    void pick_scale(int factor) const { scale_combo->setCurrentIndex(scale_combo->findText(QString::number(factor))); }
    void convert(const fs::path& folder) const
    {
        folder_edit->setText(to_qstring(folder));
        convert_btn->click();
    }
    bool wait_for_run_end() const
    {
        return QTest::qWaitFor([this] { return convert_btn->isEnabled(); }, run_timeout_ms);
    }

    QLineEdit* folder_edit;
    QPushButton* browse_btn;
    QCheckBox* png;
    QCheckBox* pdf;
    QCheckBox* eps;
    QCheckBox* ai;
    QComboBox* scale_combo;
    QPushButton* convert_btn;
    QPushButton* open_output_btn;
    QTextEdit* log_text;
    QLabel* footer_label;
};

QString sep()
{
    return QString(QLatin1Char(vopplet::path_separator(vopplet::host_platform())));
}

// The lines a good drawing gives with EPS and AI off, whose steps are not part of this build.
QStringList good_file_lines(int i, int n, const QString& name, bool png, bool pdf)
{
    const QString stem = name.chopped(4);
    QStringList lines{QStringLiteral("[%1/%2] %3").arg(i).arg(n).arg(name),
                      QStringLiteral("\u2713 SVG  -> SVG Format") + sep() + name};
    if (png)
        lines << QStringLiteral("\u2713 PNG  -> PNG Format") + sep() + stem + QStringLiteral(".png");
    if (pdf)
        lines << QStringLiteral("\u2713 PDF  -> PDF Format") + sep() + stem + QStringLiteral(".pdf");
    return lines;
}

// top-left corner in window coordinates
QPoint at(const QWidget* widget, const QWidget* window)
{
    return widget->mapTo(window, QPoint(0, 0));
}

bool same_row(const QWidget* a, const QWidget* b, const QWidget* window)
{
    const int a_top = at(a, window).y(), b_top = at(b, window).y();
    return a_top < b_top + b->height() && b_top < a_top + a->height();
}

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void window_as_built();
    void format_boxes_data();
    void format_boxes();
    void footer();
    void browse_data();
    void browse();
    void refusals_data();
    void refusals();
    void enter_in_field_starts_nothing();
    void states_during_and_after_run();
    void log_order_and_clearing();
    void flags_data();
    void flags();
    void scale_data();
    void scale();
    void lines_arrive_queued_on_gui_thread();
    void bad_files_do_not_stop_batch();
    void close_during_run_waits_for_batch();
};

void WindowTest::initTestCase()
{
    // The event loop is not this program's here; a closed window must not end anything.
    QApplication::setQuitOnLastWindowClosed(false);
}

void WindowTest::window_as_built()
{
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());

    QCOMPARE(window.windowTitle(), QStringLiteral("SVG Vopplet"));
    QCOMPARE(ui.browse_btn->text(), QStringLiteral("Browse\u2026"));
    QCOMPARE(ui.convert_btn->text(), QStringLiteral("Convert"));
    QCOMPARE(ui.open_output_btn->text(), QStringLiteral("Open Output Folder"));
    QVERIFY(ui.folder_edit->text().isEmpty());
    QCOMPARE(ui.folder_edit->minimumWidth(), 300);
    QVERIFY(ui.log_text->isReadOnly());
    QVERIFY(ui.log_text->toPlainText().isEmpty());
    QCOMPARE(ui.log_text->maximumHeight(), 300);
    QVERIFY(ui.convert_btn->isEnabled());
    QVERIFY(!ui.open_output_btn->isEnabled());

    QStringList items;
    for (int i = 0; i < ui.scale_combo->count(); ++i)
        items << ui.scale_combo->itemText(i);
    QCOMPARE(items, QString("1 2 3 4 5 6 7 8 9 10").split(' '));
    QVERIFY(!ui.scale_combo->isEditable());
    QCOMPARE(ui.scale_combo->currentText(), QStringLiteral("1"));

    QLabel* folder_label = nullptr;
    QLabel* scale_label = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("SVG folder:"))
            folder_label = label;
        else if (label->text() == QStringLiteral("Scale:"))
            scale_label = label;
    }
    QVERIFY(folder_label);
    QVERIFY(scale_label);
    const QList<QGroupBox*> groups = window.findChildren<QGroupBox*>();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups.first()->title(), QStringLiteral("Export formats"));
    QCOMPARE(ui.png->parentWidget(), groups.first());

    // One column, top to bottom, with the label, field and button of the first row side by side.
    QVERIFY(same_row(folder_label, ui.folder_edit, &window));
    QVERIFY(same_row(ui.browse_btn, ui.folder_edit, &window));
    QVERIFY(at(folder_label, &window).x() < at(ui.folder_edit, &window).x());
    QVERIFY(at(ui.folder_edit, &window).x() < at(ui.browse_btn, &window).x());
    QVERIFY(same_row(scale_label, ui.scale_combo, &window));
    QVERIFY(at(scale_label, &window).x() < at(ui.scale_combo, &window).x());
    const QList<const QWidget*> column{ui.folder_edit, groups.first(), ui.scale_combo, ui.convert_btn,
                                       ui.open_output_btn, ui.log_text, ui.footer_label};
    for (qsizetype i = 1; i < column.size(); ++i)
        QVERIFY2(at(column[i - 1], &window).y() + column[i - 1]->height() <= at(column[i], &window).y(),
                 qPrintable(column[i]->objectName() + QStringLiteral(" is not below the item before it")));
}

void WindowTest::format_boxes_data()
{
    QTest::addColumn<QString>("object_name");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("position");
    QTest::newRow("png") << "fmt_png" << "PNG (transparent)" << 0;
    QTest::newRow("pdf") << "fmt_pdf" << "PDF" << 1;
    QTest::newRow("eps") << "fmt_eps" << "EPS" << 2;
    QTest::newRow("ai") << "fmt_ai" << "AI (.ai alias)" << 3;
}

void WindowTest::format_boxes()
{
    QFETCH(QString, object_name);
    QFETCH(QString, label);
    QFETCH(int, position);
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<QCheckBox*> boxes = window.findChildren<QCheckBox*>();
    QCOMPARE(boxes.size(), 4);
    auto* box = window.findChild<QCheckBox*>(object_name);
    QVERIFY(box);
    QCOMPARE(box->text(), label);
    QVERIFY(box->isChecked());
    int left_of = 0;
    for (QCheckBox* other : boxes) {
        QVERIFY(same_row(other, box, &window));
        if (at(other, &window).x() < at(box, &window).x())
            ++left_of;
    }
    QCOMPARE(left_of, position);
}

void WindowTest::footer()
{
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    QLabel* footer = ui.footer_label;

    QCOMPARE(footer->alignment() & Qt::AlignHorizontal_Mask, Qt::Alignment(Qt::AlignHCenter));
    QCOMPARE(footer->textFormat(), Qt::RichText);
    QVERIFY(footer->openExternalLinks());

    QTextDocument document;
    document.setHtml(footer->text());
    QCOMPARE(document.toPlainText(), QStringLiteral("Powered by " VOPPLET_MAKER_HOST));
    // Every visible character belongs to the one link.
    std::set<QString> hrefs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QVERIFY2(fragment.charFormat().isAnchor(), qPrintable(fragment.text() + " is outside the link"));
            hrefs.insert(fragment.charFormat().anchorHref());
        }
    }
    QCOMPARE(hrefs, std::set<QString>{QStringLiteral(VOPPLET_MAKER_URL)});

    // A click hands the address to the desktop; catch it before it reaches a browser.
    const QUrl address(QStringLiteral(VOPPLET_MAKER_URL));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(address.scheme(), &catcher, "open");
    QTest::mouseClick(footer, Qt::LeftButton, {}, footer->rect().center());
    QDesktopServices::unsetUrlHandler(address.scheme());
    QCOMPARE(catcher.opened, QList<QUrl>{address});
}

void WindowTest::browse_data()
{
    QTest::addColumn<bool>("pick");
    QTest::newRow("cancel") << false;
    QTest::newRow("pick") << true;
}

void WindowTest::browse()
{
    QFETCH(bool, pick);
    TempDir dir;
    const fs::path chosen = dir / "drawings";
    fs::create_directory(chosen);

    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    const QString earlier = QStringLiteral("typed earlier");
    ui.folder_edit->setText(earlier);

    QString caption;
    QWidget* parent = nullptr;
    bool folders_only = false;
    const ModalAnswerer answerer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        caption = dialog->windowTitle();
        parent = dialog->parentWidget();
        folders_only = dialog->fileMode() == QFileDialog::Directory && dialog->testOption(QFileDialog::ShowDirsOnly);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        auto* name_edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QPushButton* choose = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        QPushButton* cancel = buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr;
        if (!name_edit || !choose || !cancel) {
            dialog->reject();  // leaves the field alone, so the "pick" row fails
            return;
        }
        if (pick) {
            // Set, not typed: key by key, the chooser's completer rewrites the path as it goes.
            name_edit->setText(to_qstring(chosen));
            choose->click();
        } else {
            cancel->click();
        }
    });
    ui.browse_btn->click();

    QCOMPARE(answerer.others(), 1);
    QVERIFY(answerer.boxes().isEmpty());
    QCOMPARE(caption, QStringLiteral("Pilih folder berisi SVG"));
    QCOMPARE(parent, &window);
    QVERIFY(folders_only);
    QCOMPARE(ui.folder_edit->text(), pick ? to_qstring(chosen) : earlier);
}

void WindowTest::refusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("after_run");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("texts");  // the text must be one of these; %1: the output root
    QTest::addColumn<QMessageBox::Icon>("icon");

    const QString bad = QStringLiteral("Folder salah");
    const QStringList valid{QStringLiteral("Pilih folder yang valid!")};
    const QString none = QStringLiteral("Tidak ada SVG");
    const QStringList no_svg{QStringLiteral("Folder tidak berisi file .svg")};
    const auto warning = QMessageBox::Warning;
    const auto information = QMessageBox::Information;
    QTest::newRow("empty field") << "empty field" << false << bad << valid << warning;
    QTest::newRow("missing folder") << "missing folder" << false << bad << valid << warning;
    QTest::newRow("a file") << "a file" << false << bad << valid << warning;
    QTest::newRow("missing folder after a run") << "missing folder" << true << bad << valid << warning;
    QTest::newRow("no svg") << "no svg" << false << none << no_svg << information;
    QTest::newRow("svgs in subfolders") << "svgs in subfolders" << false << none << no_svg << information;
    QTest::newRow("svgs in subfolders after a run") << "svgs in subfolders" << true << none << no_svg << information;
    QTest::newRow("unreadable") << "unreadable" << false << none << no_svg << information;
    // The system's own words; which of the two depends on how the C++ library reports a file in the way.
    QTest::newRow("output root is a file")
        << "output root is a file" << false << bad
        << QStringList{"[Errno 20] Not a directory: '%1'", "[Errno 17] File exists: '%1'"} << warning;
}

void WindowTest::refusals()
{
    QFETCH(QString, setup);
    QFETCH(bool, after_run);
    QFETCH(QString, title);
    QFETCH(QStringList, texts);
    QFETCH(QMessageBox::Icon, icon);

    TempDir dir;
    const fs::path folder = dir / "input";
    QString field = to_qstring(folder);
    if (setup == "empty field") {
        field.clear();
    } else if (setup == "missing folder") {
        // nothing made at that path
    } else if (setup == "a file") {
        write_file(folder, testsupport::red_square_svg());
    } else {
        fs::create_directory(folder);
        write_file(folder / "notes.txt", "not a drawing");
        write_file(folder / "a.svgz", "");
        if (setup == "svgs in subfolders") {
            fs::create_directories(folder / "sub" / "deeper");
            write_file(folder / "sub" / "a.svg", testsupport::red_square_svg());
            write_file(folder / "sub" / "deeper" / "b.svg", testsupport::red_square_svg());
        } else if (setup == "unreadable") {
            write_file(folder / "a.svg", testsupport::red_square_svg());
            fs::permissions(folder, fs::perms::none);
            std::error_code error;
            fs::directory_iterator probe(folder, error);
            if (!error)
                QSKIP("this user reads folders without read permission (root); the ctest entry "
                      "tst_window_unprivileged runs this row as nobody");
        } else if (setup == "output root is a file") {
            write_file(folder / "a.svg", testsupport::red_square_svg());
            write_file(folder / "converted", "in the way");
        }
    }
    const fs::path root = folder / "converted";
    std::error_code error;
    const bool root_existed = fs::exists(root, error);

    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());

    QStringList log_before;
    if (after_run) {
        const fs::path earlier = dir / "earlier";
        fs::create_directory(earlier);
        write_file(earlier / "a.svg", testsupport::red_square_svg());
        ui.convert(earlier);
        QVERIFY(ui.wait_for_run_end());
        log_before = ui.log_lines();
        QCOMPARE(log_before.last(), QStringLiteral("=== Selesai ==="));
        QTRY_VERIFY(!window.findChild<ConvertWorker*>());
    }

    ui.folder_edit->setText(field);
    {
        const ModalAnswerer answerer;
        ui.convert_btn->click();
        QCOMPARE(answerer.unexpected(), 0);
        QCOMPARE(answerer.boxes().size(), 1);
        const SeenBox& box = answerer.boxes().first();
        QCOMPARE(box.title, title);
        for (QString& text : texts)
            text.replace(QStringLiteral("%1"), to_qstring(root));
        QVERIFY2(texts.contains(box.text), qPrintable(box.text));
        QCOMPARE(box.icon, icon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.parent.data(), &window);
    }

    // Nothing changed: no run, no output root, the same buttons and log.
    QVERIFY(!window.findChild<ConvertWorker*>());
    QVERIFY(ui.convert_btn->isEnabled());
    QCOMPARE(ui.open_output_btn->isEnabled(), after_run);
    QCOMPARE(ui.log_lines(), log_before);
    QCOMPARE(ui.folder_edit->text(), field);
    if (root_existed)
        QVERIFY(fs::is_regular_file(root, error));
    else
        QVERIFY(!fs::exists(root, error));
}

void WindowTest::enter_in_field_starts_nothing()
{
    TempDir dir;
    write_file(dir / "a.svg", testsupport::red_square_svg());
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.folder_edit->setText(to_qstring(dir.path()));
    const ModalAnswerer answerer;
    QTest::keyClick(ui.folder_edit, Qt::Key_Return);
    QTest::keyClick(ui.folder_edit, Qt::Key_Enter);
    QCoreApplication::processEvents();
    QVERIFY(answerer.boxes().isEmpty());
    QVERIFY(!window.findChild<ConvertWorker*>());
    QVERIFY(!fs::exists(dir / "converted"));
}

void WindowTest::states_during_and_after_run()
{
    TempDir dir;
    for (int i = 0; i < 3; ++i)
        write_file(dir / ("d" + std::to_string(i) + ".svg"), testsupport::red_square_svg(32, 32));
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());

    ui.convert(dir.path());
    QVERIFY(window.findChild<ConvertWorker*>());
    QVERIFY(!ui.convert_btn->isEnabled());
    QVERIFY(!ui.open_output_btn->isEnabled());
    // Only the two buttons wait for the run.
    for (QWidget* widget : std::initializer_list<QWidget*>{ui.folder_edit, ui.browse_btn, ui.png, ui.pdf, ui.eps,
                                                           ui.ai, ui.scale_combo, ui.log_text})
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));

    QVERIFY(ui.wait_for_run_end());
    QVERIFY(ui.open_output_btn->isEnabled());
    QCOMPARE(ui.log_lines().last(), QStringLiteral("=== Selesai ==="));
    // The window lets the worker go once it has finished.
    QTRY_VERIFY(!window.findChild<ConvertWorker*>());
}

void WindowTest::log_order_and_clearing()
{
    TempDir dir;
    QStringList names;
    for (int i = 0; i < 10; ++i) {
        // f0..f9: in character-code order, so the tenth file is the one counted [10/10]
        const std::string name = "f" + std::to_string(i) + ".svg";
        write_file(dir / name, testsupport::red_square_svg());
        names << QString::fromStdString(name);
    }
    QStringList expected;
    for (int i = 0; i < 10; ++i)
        expected << good_file_lines(i + 1, 10, names[i], true, true);
    expected << QStringLiteral("=== Selesai ===");

    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(true, true, false, false);

    ui.convert(dir.path());
    QVERIFY(ui.wait_for_run_end());
    QCOMPARE(ui.log_lines(), expected);

    // The second run over the same folder starts from an empty log, and the first run's format
    // folders are not taken as input.
    QVERIFY(ui.open_output_btn->isEnabled());
    ui.convert_btn->click();
    QVERIFY(!ui.convert_btn->isEnabled());
    QVERIFY(!ui.open_output_btn->isEnabled());
    QVERIFY(ui.log_lines().isEmpty());
    QVERIFY(ui.wait_for_run_end());
    QCOMPARE(ui.log_lines(), expected);
}

void WindowTest::flags_data()
{
    QTest::addColumn<bool>("png");
    QTest::addColumn<bool>("pdf");
    QTest::addColumn<QStringList>("folders");
    QTest::newRow("none") << false << false << QStringList{"SVG Format"};
    QTest::newRow("png") << true << false << QStringList{"PNG Format", "SVG Format"};
    QTest::newRow("pdf") << false << true << QStringList{"PDF Format", "SVG Format"};
    QTest::newRow("png and pdf") << true << true << QStringList{"PDF Format", "PNG Format", "SVG Format"};
}

void WindowTest::flags()
{
    QFETCH(bool, png);
    QFETCH(bool, pdf);
    QFETCH(QStringList, folders);
    TempDir dir;
    write_file(dir / "logo.svg", testsupport::red_square_svg());
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(png, pdf, false, false);

    ui.convert(dir.path());
    QVERIFY(ui.wait_for_run_end());
    QCOMPARE(ui.log_lines(),
             good_file_lines(1, 1, QStringLiteral("logo.svg"), png, pdf) << QStringLiteral("=== Selesai ==="));
    QStringList made;
    for (const std::string& name : testsupport::entry_names(dir / "converted"))
        made << QString::fromStdString(name);
    QCOMPARE(made, folders);
}

void WindowTest::scale_data()
{
    QTest::addColumn<int>("factor");
    QTest::newRow("1") << 1;
    QTest::newRow("3") << 3;
    QTest::newRow("10, the last item") << 10;
}

void WindowTest::scale()
{
    QFETCH(int, factor);
    TempDir dir;
    write_file(dir / "logo.svg", testsupport::red_square_svg(6, 4));
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(true, false, false, false);
    ui.pick_scale(factor);
    QCOMPARE(ui.scale_combo->currentText(), QString::number(factor));

    ui.convert(dir.path());
    QVERIFY(ui.wait_for_run_end());
    const testsupport::Image png = testsupport::read_png(dir / "converted" / "PNG Format" / "logo.png");
    QCOMPARE(png.width, 6 * factor);
    QCOMPARE(png.height, 4 * factor);
}

void WindowTest::lines_arrive_queued_on_gui_thread()
{
    TempDir dir;
    for (int i = 0; i < 3; ++i)
        write_file(dir / ("d" + std::to_string(i) + ".svg"), testsupport::red_square_svg());
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(true, false, false, false);

    int changes = 0;
    int changes_off_gui_thread = 0;
    connect(ui.log_text->document(), &QTextDocument::contentsChange, this, [&] {
        ++changes;
        if (QThread::currentThread() != ui.log_text->thread())
            ++changes_off_gui_thread;
    }, Qt::DirectConnection);

    ui.convert(dir.path());
    auto* worker = window.findChild<ConvertWorker*>();
    QVERIFY(worker);
    // Let the whole batch end while the GUI thread takes no events: a line that reached the log by
    // now would have been written from the worker's thread.
    QVERIFY(worker->wait(QDeadlineTimer(run_timeout_ms)));
    QVERIFY(ui.log_lines().isEmpty());
    QVERIFY(!ui.convert_btn->isEnabled());

    QVERIFY(ui.wait_for_run_end());
    QCOMPARE(ui.log_lines().size(), 3 * 3 + 1);
    QVERIFY(changes > 0);
    QCOMPARE(changes_off_gui_thread, 0);
}

void WindowTest::bad_files_do_not_stop_batch()
{
    TempDir dir;
    write_file(dir / "empty.svg", "");
    write_file(dir / "good.svg", testsupport::red_square_svg());
    write_file(dir / "notxml.svg", "this is not XML at all");
    fs::create_directory(dir / "x.svg");

    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(true, true, false, false);

    const auto check_log = [&] {
        const QStringList lines = ui.log_lines();
        QCOMPARE(lines.size(), 4 * 4 + 1);
        QCOMPARE(lines.last(), QStringLiteral("=== Selesai ==="));
        QCOMPARE(lines.mid(4, 4), good_file_lines(2, 4, QStringLiteral("good.svg"), true, true));
        const QStringList bad{QStringLiteral("empty.svg"), QStringLiteral("notxml.svg"), QStringLiteral("x.svg")};
        const int at_line[] = {0, 8, 12};
        for (int b = 0; b < 3; ++b) {
            const QStringList group = lines.mid(at_line[b], 4);
            QCOMPARE(group[0], QStringLiteral("[%1/4] %2").arg(at_line[b] / 4 + 1).arg(bad[b]));
            if (bad[b] == QStringLiteral("x.svg"))
                QVERIFY2(group[1].startsWith(QStringLiteral("\u2717 SVG  : [Errno ")), qPrintable(group[1]));
            else
                QCOMPARE(group[1], QStringLiteral("\u2713 SVG  -> SVG Format") + sep() + bad[b]);
            for (const QString& prefix : {QStringLiteral("\u2717 PNG  : "), QStringLiteral("\u2717 PDF  : ")}) {
                const QString& line = group[prefix.contains("PNG") ? 2 : 3];
                QVERIFY2(line.startsWith(prefix) && line.size() > prefix.size(), qPrintable(line));
            }
        }
    };

    ui.convert(dir.path());
    QVERIFY(ui.wait_for_run_end());
    check_log();
    if (QTest::currentTestFailed())
        return;

    // Still usable: the same batch again, then a clean one.
    ui.convert_btn->click();
    QVERIFY(ui.wait_for_run_end());
    check_log();
    if (QTest::currentTestFailed())
        return;

    TempDir clean;
    write_file(clean / "ok.svg", testsupport::red_square_svg());
    ui.convert(clean.path());
    QVERIFY(ui.wait_for_run_end());
    QCOMPARE(ui.log_lines(),
             good_file_lines(1, 1, QStringLiteral("ok.svg"), true, true) << QStringLiteral("=== Selesai ==="));
    QVERIFY(ui.open_output_btn->isEnabled());
}

void WindowTest::close_during_run_waits_for_batch()
{
    TempDir dir;
    constexpr int files = 30;
    for (int i = 0; i < files; ++i)
        write_file(dir / ("d" + std::to_string(i) + ".svg"), testsupport::red_square_svg(64, 64));
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(true, true, false, false);
    ui.pick_scale(10);

    ui.convert(dir.path());
    auto* worker = window.findChild<ConvertWorker*>();
    QVERIFY(worker);
    QVERIFY2(worker->isRunning(), "the batch ended before the close; it is too small to show the wait");

    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
    QVERIFY(worker->isFinished());
    const fs::path root = dir / "converted";
    for (int i = 0; i < files; ++i) {
        const std::string stem = "d" + std::to_string(i);
        QVERIFY(fs::is_regular_file(root / "SVG Format" / (stem + ".svg")));
        QVERIFY(fs::is_regular_file(root / "PNG Format" / (stem + ".png")));
        QVERIFY(fs::is_regular_file(root / "PDF Format" / (stem + ".pdf")));
    }
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
