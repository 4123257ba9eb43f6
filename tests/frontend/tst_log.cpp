// SPDX-License-Identifier: MIT
// The window's log through its real widgets: names with markup in them and runs of spaces shown
// as the plain text they are, a fixed-pitch font under which the padded tags line up, failure
// lines in a colour that reads on light and dark backgrounds alike, and the context menu's Copy,
// Select All and "Save log…".
// Left to others: which lines a run gives (engine tests) and when they arrive (tst_window.cpp).

#include "modalanswerer.h"
#include "windowui.h"

#include "logview.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QMap>
#include <QMenu>
#include <QRegularExpression>
#include <QPalette>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// WCAG's contrast ratio of two colours, 1 to 21.
double contrast(const QColor& a, const QColor& b)
{
    // The piecewise curve undoes sRGB's gamma channel by channel. The three weights add up to 1,
    // so white has luminance 1 and black 0.
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the larger luminance on top makes the order of the arguments irrelevant. White
    // against black gives (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What the timer in use_context_menu saw. `shown` stays false when no menu came up before the
// event was dealt with, so callers check it first.
struct MenuSeen {
    bool shown = false;
    QStringList names;  // the object names of its actions, separators left out
};

// Right-clicks the middle of the log and, once its menu is up, picks the action `pick` returns
// from it as a user does (highlight, Return), or closes the menu when it returns none.
MenuSeen use_context_menu(QPlainTextEdit* log, const std::function<QAction*(QMenu*)>& pick)
{
    MenuSeen seen;
    QTimer timer;
    timer.setInterval(5);
    // The menu is met from inside its own event loop, while sendEvent below has yet to return. The
    // captures are by reference, which holds because the timer is a local and dies with them.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        // Stopped before anything is picked: the chosen action may open a dialog with a further
        // event loop, and a timer still running there would go on polling and could record a
        // second menu.
        timer.stop();
        seen.shown = true;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                seen.names << action->objectName();
        if (QAction* chosen = pick(menu)) {
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            // Without this the menu would keep its loop running and sendEvent would not come back.
            menu->close();
        }
    });
    timer.start();
    // A QPlainTextEdit is a scroll area, so its mouse and context-menu events arrive at the
    // viewport, and the point is in the viewport's coordinates. The global position goes along for
    // placing the menu on the screen.
    QWidget* viewport = log->viewport();
    const QPoint point = viewport->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, viewport->mapToGlobal(point));
    QApplication::sendEvent(viewport, &event);
    return seen;
}

// The first action with this object name, or nullptr. Returned from a `pick`, nullptr makes
// use_context_menu close the menu, so a missing action shows up in the caller's later checks and
// not as a hang.
QAction* named(QMenu* menu, const QString& name)
{
    for (QAction* action : menu->actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

}  // namespace

// Qt Test runs init and cleanup around each test function, and around each row of one with a _data
// slot, so every row starts with fresh settings, an empty folder and a new window. Nothing carries
// over from one row to the next.
class LogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void names_shown_literally_data();
    void names_shown_literally();
    void tags_line_up();
    void failure_lines_coloured_data();
    void failure_lines_coloured();
    void menu_copies_and_selects_all();
    void menu_saves_log_data();
    void menu_saves_log();
    void line_kinds_coloured_data();
    void line_kinds_coloured();
    void failures_only_and_f8();
    void notes_counted();

private:
    // A run over a good and a broken drawing with PNG on, in a window of this test's.
    void run_mixed_batch();

    // Declared in the order init fills them, so that destruction, like cleanup, runs from the last
    // to the first.
    std::unique_ptr<ScratchSettings> settings;
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<SVGConverter> window;
    std::unique_ptr<WindowUi> ui;
};

void LogTest::initTestCase()
{
    // Each test's window goes away in cleanup. With Qt's default, the last window closing may ask
    // the application to quit, which would cut short the event loops later tests wait in.
    QApplication::setQuitOnLastWindowClosed(false);
}

void LogTest::init()
{
    // The scratch settings come before the window, so that the window is not constructed without
    // them.
    settings = std::make_unique<ScratchSettings>();
    dir = std::make_unique<TempDir>();
    window = std::make_unique<SVGConverter>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ui = std::make_unique<WindowUi>(*window);
    QVERIFY(ui->complete());
}

void LogTest::cleanup()
{
    // `ui` was built on the window and has to go before it. Resetting an empty pointer does
    // nothing, so this also copes with an init that stopped early at a QVERIFY.
    ui.reset();
    window.reset();
    dir.reset();
    settings.reset();
}

// A failed QVERIFY or QCOMPARE in here returns from this helper only, not from the test that
// called it. Callers therefore have to look at QTest::currentTestFailed() afterwards and return
// themselves.
void LogTest::run_mixed_batch()
{
    write_file(*dir / "broken.svg", "<svg");
    write_file(*dir / "good.svg", testsupport::red_square_svg());
    ui->set_formats(true, false, false, false);
    ui->convert(dir->path());
    QVERIFY(ui->wait_for_run_end());
    // Three lines for each drawing (its file line, the SVG copy and the PNG) and the closing line,
    // 7 in all.
    QCOMPARE(ui->log_lines().size(), 3 + 3 + 1);
}

void LogTest::names_shown_literally_data()
{
    QTest::addColumn<QString>("name");
    // Taken for HTML, this name would turn into <b>.svg, so the comparison catches a log that
    // decodes entities as well as one that obeys tags.
    QTest::newRow("escaped markup") << "&lt;b&gt;.svg";
    QTest::newRow("an entity") << "fish &amp; chips.svg";
    // HTML folds a run of spaces into one and drops leading ones, which this row and the next
    // would show.
    QTest::newRow("runs of spaces") << "two  spaces   three.svg";
    QTest::newRow("leading spaces") << "  lead.svg";
    if (vopplet::host_platform() != vopplet::Platform::Windows) {  // names Windows refuses
        QTest::newRow("a bold tag") << "<b>bold.svg";
        QTest::newRow("an image tag") << "<img src=x>.svg";
        QTest::newRow("table and line-break tags") << "<table><tr><td>x<br>y.svg";
    }
}

void LogTest::names_shown_literally()
{
    QFETCH(QString, name);
    write_file(dir->path() / to_fs_path(name), testsupport::red_square_svg());
    ui->set_formats(false, false, false, false);
    ui->convert(dir->path());
    QVERIFY(ui->wait_for_run_end());
    QCOMPARE(ui->log_lines(), good_file_lines(1, 1, name, false, false) << QStringLiteral("=== Selesai ==="));
    // Nothing became an object (an image) or formatting in the document.
    QVERIFY(!ui->log_text->toPlainText().contains(QChar::ObjectReplacementCharacter));
    // Text that had been parsed as markup leaves its trace in the fragments' character formats.
    // hasProperty asks whether a weight was set at all, so even an explicit normal weight counts
    // as formatting.
    for (QTextBlock block = ui->log_text->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().isImageFormat() &&
                    !it.fragment().charFormat().hasProperty(QTextFormat::FontWeight) &&
                    !it.fragment().charFormat().isAnchor());
}

void LogTest::tags_line_up()
{
    // A QFont holds only what was asked for; QFontInfo tells which font the system matched to it,
    // and that one has to be fixed-pitch.
    const QFont font = ui->log_text->font();
    QVERIFY2(QFontInfo(font).fixedPitch(), qPrintable(QFontInfo(font).family()));
    const QFontMetricsF metrics(font);
    // Up to where the arrow or colon starts: the same width for every tag and either mark.
    const QStringList starts{QStringLiteral("\u2713 SVG  "), QStringLiteral("\u2713 PNG  "),
                             QStringLiteral("\u2713 PDF  "), QStringLiteral("\u2713 EPS  "),
                             QStringLiteral("\u2713 AI   "), QStringLiteral("\u2717 PNG  "),
                             QStringLiteral("\u2717 AI   ")};
    // Each start is seven characters long: "AI" is padded with three spaces where "SVG" has two.
    // The widths are still measured, because a mark missing from the font is drawn from a fallback
    // font, whose width may differ.
    for (const QString& start : starts)
        QCOMPARE(metrics.horizontalAdvance(start), metrics.horizontalAdvance(starts.first()));
}

void LogTest::failure_lines_coloured_data()
{
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<bool>("after_run");  // the palette changes once the lines are in
    QTest::newRow("light") << QColor(Qt::white) << QColor(Qt::black) << false;
    QTest::newRow("dark") << QColor(0x1e, 0x1e, 0x1e) << QColor(0xe0, 0xe0, 0xe0) << false;
    QTest::newRow("dark, switched to after the run") << QColor(0x1e, 0x1e, 0x1e) << QColor(0xe0, 0xe0, 0xe0) << true;
    QTest::newRow("near black") << QColor(Qt::black) << QColor(Qt::white) << true;
}

void LogTest::failure_lines_coloured()
{
    QFETCH(QColor, base);
    QFETCH(QColor, text);
    QFETCH(bool, after_run);
    QPalette palette = ui->log_text->palette();
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Text, text);
    // Set before the run, the palette is there when the lines arrive. Set after it, lines already
    // in the log must take on new colours, which a colour fixed at appending would fail.
    if (!after_run)
        ui->log_text->setPalette(palette);
    run_mixed_batch();
    if (QTest::currentTestFailed())
        return;
    if (after_run)
        ui->log_text->setPalette(palette);

    int failures = 0;
    for (QTextBlock block = ui->log_text->document()->begin(); block.isValid(); block = block.next()) {
        // These formats lie over the block's layout, as a QSyntaxHighlighter sets them, and are
        // not part of the document's own character formats. Looking at the fragments instead would
        // miss them.
        const QList<QTextLayout::FormatRange> formats = block.layout()->formats();
        if (!block.text().startsWith(QChar(0x2717))) {
            QVERIFY2(formats.isEmpty(), qPrintable(block.text()));
            continue;
        }
        ++failures;
        QCOMPARE(formats.size(), 1);
        QCOMPARE(formats.first().start, 0);
        // A block's length counts the paragraph separator at its end, so the text itself is one
        // shorter. The colour has to cover the whole line.
        QCOMPARE(formats.first().length, block.length() - 1);
        const QColor colour = formats.first().format.foreground().color();
        // 4.5 is WCAG's minimum for normal-sized text at level AA.
        QVERIFY2(contrast(colour, base) >= 4.5, qPrintable(colour.name() + " on " + base.name()));
        // Good contrast alone would also hold for a line left in the ordinary text colour.
        QVERIFY(colour != text);
    }
    QCOMPARE(failures, 1);  // broken.svg's PNG; its SVG copy works, and good.svg has none
}

void LogTest::menu_copies_and_selects_all()
{
    run_mixed_batch();
    if (QTest::currentTestFailed())
        return;
    // Emptied first, so that text left on the clipboard from before cannot pass the last
    // comparison.
    QApplication::clipboard()->clear();

    const MenuSeen first = use_context_menu(ui->log_text, [](QMenu* menu) {
        return named(menu, QStringLiteral("select-all"));
    });
    QVERIFY(first.shown);
    QVERIFY2(first.names.contains(QStringLiteral("edit-copy")), qPrintable(first.names.join(' ')));
    QVERIFY2(first.names.contains(QStringLiteral("save_log_action")), qPrintable(first.names.join(' ')));
    // Only the sizes are compared: selectedText() puts U+2029 between lines where toPlainText()
    // puts a newline. Both are one character, so equal sizes mean that everything is selected.
    QCOMPARE(ui->log_text->textCursor().selectedText().size(), ui->log_text->toPlainText().size());

    // This relies on the selection the first menu left behind, since Copy needs one to be enabled.
    // If it is disabled the menu is just closed, and the clipboard check below fails.
    const MenuSeen second = use_context_menu(ui->log_text, [](QMenu* menu) {
        QAction* copy = named(menu, QStringLiteral("edit-copy"));
        return copy && copy->isEnabled() ? copy : nullptr;
    });
    QVERIFY(second.shown);
    QCOMPARE(QApplication::clipboard()->text(), ui->log_text->toPlainText());
}

void LogTest::menu_saves_log_data()
{
    QTest::addColumn<bool>("pick");
    QTest::newRow("saved") << true;
    QTest::newRow("chooser cancelled") << false;
}

void LogTest::menu_saves_log()
{
    QFETCH(bool, pick);
    run_mixed_batch();
    if (QTest::currentTestFailed())
        return;
    const fs::path target = *dir / "saved log.txt";

    QString started_in;
    bool saving = false;
    // Set up before the menu is used, because the dialog may run its loop before use_context_menu
    // returns. It is declared after the variables its handler writes to, so it is destroyed before
    // them.
    const ModalAnswerer answerer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        auto* buttons = dialog ? dialog->findChild<QDialogButtonBox*>() : nullptr;
        // The name field and the button box exist as child widgets only in Qt's own file dialog,
        // not in a native one. If either is missing the dialog is closed and `saving` stays false,
        // which fails the test without hanging it.
        auto* name_edit = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        QPushButton* save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
        if (!save || !name_edit) {
            modal->close();
            return;
        }
        // Read before the dialog is accepted or rejected, while it is certain to be still there.
        started_in = dialog->directory().absolutePath();
        saving = dialog->acceptMode() == QFileDialog::AcceptSave;
        if (pick) {
            name_edit->setText(to_qstring(target));
            save->click();
        } else {
            dialog->reject();
        }
    });
    const MenuSeen seen =
        use_context_menu(ui->log_text, [](QMenu* menu) { return named(menu, QStringLiteral("save_log_action")); });
    QVERIFY(seen.shown);
    // Goes on running the event loop until the count is right, so it also covers a dialog that
    // opens only after the menu has closed.
    QTRY_COMPARE(answerer.others(), 1);
    QVERIFY(answerer.boxes().isEmpty());
    QVERIFY(saving);
    // It offers the run's output root first.
    QCOMPARE(QFileInfo(started_in).canonicalFilePath(), QFileInfo(to_qstring(*dir / "converted")).canonicalFilePath());
    if (!pick) {
        QVERIFY(!fs::exists(target));
        return;
    }
    QString saved = QString::fromStdString(testsupport::read_file(target));
    // The file is read as it stands on disk; with the line ends made alike, the splits below work
    // for either kind.
    saved.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A header naming the run, a blank line, the log, a blank line and the summary.
    const QStringList parts = saved.split(QStringLiteral("\n\n"));
    // Exactly three parts also means that neither the header nor the log has a blank line of its
    // own.
    QCOMPARE(parts.size(), 3);
    const QStringList header = parts[0].split(QLatin1Char('\n'));
    QVERIFY2(header[0].startsWith(QStringLiteral("SVG Vopplet %1 log of ").arg(QStringLiteral(VOPPLET_VERSION))),
             qPrintable(header[0]));
    // An ISO date and time has a T in the middle and no space, so the last word of the line is the
    // whole stamp.
    const QDateTime when = QDateTime::fromString(header[0].section(QLatin1Char(' '), -1), Qt::ISODate);
    QVERIFY2(when.isValid() && std::abs(when.secsTo(QDateTime::currentDateTime())) < 3600, qPrintable(header[0]));
    const QString folder = QDir::toNativeSeparators(QFileInfo(to_qstring(dir->path())).absoluteFilePath());
    QVERIFY(header.contains(QStringLiteral("Folder: ") + folder));
    QVERIFY(header.contains(QStringLiteral("Output folder: ") + QDir::toNativeSeparators(to_qstring(*dir / "converted"))));
    QVERIFY(header.contains(QStringLiteral("Formats: PNG")));
    QVERIFY(header.contains(QStringLiteral("Sizes: 1x")));
    QVERIFY(header.contains(QStringLiteral("Quality: 92; background: Transparent")));
    QCOMPARE(parts[1], ui->shown_lines().join(QLatin1Char('\n')));
    QCOMPARE(parts[2], ui->progress_label->text() + QLatin1Char('\n'));
}

void LogTest::line_kinds_coloured_data()
{
    QTest::addColumn<QColor>("base");
    QTest::newRow("light") << QColor(Qt::white);
    QTest::newRow("dark") << QColor(0x1e, 0x1e, 0x1e);
}

// Each kind of line in a colour of its own, readable on the background; the rest as plain text.
// The lines are the log's own forms, fed to a log view of their own.
void LogTest::line_kinds_coloured()
{
    QFETCH(QColor, base);
    struct Line {
        const char* kind;  // "": no colour
        QString text;
    };
    // The plain rows are near misses for a note: "logo (1).png" has its brackets inside the file
    // name, and "(up to date)" ends a line that does not begin with the tick. "a (1).png (drawn by
    // ...)" has both kinds of bracket and is a note.
    const QList<Line> lines{
        {"failure", QStringLiteral("\u2717 PNG  : the renderer stopped unexpectedly (signal SIGSEGV)")},
        {"failure", QStringLiteral("\u2717 folder not read, so its drawings are left out: x")},
        {"note", QStringLiteral("\u2713 PDF  -> PDF Format/a.pdf (effects at 72 ppi: not enough memory for 300)")},
        {"note", QStringLiteral("\u2713 PNG  -> PNG Format/a.png (text on a path not drawn: install Inkscape)")},
        {"note", QStringLiteral("\u2713 PNG  -> PNG Format/a (1).png (drawn by Inkscape: text on a path)")},
        {"stopped", QStringLiteral("- stopped before this file was finished")},
        {"", QStringLiteral("\u2713 PNG  -> PNG Format/logo (1).png")},
        {"", QStringLiteral("\u2713 SVG  -> SVG Format/a (draft).svg")},
        {"", QStringLiteral("= PNG  -> PNG Format/a.png (up to date)")},
        {"", QStringLiteral("[1/2] a (b).svg")},
        {"", QStringLiteral("=== Selesai ===")},
    };
    LogView log;
    QPalette palette = log.palette();
    palette.setColor(QPalette::Base, base);
    log.setPalette(palette);
    for (const Line& line : lines)
        log.append_line(line.text);
    QMap<QString, QColor> colours;
    // Blocks and lines are walked in step, so append_line has to give one block per line, with no
    // empty block ahead of the first.
    QTextBlock block = log.document()->begin();
    for (const Line& line : lines) {
        QCOMPARE(block.text(), line.text);
        const QList<QTextLayout::FormatRange> formats = block.layout()->formats();
        if (QString::fromLatin1(line.kind).isEmpty()) {
            QVERIFY2(formats.isEmpty(), qPrintable(line.text));
        } else {
            QCOMPARE(formats.size(), 1);
            QCOMPARE(formats.first().length, block.length() - 1);
            const QColor colour = formats.first().format.foreground().color();
            QVERIFY2(contrast(colour, base) >= 4.5, qPrintable(colour.name() + " on " + base.name()));
            const QString kind = QString::fromLatin1(line.kind);
            // The first line of a kind records its colour, and later ones of that kind must match
            // it.
            if (colours.contains(kind))
                QCOMPARE(colour, colours[kind]);
            colours[kind] = colour;
        }
        block = block.next();
    }
    // Also makes the indices 0 to 2 below valid.
    QCOMPARE(colours.size(), 3);
    const QList<QColor> distinct = colours.values();
    QVERIFY(distinct[0] != distinct[1] && distinct[1] != distinct[2] && distinct[0] != distinct[2]);
}

// Show failures only keeps the failures and each one's file line; F8 and Shift+F8 go from one
// failure to the next and back, round the end; the summary names the first failed file.
void LogTest::failures_only_and_f8()
{
    // Good and broken drawings alternate by name, so the failures are files 2 and 4 and there are
    // lines to hide before and between them.
    write_file(*dir / "a-good.svg", testsupport::red_square_svg());
    write_file(*dir / "b-broken.svg", "<svg");
    write_file(*dir / "c-good.svg", testsupport::red_square_svg());
    write_file(*dir / "d-broken.svg", "<svg");
    ui->set_formats(true, false, false, false);
    ui->convert(dir->path());
    QVERIFY(ui->wait_for_run_end());
    QCOMPARE(ui->progress_label->text(), QStringLiteral("4 files: 2 done, 2 with failures: b-broken.svg, \u2026"));
    // Taken before the filter is on; it gives the failures' positions below and is what must come
    // back at the end.
    const QStringList all = ui->shown_lines();

    auto* only = window->findChild<QCheckBox*>(QStringLiteral("failures_only_box"));
    QVERIFY(only);
    // Filtered lines stay in the document as invisible blocks, so block numbers do not shift while
    // the filter is on and can be compared with positions in `all`.
    const auto visible = [this] {
        QStringList shown;
        for (QTextBlock block = ui->log_text->document()->begin(); block.isValid(); block = block.next())
            if (block.isVisible())
                shown << block.text();
        return shown;
    };
    only->click();
    const QStringList failures = visible();
    QCOMPARE(failures.size(), 4);
    QCOMPARE(failures[0], QStringLiteral("[2/4] b-broken.svg"));
    QVERIFY(failures[1].startsWith(QStringLiteral("\u2717 PNG  : ")));
    QCOMPARE(failures[2], QStringLiteral("[4/4] d-broken.svg"));
    QVERIFY(failures[3].startsWith(QStringLiteral("\u2717 PNG  : ")));

    const auto at_cursor = [this] { return ui->log_text->textCursor().block().blockNumber(); };
    // The two failure lines may read the same, so one is looked up from the front and the other
    // from the back.
    const int first = static_cast<int>(all.indexOf(failures[1]));
    const int second = static_cast<int>(all.lastIndexOf(failures[3]));
    QVERIFY(first >= 0 && second > first);
    // The third F8 goes from the last failure round to the first, and the Shift+F8 after it goes
    // back round from the first to the last.
    for (const auto& [key, expected] : std::initializer_list<std::pair<QKeyCombination, int>>{
             {QKeyCombination(Qt::Key_F8), first},
             {QKeyCombination(Qt::Key_F8), second},
             {QKeyCombination(Qt::Key_F8), first},
             {QKeyCombination(Qt::ShiftModifier, Qt::Key_F8), second},
             {QKeyCombination(Qt::ShiftModifier, Qt::Key_F8), first}}) {
        // Sent to the window and not to the log, so the keys have to work as the window's own.
        QTest::keyClick(window.get(), key.key(), key.keyboardModifiers());
        QCOMPARE(at_cursor(), expected);
    }
    only->click();
    QCOMPARE(visible(), all);
}

// A drawing with text on a path and no Inkscape to draw it: its outputs are written with a note,
// which the summary counts apart from the files done.
void LogTest::notes_counted()
{
    // With an empty folder as the whole PATH, a search there finds no Inkscape even on a machine
    // that has it. This has to be in place before the run starts.
    const TempDir no_programs;
    const ScopedEnv path("PATH", to_qstring(no_programs.path()).toLocal8Bit());
    write_file(*dir / "curved.svg",
               "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='200' "
               "height='100'><defs><path id='c' d='M 10 80 Q 100 0 190 80'/></defs><text font-size='20'>"
               "<textPath xlink:href='#c'>Curved</textPath></text></svg>");
    write_file(*dir / "plain.svg", testsupport::red_square_svg());
    ui->set_formats(true, false, false, false);
    ui->convert(dir->path());
    QVERIFY(ui->wait_for_run_end());
    // The three counts add up to the files: curved.svg is under notes and so not among those done.
    QCOMPARE(ui->progress_label->text(), QStringLiteral("2 files: 1 done, 0 with failures, 1 with notes"));
    // Only a PNG line that ends in a bracketed note matches; one that ends in the file name, as
    // plain.svg's should, does not.
    QVERIFY2(ui->log_lines().filter(QRegularExpression(QStringLiteral("^\u2713 PNG .*\\)$"))).size() == 1,
             qPrintable(ui->log_lines().join('\n')));
}

QTEST_MAIN(LogTest)
#include "tst_log.moc"
