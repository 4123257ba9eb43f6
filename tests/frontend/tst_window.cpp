// SPDX-License-Identifier: MIT
// The main window driven through its real widgets on the offscreen platform: the window as built,
// the footer link, "Browse…" with the Qt folder chooser and where it starts, every refusal of
// Convert with its box, and runs: button states, log order and clearing, flags and scale read from
// the widgets, queued delivery, bad input; the keyboard (Return, mnemonics, Ctrl+Q), typed file://
// and ~/ folders, drops, and the settings a restart keeps.
// Left to others: the status lines' grammar, the renderer's output and the listing rules (engine
// tests), the worker on its own (tst_worker.cpp), the progress bar, Stop and closing during a run
// (tst_runcontrol.cpp), the log view (tst_log.cpp), start-up (tst_startup.cpp) and "Open Output
// Folder" (tst_openfolder.cpp).

#include "modalanswerer.h"
#include "windowui.h"

#include "convertworker.h"
#include "platformkind.h"
#include "qtpaths.h"
#include "svgconverter.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QToolButton>
#include <QTest>
#include <QToolButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;
using Ui = WindowUi;

namespace {

// top-left corner in window coordinates
QPoint at(const QWidget* widget, const QWidget* window)
{
    // mapTo needs `window` to be an ancestor of `widget`, or the widget itself. The layout checks
    // below read positions through here, so that widgets with different parents are compared in
    // one coordinate system.
    return widget->mapTo(window, QPoint(0, 0));
}

// Two widgets share a row when their vertical spans overlap, so a label and a taller field beside
// it still match although their tops differ.
bool same_row(const QWidget* a, const QWidget* b, const QWidget* window)
{
    // Each span runs from its top up to, but not including, top plus height. Tops 10 and 14 with
    // heights 30 and 22 overlap, since 10 < 36 and 14 < 40. With a span of 10 to 40 and a second
    // one starting at 40, the test 40 < 40 fails, so widgets stacked without a gap count as two
    // rows.
    const int a_top = at(a, window).y(), b_top = at(b, window).y();
    return a_top < b_top + b->height() && b_top < a_top + a->height();
}

// Stands in for the browser in the footer test. QDesktopServices calls its handler by slot name
// with the address as a QUrl, so this must be a QObject with the macro, and the name "open" given
// at registration must match the slot below.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // A list and not a single value, so that a click which opened the address twice would fail the
    // comparison.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// What the widget under a simulated drop answered. The defaults describe a drop refused at the
// door, which is what drop_on returns when it stops early.
struct DropOutcome {
    bool entered = false;
    bool dropped = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// A drag from a file manager that proposes a move, released over the middle of `over`. Delivered as
// Qt's window delivers it: to the widget under the point, or its nearest parent that takes drops.
DropOutcome drop_on(QWidget& window, QWidget* over, const QMimeData& data)
{
    // childAt takes window coordinates, so the middle of `over` is mapped up to the window first.
    const QPoint point = over->mapTo(&window, over->rect().center());
    // childAt gives the deepest visible child at the point, which can be another widget than
    // `over`, or null where no child lies under it. In the null case the window itself becomes the
    // target.
    QWidget* target = window.childAt(point);
    if (!target)
        target = &window;
    // Climbs until a widget takes drops or the window is reached. Stopping at the window keeps
    // parentWidget from running on to null; whether the window takes drops is asked separately
    // afterwards.
    while (!target->isWindow() && !target->acceptDrops())
        target = target->parentWidget();
    DropOutcome outcome;
    if (!target->acceptDrops())
        return outcome;
    // Drag events carry positions in the receiver's own coordinates, and the receiver may be an
    // ancestor of the widget aimed at, so the point is mapped again for the target that was found.
    const QPoint local = target->mapFrom(&window, point);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // A drag event starts out ignored, so isAccepted below is true only if a handler accepted it.
    QDragEnterEvent enter(local, offered, &data, Qt::LeftButton, Qt::NoModifier);
    // Proposes the move. A receiver that accepts without choosing another action leaves the move
    // standing, and the drop test would then see it in the outcome.
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &enter);
    outcome.entered = enter.isAccepted();
    // A widget that refuses the entry gets no move and no drop event, so both later fields keep
    // their defaults.
    if (!outcome.entered)
        return outcome;
    // Sent because a real drag moves before it is released. The answer to the move is not
    // recorded; the outcome comes from the entry and the drop.
    QDragMoveEvent move(local, offered, &data, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(local), offered, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &drop);
    outcome.dropped = drop.isAccepted();
    // The action is read back after delivery, since it is what the drag's source learns about how
    // its data was used.
    outcome.action = drop.dropAction();
    return outcome;
}

// Resolves symbolic links and dot segments, so two spellings of one folder compare equal. For a
// path that does not exist the result is empty, so two missing paths would compare equal too;
// browse_starts_in therefore checks first that the chooser reported a folder at all.
QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

}  // namespace

// Qt Test runs the private slots in the order declared here and calls a test once for each row of
// the slot with the same name plus "_data". init and cleanup go around each row, not around the
// whole table, so rows do not share settings. Each test makes its own window, fills it through the
// widgets and reads the result from the widgets, the log or the disk.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void window_as_built();
    void format_boxes_data();
    void format_boxes();
    void footer();
    void browse_data();
    void browse();
    void browse_starts_in_data();
    void browse_starts_in();
    void refusals_data();
    void refusals();
    void return_acts_data();
    void return_acts();
    void mnemonics_data();
    void mnemonics();
    void ctrl_q_closes();
    void typed_addresses_data();
    void typed_addresses();
    void drop_data();
    void drop();
    void settings_survive_restart_data();
    void settings_survive_restart();
    void more_options_and_subfolders();
    void states_during_and_after_run();
    void layout_gives_the_log_the_room();
    void about_names_versions_and_licences();
    void output_folder_takes_the_outputs();
    void log_order_and_clearing();
    void flags_data();
    void flags();
    void a_missing_sandbox_heads_the_log();
    void scale_data();
    void scale();
    void more_options_panel();
    void sizes_field_data();
    void sizes_field();
    void lines_arrive_queued_on_gui_thread();
    void bad_files_do_not_stop_batch();
    void more_options_data();
    void more_options();
    void skip_up_to_date_run();
    void image_options_data();
    void image_options();
    void background_pick();

private:
    // Held by pointer so that init can make a new one for each row and cleanup can end it at a
    // known moment, after the row's windows, which are locals of the tests, are gone.
    std::unique_ptr<ScratchSettings> settings;
};

void WindowTest::initTestCase()
{
    // The event loop is not this program's here; a closed window must not end anything.
    QApplication::setQuitOnLastWindowClosed(false);
}

// Every test starts with no settings remembered.
void WindowTest::init()
{
    // Made before the test body runs, so that the window built there already meets the empty
    // settings.
    settings = std::make_unique<ScratchSettings>();
}

void WindowTest::cleanup()
{
    // Qt Test calls cleanup after a failed row as well, so what a failed test stored does not
    // reach the next one.
    settings.reset();
}

void WindowTest::window_as_built()
{
    SVGConverter window;
    window.show();
    // Positions and heights are settled by the layout once the window is on screen. Reading them
    // before this wait would compare geometry that is not final.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    // The lines below go through ui's pointers without checking them again, so a widget that was
    // not found has to end the test here.
    QVERIFY(ui.complete());

    QCOMPARE(window.windowTitle(), QStringLiteral("SVG Vopplet"));
    // The raw text holds the ampersand that marks the mnemonic, as the collection further down
    // shows, so the labels are compared through shown_text.
    QCOMPARE(shown_text(ui.browse_btn->text()), QStringLiteral("Browse\u2026"));
    QCOMPARE(shown_text(ui.convert_btn->text()), QStringLiteral("Convert"));
    QCOMPARE(shown_text(ui.stop_btn->text()), QStringLiteral("Stop"));
    QCOMPARE(shown_text(ui.open_output_btn->text()), QStringLiteral("Open Output Folder"));
    QVERIFY(ui.folder_edit->text().isEmpty());
    QCOMPARE(ui.folder_edit->minimumWidth(), 300);
    QVERIFY(ui.log_text->isReadOnly());
    QVERIFY(ui.log_text->toPlainText().isEmpty());
    // Before any run the log says what to do.
    QCOMPARE(ui.log_text->placeholderText(), QStringLiteral("Choose a folder of SVG drawings and press Convert"));
    QVERIFY(ui.convert_btn->isEnabled());
    QVERIFY(!ui.stop_btn->isEnabled());
    QVERIFY(!ui.open_output_btn->isEnabled());
    QVERIFY(!ui.progress_bar->isVisible());
    QVERIFY(ui.progress_label->text().isEmpty());
    QVERIFY(!ui.folder_edit->accessibleName().isEmpty());
    QVERIFY(!ui.log_text->accessibleName().isEmpty());

    QStringList items;
    for (int i = 0; i < ui.scale_combo->count(); ++i)
        items << ui.scale_combo->itemText(i);
    // Comparing the whole list holds the count, the order and the spelling of the items at once.
    QCOMPARE(items, QString("1 2 3 4 5 6 7 8 9 10").split(' '));
    QVERIFY(!ui.scale_combo->isEditable());
    QCOMPARE(ui.scale_combo->currentText(), QStringLiteral("1"));

    QLabel* folder_label = nullptr;
    QLabel* scale_label = nullptr;
    // The two labels are picked out by their text. Both pointers start as null, so a label whose
    // wording has changed fails the checks after the loop instead of leaving something unset
    // behind.
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (shown_text(label->text()) == QStringLiteral("SVG folder:"))
            folder_label = label;
        else if (shown_text(label->text()) == QStringLiteral("Scale:"))
            scale_label = label;
    }
    QVERIFY(folder_label);
    QVERIFY(scale_label);
    // A label's mnemonic moves the focus to its buddy, so Alt+F and Alt+L in the mnemonics test
    // depend on these two links.
    QCOMPARE(folder_label->buddy(), ui.folder_edit);
    QCOMPARE(scale_label->buddy(), ui.scale_combo);
    // The search goes through all depths, hidden widgets included, so a group box added inside
    // More options would make this count two.
    const QList<QGroupBox*> groups = window.findChildren<QGroupBox*>();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups.first()->title(), QStringLiteral("Export formats"));
    QCOMPARE(ui.png->parentWidget(), groups.first());

    // One column, top to bottom, with the label, field and button of the first row side by side,
    // and Stop beside Convert.
    QVERIFY(same_row(folder_label, ui.folder_edit, &window));
    QVERIFY(same_row(ui.browse_btn, ui.folder_edit, &window));
    QVERIFY(at(folder_label, &window).x() < at(ui.folder_edit, &window).x());
    QVERIFY(at(ui.folder_edit, &window).x() < at(ui.browse_btn, &window).x());
    QVERIFY(same_row(scale_label, ui.scale_combo, &window));
    QVERIFY(at(scale_label, &window).x() < at(ui.scale_combo, &window).x());
    QVERIFY(same_row(ui.stop_btn, ui.convert_btn, &window));
    QVERIFY(at(ui.convert_btn, &window).x() < at(ui.stop_btn, &window).x());
    // One widget stands for each row, listed from top to bottom. The loop asks that each starts at
    // or below the bottom edge of the one before it, so a new row between two of these passes,
    // while a swapped or overlapping one fails.
    const QList<const QWidget*> column{ui.folder_edit,     groups.first(),     ui.scale_combo, ui.convert_btn,
                                       ui.open_output_btn, ui.progress_label, ui.log_text,    ui.footer_label};
    for (qsizetype i = 1; i < column.size(); ++i)
        QVERIFY2(at(column[i - 1], &window).y() + column[i - 1]->height() <= at(column[i], &window).y(),
                 qPrintable(column[i]->objectName() + QStringLiteral(" is not below the item before it")));

    // The mnemonics are all different, so none of them is ambiguous.
    QStringList mnemonics;
    // findChildren also returns hidden widgets, so the mnemonics inside the closed More options
    // panel are counted. They have to differ from the others because both sets are active once the
    // panel is open.
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        QString text;
        // An ampersand in a label is a mnemonic only when the label has a buddy, so labels without
        // one are passed over. Menu titles are neither buttons nor labels and are not counted
        // here.
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy())
            text = label->text();
        // Gives Alt+C for "&Convert" and an empty sequence for a text without a marker, or for the
        // empty text of a widget that is neither kind.
        const QKeySequence mnemonic = QKeySequence::mnemonic(text);
        if (!mnemonic.isEmpty())
            mnemonics << mnemonic.toString();
    }
    // Ten, the four of the later formats' boxes, those of More options, its size, quality and
    // background fields, the background's Pick, its output folder and its Browse, and its two boxes,
    // and the log's Show failures only.
    QCOMPARE(mnemonics.size(), 24);
    // A set drops repeats: if two widgets shared Alt+C, the list would hold 24 entries and the set
    // 23.
    QCOMPARE(QSet<QString>(mnemonics.begin(), mnemonics.end()).size(), mnemonics.size());
}

void WindowTest::format_boxes_data()
{
    QTest::addColumn<QString>("object_name");
    QTest::addColumn<QString>("label");
    // The box's place in reading order, counted from 0 with four to a row. The test derives three
    // expectations from it. WebP at 5 is past the first four, so it starts unticked; 5 % 4 = 1 box
    // stands to its left; and it lies below the PNG box.
    QTest::addColumn<int>("position");
    QTest::newRow("png") << "fmt_png" << "PNG (transparent)" << 0;
    QTest::newRow("pdf") << "fmt_pdf" << "PDF" << 1;
    QTest::newRow("eps") << "fmt_eps" << "EPS" << 2;
    QTest::newRow("ai") << "fmt_ai" << "AI (.ai alias)" << 3;
    QTest::newRow("jpg") << "fmt_jpg" << "JPEG" << 4;
    QTest::newRow("webp") << "fmt_webp" << "WebP" << 5;
    QTest::newRow("dxf") << "fmt_dxf" << "DXF (cutting)" << 6;
    QTest::newRow("zip") << "fmt_zip" << "Zip each drawing" << 7;
}

void WindowTest::format_boxes()
{
    QFETCH(QString, object_name);
    QFETCH(QString, label);
    QFETCH(int, position);
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The format boxes are those of the formats' group; More options holds others.
    const QList<QGroupBox*> groups = window.findChildren<QGroupBox*>();
    QCOMPARE(groups.size(), 1);
    // Searched from the group and not from the window, because the check boxes of More options
    // would otherwise be counted and compared as formats.
    const QList<QCheckBox*> boxes = groups.first()->findChildren<QCheckBox*>();
    QCOMPARE(boxes.size(), 8);
    auto* box = window.findChild<QCheckBox*>(object_name);
    QVERIFY(box);
    QCOMPARE(shown_text(box->text()), label);
    // The first four are ticked as they always were; the later ones are asked for.
    QCOMPARE(box->isChecked(), position < 4);
    // Four a row: the first four on the first, the later ones on the second.
    int left_of = 0, in_row = 0;
    // The box's column is found by counting, not from its index in the list, because findChildren
    // follows the object tree and says nothing about where a box is drawn.
    for (QCheckBox* other : boxes) {
        if (!same_row(other, box, &window))
            continue;
        ++in_row;
        if (at(other, &window).x() < at(box, &window).x())
            ++left_of;
    }
    // The box overlaps itself, so it counts among the four. A full row gives 4 for each of its
    // members.
    QCOMPARE(in_row, 4);
    QCOMPARE(left_of, position % 4);
    auto* png = window.findChild<QCheckBox*>(QStringLiteral("fmt_png"));
    // For the PNG box itself this compares a position with itself, which is false, as its position
    // 0 asks.
    QCOMPARE(at(box, &window).y() > at(png, &window).y(), position >= 4);
}

void WindowTest::footer()
{
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    QLabel* footer = ui.footer_label;

    // The alignment value also carries a vertical part, so it is masked before the comparison.
    QCOMPARE(footer->alignment() & Qt::AlignHorizontal_Mask, Qt::Alignment(Qt::AlignHCenter));
    QCOMPARE(footer->textFormat(), Qt::RichText);
    QVERIFY(footer->openExternalLinks());

    // The label's text is markup. Loading it into a document gives the plain text as a reader sees
    // it and lets the link be checked piece by piece.
    QTextDocument document;
    document.setHtml(footer->text());
    QCOMPARE(document.toPlainText(), QStringLiteral("Powered by " VOPPLET_MAKER_HOST));
    // Every visible character belongs to the one link.
    std::set<QString> hrefs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Qt splits a block into fragments of equal formatting, so text before or after the link
        // would come up as a fragment of its own that is not an anchor.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QVERIFY2(fragment.charFormat().isAnchor(), qPrintable(fragment.text() + " is outside the link"));
            // Several fragments with one address collapse into one entry of the set, while a
            // second address would leave two and fail the comparison below.
            hrefs.insert(fragment.charFormat().anchorHref());
        }
    }
    QCOMPARE(hrefs, std::set<QString>{QStringLiteral(VOPPLET_MAKER_URL)});

    // A click hands the address to the desktop; catch it before it reaches a browser.
    const QUrl address(QStringLiteral(VOPPLET_MAKER_URL));
    UrlCatcher catcher;
    // The handler holds for the whole process and for each address of this scheme, not just for
    // this label, so it is taken off again right after the click.
    QDesktopServices::setUrlHandler(address.scheme(), &catcher, "open");
    QTest::mouseClick(footer, Qt::LeftButton, {}, footer->rect().center());
    // Removed before the comparison, since a failing QCOMPARE leaves the function at once and the
    // registration would then outlive the catcher it points to.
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
    // The folder has to exist, because a chooser in directory mode does not accept a name that is
    // not there.
    fs::create_directory(chosen);

    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    // Gives the cancel row something to lose: after a cancelled dialog the field must still hold
    // this text.
    const QString earlier = QStringLiteral("typed earlier");
    ui.folder_edit->setText(earlier);

    QString caption;
    QWidget* parent = nullptr;
    bool folders_only = false;
    // The dialog runs inside the click further down, so the answerer must exist before it. The
    // callback copies out what it sees, and the checks wait until the click has returned and the
    // dialog is gone.
    const ModalAnswerer answerer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // A different modal widget is closed so that the click can return. The caption then stays
        // empty and the comparison after the click reports it.
        if (!dialog) {
            modal->close();
            return;
        }
        caption = dialog->windowTitle();
        parent = dialog->parentWidget();
        folders_only = dialog->fileMode() == QFileDialog::Directory && dialog->testOption(QFileDialog::ShowDirsOnly);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        // This is the object name Qt gives the name field inside its own chooser. A native dialog
        // has no such child, so the lookup works with Qt's dialog alone.
        auto* name_edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QPushButton* choose = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        QPushButton* cancel = buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr;
        // With one of the inner widgets missing there is nothing to press, and a dialog left open
        // would keep the click from returning.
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
    // Returns once the chooser has been answered, so the values written by the callback can be
    // read directly afterwards, with no wait.
    ui.browse_btn->click();

    QCOMPARE(answerer.others(), 1);
    QVERIFY(answerer.boxes().isEmpty());
    QCOMPARE(caption, QStringLiteral("Pilih folder berisi SVG"));
    QCOMPARE(parent, &window);
    QVERIFY(folders_only);
    // Picking replaces the whole field, and cancelling leaves it untouched.
    QCOMPARE(ui.folder_edit->text(), pick ? to_qstring(chosen) : earlier);
}

void WindowTest::refusals_data()
{
    // Names what is on the disk and in the fields; refusals has a branch for each value. A new row
    // needs its setup there, or it falls through to the plain folder without drawings.
    QTest::addColumn<QString>("setup");
    // True runs a good conversion in the same window first, so that the row also shows the refusal
    // taking away what that run left on the screen.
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
    // The system's own words, then the way out; which of the two depends on how the C++ library
    // reports a file in the way.
    const QString advice = QStringLiteral("\n\nTo convert this folder, choose an output folder under More options.");
    const QStringList in_the_way{"[Errno 20] Not a directory: '%1'" + advice, "[Errno 17] File exists: '%1'" + advice};
    QTest::newRow("output root is a file") << "output root is a file" << false << bad << in_the_way << warning;
    QTest::newRow("output root is a file after a run") << "output root is a file" << true << bad << in_the_way << warning;
#ifndef Q_OS_WIN
    // The folder's name is quoted as it stands, not taken for markup.
    QTest::newRow("output root is a file, markup in the name")
        << "output root is a file, markup in the name" << false << bad << in_the_way << warning;
    // As on read-only media or a share: root writes anywhere, so tst_window_unprivileged runs it.
    QTest::newRow("read-only folder") << "read-only folder" << false << bad
                                      << QStringList{"[Errno 13] Permission denied: '%1'" + advice} << warning;
#endif
    // A refusal by position and not by file system state: the drawings' folder lies inside the
    // tree that the outputs would go into, so the run could write over its own input.
    QTest::newRow("output folder holds the folder")
        << "output folder holds the folder" << false << bad
        << QStringList{"The output folder holds the SVG folder, so the outputs would be written among the drawings. "
                       "Choose another output folder."}
        << warning;
}

void WindowTest::refusals()
{
    QFETCH(QString, setup);
    QFETCH(bool, after_run);
    QFETCH(QString, title);
    QFETCH(QStringList, texts);
    QFETCH(QMessageBox::Icon, icon);

    TempDir dir;
    // The suffix changes the folder's name and nothing else, so it is cut off here and the row
    // then takes the branch of "output root is a file" below.
    const bool markup = setup.endsWith(QStringLiteral(", markup in the name"));
    if (markup)
        setup.chop(QStringLiteral(", markup in the name").size());
    // Windows does not allow < in a file name, which is why the row that uses it is left out of
    // the table there.
    const fs::path folder = dir / (markup ? "<b>input" : "input");
    QString field = to_qstring(folder);
    if (setup == "empty field") {
        field.clear();
    } else if (setup == "missing folder") {
        // nothing made at that path
    } else if (setup == "a file") {
        // The path exists but is a file, so a check for existence alone would not be enough to
        // refuse it.
        write_file(folder, testsupport::red_square_svg());
    } else {
        fs::create_directory(folder);
        // Near misses beside the drawings that some rows add: one name with another ending and one
        // that starts like .svg but goes on. Neither may count as a drawing, so the "no svg" row
        // still ends in the box that says there is none.
        write_file(folder / "notes.txt", "not a drawing");
        write_file(folder / "a.svgz", "");
        if (setup == "svgs in subfolders") {
            fs::create_directories(folder / "sub" / "deeper");
            write_file(folder / "sub" / "a.svg", testsupport::red_square_svg());
            write_file(folder / "sub" / "deeper" / "b.svg", testsupport::red_square_svg());
        } else if (setup == "unreadable") {
            write_file(folder / "a.svg", testsupport::red_square_svg());
            // Takes away reading, writing and searching. The row needs a folder that exists and
            // still cannot be listed.
            fs::permissions(folder, fs::perms::none);
            std::error_code error;
            // Root ignores permission bits, so the folder is opened once as a trial. If that
            // works, the condition cannot be made for this user and the row is skipped instead of
            // failing.
            fs::directory_iterator probe(folder, error);
            if (!error)
                QSKIP("this user reads folders without read permission (root); the ctest entry "
                      "tst_window_unprivileged runs this row as nobody");
        } else if (setup == "output root is a file") {
            write_file(folder / "a.svg", testsupport::red_square_svg());
            write_file(folder / "converted", "in the way");
        } else if (setup == "read-only folder") {
#ifndef Q_OS_WIN
            write_file(folder / "a.svg", testsupport::red_square_svg());
            // Reading and searching stay, so the drawing is found and the refusal comes from
            // making the output root, not from an empty list.
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
            if (::access(folder.c_str(), W_OK) == 0)
                QSKIP("this user writes folders without write permission (root); the ctest entry "
                      "tst_window_unprivileged runs this row as nobody");
#endif
        }
    }
    QString output_field;
    if (setup == "output folder holds the folder") {
        // The copies of a first run taken for the drawings, with the folder above as the output folder.
        const fs::path above = folder;
        // The chosen output folder is `above`, so the outputs would go to its "converted" folder,
        // and the drawings lie in "SVG Format" inside that. This is the layout a normal run leaves
        // behind, with its copies now taken as the input.
        fs::create_directories(above / "converted" / "SVG Format");
        write_file(above / "converted" / "SVG Format" / "a.svg", testsupport::red_square_svg());
        output_field = to_qstring(above);
        field = to_qstring(above / "converted" / "SVG Format");
    }
    const fs::path root = folder / "converted";
    std::error_code error;
    // Noted before the click, because the last check has to tell a root that was there already
    // from one the refused run made. The form with an error code does not throw where the folder
    // cannot be searched.
    const bool root_existed = fs::exists(root, error);

    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());

    QStringList log_before;
    // A complete run in the same window, on another folder, leaves a log, a summary and an enabled
    // output button behind. The refusal must take all three away.
    if (after_run) {
        const fs::path earlier = dir / "earlier";
        fs::create_directory(earlier);
        write_file(earlier / "a.svg", testsupport::red_square_svg());
        ui.convert(earlier);
        QVERIFY(ui.wait_for_run_end());
        log_before = ui.log_lines();
        QCOMPARE(log_before.last(), QStringLiteral("=== Selesai ==="));
        // The finished worker goes a little later, through the event loop. Waiting for that makes
        // the check after the refusal mean that no new worker was started.
        QTRY_VERIFY(!window.findChild<ConvertWorker*>());
    }

    ui.folder_edit->setText(field);
    // Set in each row, to an empty text in all but one. With the field empty the output root is
    // "converted" below the SVG folder.
    window.findChild<QLineEdit*>(QStringLiteral("output_edit"))->setText(output_field);
    {
        // The box is modal and opens inside the click, so the answerer is in place first and the
        // click returns once the box has been answered. The block ends its life before the
        // window's state is checked.
        const ModalAnswerer answerer;
        ui.convert_btn->click();
        QCOMPARE(answerer.unexpected(), 0);
        QCOMPARE(answerer.boxes().size(), 1);
        const SeenBox& box = answerer.boxes().first();
        QCOMPARE(box.title, title);
        // The placeholder stands for a path known only now, since the temporary folder is new for
        // each row. `texts` is this row's own copy, so changing it does not touch the table.
        for (QString& text : texts)
            text.replace(QStringLiteral("%1"), to_qstring(root));
        QVERIFY2(texts.contains(box.text), qPrintable(box.text));
        QVERIFY(!box.as_markup);
        QCOMPARE(box.icon, icon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.parent.data(), &window);
    }

    // No run, no output root; and the last run's log, summary and output folder, which are not
    // this folder's, are gone.
    QVERIFY(!window.findChild<ConvertWorker*>());
    QVERIFY(ui.convert_btn->isEnabled());
    QVERIFY(!ui.open_output_btn->isEnabled());
    QVERIFY(ui.log_lines().isEmpty());
    QVERIFY(ui.progress_label->text().isEmpty());
    // The rejected text stays as typed, so it can be corrected instead of entered again.
    QCOMPARE(ui.folder_edit->text(), field);
    if (setup == "read-only folder")
        fs::permissions(folder, fs::perms::owner_all);
    // Three ways of showing that nothing was written: among the drawings there is still the one
    // file, a file in the way is still a plain file, and a root that was absent is still absent.
    if (setup == "output folder holds the folder")
        QCOMPARE(testsupport::entry_names(folder / "converted" / "SVG Format"), std::vector<std::string>{"a.svg"});
    else if (root_existed)
        QVERIFY(fs::is_regular_file(root, error));
    else
        QVERIFY(!fs::exists(root, error));
}

void WindowTest::browse_starts_in_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("a typed folder") << "typed";
    QTest::newRow("a typed file:// address") << "address";
    QTest::newRow("nonsense typed, a folder converted before") << "remembered";
    QTest::newRow("nothing to go by") << "nothing";
}

void WindowTest::browse_starts_in()
{
    QFETCH(QString, setup);
    TempDir dir;
    const fs::path typed = dir / "typed folder";
    const fs::path earlier = dir / "earlier";
    fs::create_directory(typed);
    fs::create_directory(earlier);

    // These two are the expectations when nothing helps: a text that names no folder, and the home
    // folder as the start. The last row keeps both, and the others replace what they change.
    QString field = QStringLiteral("no such folder");
    QString expected = QDir::homePath();
    if (setup == "typed") {
        field = to_qstring(typed);
        expected = field;
    } else if (setup == "address") {
        // The field gets the address while the expected start is the plain path, so the row fails
        // if the address is handed to the chooser as it stands.
        field = QUrl::fromLocalFile(to_qstring(typed)).toString();
        expected = to_qstring(typed);
    } else if (setup == "remembered") {
        // A run in an earlier session, which the settings carry over.
        write_file(earlier / "a.svg", testsupport::red_square_svg());
        // This window lives in the branch alone. It is closed and gone before the second one is
        // built, so the settings are the one way for the folder to get across.
        SVGConverter before;
        before.show();
        const Ui ui(before);
        // With no format ticked a run makes just the SVG copies, which is enough here and renders
        // nothing.
        ui.set_formats(false, false, false, false);
        ui.convert(earlier);
        QVERIFY(ui.wait_for_run_end());
        QVERIFY(before.close());
        expected = to_qstring(earlier);
    }

    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.folder_edit->setText(field);
    QString started_in;
    const ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal))
            started_in = dialog->directory().absolutePath();
        // Either call ends the modal loop. Without an answer the click on Browse would not return.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    ui.browse_btn->click();
    QCOMPARE(answerer.others(), 1);
    // An empty text here means that no file dialog was seen, which would otherwise show up as a
    // confusing path comparison.
    QVERIFY(!started_in.isEmpty());
    // Both sides are resolved first, because a temporary folder is often reached through a
    // symbolic link and the dialog may report the other spelling.
    QCOMPARE(canonical(started_in), canonical(expected));
    QCOMPARE(ui.folder_edit->text(), field);
}

void WindowTest::return_acts_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("effect");
    // Return is the main key and Enter the one on the number pad. Qt reports them as different
    // keys, so the field and the button are tried with both.
    QTest::newRow("Return in the field") << "folder_edit" << int(Qt::Key_Return) << "run";
    QTest::newRow("Enter in the field") << "folder_edit" << int(Qt::Key_Enter) << "run";
    QTest::newRow("Return on Convert") << "convert_btn" << int(Qt::Key_Return) << "run";
    QTest::newRow("Enter on Convert") << "convert_btn" << int(Qt::Key_Enter) << "run";
    QTest::newRow("Return on Browse") << "browse_btn" << int(Qt::Key_Return) << "chooser";
}

void WindowTest::return_acts()
{
    QFETCH(QString, widget);
    QFETCH(int, key);
    QFETCH(QString, effect);
    TempDir dir;
    write_file(dir / "a.svg", testsupport::red_square_svg());
    SVGConverter window;
    window.show();
    // Waits for the window to be active and not just exposed, because a widget in an inactive
    // window does not get the application's focus and the check of focusWidget below would fail.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(false, false, false, false);
    ui.folder_edit->setText(to_qstring(dir.path()));
    auto* target = window.findChild<QWidget*>(widget);
    QVERIFY(target);
    target->setFocus();
    QCOMPARE(QApplication::focusWidget(), target);

    const ModalAnswerer answerer([](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    // The key goes to the widget and not to the window, as when the user has it focused. A key the
    // widget leaves alone travels on to its parents.
    QTest::keyClick(target, Qt::Key(key));
    QVERIFY(answerer.boxes().isEmpty());
    if (effect == "run") {
        // The worker is there as soon as the key has been handled, so the run started from the key
        // itself and not from a later event.
        QVERIFY(window.findChild<ConvertWorker*>());
        QVERIFY(ui.wait_for_run_end());
        QCOMPARE(ui.log_lines(), good_file_lines(1, 1, QStringLiteral("a.svg"), false, false)
                                     << QStringLiteral("=== Selesai ==="));
        QCOMPARE(answerer.others(), 0);
    } else {
        // Return on a focused Browse must open the chooser and do nothing else. A window that also
        // treated Convert as its default would have a worker or an output folder by now.
        QCOMPARE(answerer.others(), 1);
        QVERIFY(!window.findChild<ConvertWorker*>());
        QVERIFY(!fs::exists(dir / "converted"));
    }
}

void WindowTest::mnemonics_data()
{
    QTest::addColumn<int>("key");  // pressed with Alt
    // The focus sits here first so that a move of focus can be seen. The row for Alt+F begins in
    // the scale box because its goal is the folder field, where the other rows begin.
    QTest::addColumn<QString>("focus_first");
    QTest::addColumn<QString>("effect");  // run, chooser, toggle, focus or nothing
    QTest::addColumn<QString>("target");  // what it toggles or focuses
    QTest::newRow("Alt+C converts") << int(Qt::Key_C) << "folder_edit" << "run" << "";
    QTest::newRow("Alt+B browses") << int(Qt::Key_B) << "folder_edit" << "chooser" << "";
    QTest::newRow("Alt+P ticks PNG") << int(Qt::Key_P) << "folder_edit" << "toggle" << "fmt_png";
    QTest::newRow("Alt+D ticks PDF") << int(Qt::Key_D) << "folder_edit" << "toggle" << "fmt_pdf";
    QTest::newRow("Alt+E ticks EPS") << int(Qt::Key_E) << "folder_edit" << "toggle" << "fmt_eps";
    QTest::newRow("Alt+A ticks AI") << int(Qt::Key_A) << "folder_edit" << "toggle" << "fmt_ai";
    QTest::newRow("Alt+F goes to the field") << int(Qt::Key_F) << "scale_combo" << "focus" << "folder_edit";
    QTest::newRow("Alt+L goes to the scale") << int(Qt::Key_L) << "folder_edit" << "focus" << "scale_combo";
    // Stop is disabled while no run goes, and a disabled button does not take its mnemonic.
    QTest::newRow("Alt+S, Stop being off") << int(Qt::Key_S) << "folder_edit" << "nothing" << "";
    // With More options open the same key leads to the sizes field, as more_options_panel checks.
    // Here the panel is closed, so nothing takes the key.
    QTest::newRow("Alt+Z, no mnemonic") << int(Qt::Key_Z) << "folder_edit" << "nothing" << "";
}

void WindowTest::mnemonics()
{
    QFETCH(int, key);
    QFETCH(QString, focus_first);
    QFETCH(QString, effect);
    QFETCH(QString, target);
    TempDir dir;
    write_file(dir / "a.svg", testsupport::red_square_svg());
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    // All four start unticked, so a toggle is a change from off to on and the loop at the end can
    // ask for exactly one ticked box.
    ui.set_formats(false, false, false, false);
    const QString field = to_qstring(dir.path());
    ui.folder_edit->setText(field);
    auto* first = window.findChild<QWidget*>(focus_first);
    QVERIFY(first);
    first->setFocus();
    QCOMPARE(QApplication::focusWidget(), first);
    // Each pointer serves one kind of row, box for "toggle" and focus_target for "focus", so both
    // are used behind a check of `effect`.
    auto* box = window.findChild<QCheckBox*>(target);
    auto* focus_target = window.findChild<QWidget*>(target);

    const ModalAnswerer answerer([](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    // Alt with a letter is offered to the shortcuts before it becomes typing. The comparison of
    // the field below catches a letter that went into the text instead.
    QTest::keyClick(first, Qt::Key(key), Qt::AltModifier);

    // Typing would have been at once; a button's mnemonic clicks it a moment later.
    QCOMPARE(ui.folder_edit->text(), field);
    if (effect == "run") {
        // The click follows the key a moment later, so right after the key there may be no run yet
        // to wait for. The closing log line proves that one both started and finished; only then
        // is waiting for the end state meaningful.
        QVERIFY(QTest::qWaitFor([&] { return ui.log_lines().contains(QStringLiteral("=== Selesai ===")); },
                                run_timeout_ms));
        QVERIFY(ui.wait_for_run_end());
    } else if (effect == "chooser") {
        QTRY_COMPARE(answerer.others(), 1);
    } else if (effect == "toggle") {
        QTRY_VERIFY(box->isChecked());
    } else if (effect == "focus") {
        QCOMPARE(QApplication::focusWidget(), focus_target);
    } else {
        QCOMPARE(QApplication::focusWidget(), first);
    }
    // Asked again after the effect has happened, since the first comparison ran before a delayed
    // click could have changed anything.
    QCOMPARE(ui.folder_edit->text(), field);
    QVERIFY(answerer.boxes().isEmpty());
    QCOMPARE(answerer.others(), effect == "chooser" ? 1 : 0);
    // The log has lines exactly when the row was meant to convert. This also catches a mnemonic
    // that does its own work and starts a run besides.
    QCOMPARE(ui.log_lines().isEmpty(), effect != "run");
    // Expects the target ticked in a toggle row and all four off in the others, so a key that
    // ticks a neighbour's box fails.
    for (QCheckBox* each : {ui.png, ui.pdf, ui.eps, ui.ai})
        QCOMPARE(each->isChecked(), effect == "toggle" && each == box);
}

void WindowTest::ctrl_q_closes()
{
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    // The text field has the focus because it handles many Ctrl keys itself. The shortcut has to
    // reach the window past it and leave no letter in the field.
    ui.folder_edit->setFocus();
    QTest::keyClick(ui.folder_edit, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!window.isVisible());
    QVERIFY(ui.folder_edit->text().isEmpty());
}

void WindowTest::typed_addresses_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("file:// address") << "address";
    QTest::newRow("file:// address, percent-encoded") << "encoded";
    QTest::newRow("~/ path") << "home";
}

void WindowTest::typed_addresses()
{
    QFETCH(QString, form);
    TempDir dir;
    // The space in the name makes the two address forms differ: it stands as it is in the readable
    // form and becomes %20 in the encoded one.
    const fs::path folder = dir / "art work";
    fs::create_directory(folder);
    write_file(folder / "a.svg", testsupport::red_square_svg());
    const QString path = to_qstring(folder);
    QString field;
    if (form == "address") {
        field = QUrl::fromLocalFile(path).toString();
    } else if (form == "encoded") {
        field = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
        // Secures the premise of the row: without an escaped character it would repeat the one
        // before it.
        QVERIFY(field.contains(QStringLiteral("%20")));
    } else {
        // The temporary folder is seldom below home, so the result usually climbs first. With home
        // at /home/u and the folder at /tmp/x/art work the field becomes ~/../../tmp/x/art work,
        // which still has to be resolved from home.
        const QString relative = QDir(QDir::homePath()).relativeFilePath(path);
        // relativeFilePath returns an absolute path when no relative one exists, as between two
        // drives on Windows. Putting ~/ before that would name nothing.
        if (QDir::isAbsolutePath(relative))
            QSKIP("the temporary folder is on another drive than the home folder");
        field = QStringLiteral("~/") + relative;
    }

    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(false, false, false, false);
    const ModalAnswerer answerer;
    ui.folder_edit->setText(field);
    ui.convert_btn->click();
    QVERIFY(answerer.boxes().isEmpty());
    QVERIFY(ui.wait_for_run_end());
    QCOMPARE(ui.log_lines(),
             good_file_lines(1, 1, QStringLiteral("a.svg"), false, false) << QStringLiteral("=== Selesai ==="));
    // The copy lies below the real folder, so the typed form was resolved and not used as a
    // relative path from the working directory.
    QVERIFY(fs::is_regular_file(folder / "converted" / "SVG Format" / "a.svg"));
    QCOMPARE(ui.folder_edit->text(), field);
}

void WindowTest::drop_data()
{
    QTest::addColumn<QString>("over");  // an object name, or "log" for the log's viewport
    QTest::addColumn<QString>("payload");
    // Whether the window should accept the payload. The same value is expected for the entry and
    // for the drop.
    QTest::addColumn<bool>("taken");
    QTest::newRow("folder on the field") << "folder_edit" << "folder" << true;
    QTest::newRow("file on the field") << "folder_edit" << "file" << true;
    QTest::newRow("folder on the log") << "log" << "folder" << true;
    QTest::newRow("file on Convert") << "convert_btn" << "file" << true;
    QTest::newRow("folder on the footer") << "footer_label" << "folder" << true;
    QTest::newRow("path as text on the field") << "folder_edit" << "text" << true;
    // The first entry is not local, so the handler has to look further down the list instead of
    // giving up on it.
    QTest::newRow("web address, then a folder") << "folder_edit" << "web then folder" << true;
    QTest::newRow("web address alone") << "folder_edit" << "web" << false;
    // A local address alone is not enough, since the file has to exist. Over the log this also
    // shows that the text view does not take the payload as text to insert.
    QTest::newRow("file that is gone") << "log" << "gone" << false;
}

void WindowTest::drop()
{
    QFETCH(QString, over);
    QFETCH(QString, payload);
    QFETCH(bool, taken);
    TempDir dir;
    const fs::path folder = dir / "drawings";
    fs::create_directory(folder);
    write_file(folder / "a.svg", testsupport::red_square_svg());
    const QUrl folder_url = QUrl::fromLocalFile(to_qstring(folder));
    const QUrl web(QStringLiteral("https://example.org/a.svg"));
    QMimeData data;
    if (payload == "folder")
        data.setUrls({folder_url});
    else if (payload == "file")
        data.setUrls({QUrl::fromLocalFile(to_qstring(folder / "a.svg"))});
    else if (payload == "text")
        data.setText(to_qstring(folder));
    else if (payload == "web then folder")
        data.setUrls({web, folder_url});
    else if (payload == "web")
        data.setUrls({web});
    else if (payload == "gone")
        data.setUrls({QUrl::fromLocalFile(to_qstring(folder / "gone.svg"))});
    // As file managers offer them: the addresses as text too, which a text field would insert.
    if (data.hasUrls()) {
        QStringList addresses;
        for (const QUrl& url : data.urls())
            addresses << url.toString();
        data.setText(addresses.join(QLatin1Char('\n')));
    }

    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    const QString before = QStringLiteral("typed before");
    // Shows two things: a refused drop leaves this text alone, and an accepted one replaces it
    // instead of inserting the path at the cursor.
    ui.folder_edit->setText(before);
    // Drags over a scroll area arrive at its viewport, not at the text widget around it, so the
    // viewport is what the pointer is over.
    QWidget* target = over == "log" ? ui.log_text->viewport() : window.findChild<QWidget*>(over);
    QVERIFY(target);

    const DropOutcome outcome = drop_on(window, target, data);
    QCOMPARE(outcome.entered, taken);
    QCOMPARE(outcome.dropped, taken);
    if (taken) {
        // The drag proposed a move. If that were left standing, the file manager would be free to
        // delete the drawings once the drop was done, so the window must answer with copy or link.
        QVERIFY(outcome.action == Qt::CopyAction || outcome.action == Qt::LinkAction);
        // For a dropped file the field gets the folder that holds it: drawings/a.svg ends as
        // drawings. The path is written with the system's own separators.
        QCOMPARE(ui.folder_edit->text(), QDir::toNativeSeparators(to_qstring(folder)));
    } else {
        QCOMPARE(ui.folder_edit->text(), before);
    }
}

void WindowTest::settings_survive_restart_data()
{
    QTest::addColumn<QString>("formats");  // PNG, PDF, EPS, AI: 1 ticked, 0 not
    QTest::addColumn<int>("factor");
    // Beyond the window's smallest size, which depends on the platform's fonts.
    QTest::addColumn<QSize>("beyond_smallest");
    QTest::addColumn<QPoint>("position");
    QTest::newRow("PNG and EPS, scale 7") << "1010" << 7 << QSize(80, 40) << QPoint(31, 42);
    QTest::newRow("all off, scale 10") << "0000" << 10 << QSize(0, 0) << QPoint(5, 64);
    QTest::newRow("AI alone, scale 2") << "0001" << 2 << QSize(60, 20) << QPoint(60, 40);
}

void WindowTest::settings_survive_restart()
{
    QFETCH(QString, formats);
    QFETCH(int, factor);
    QFETCH(QSize, beyond_smallest);
    QFETCH(QPoint, position);
    QSize size;
    TempDir dir;
    // The folder is not created. The field's text must come back as it was typed, even if it names
    // nothing at the moment.
    const QString folder = to_qstring(dir / "somewhere else");
    // Reads the row's digits in the order PNG, PDF, EPS, AI: "1010" ticks PNG and EPS.
    const auto ticked = [&](int i) { return formats[i] == QLatin1Char('1'); };
    {
        SVGConverter window;
        const Ui ui(window);
        QVERIFY(ui.complete());
        ui.folder_edit->setText(folder);
        ui.set_formats(ticked(0), ticked(1), ticked(2), ticked(3));
        ui.pick_scale(factor);
        // A window cannot be made smaller than its minimum, so a fixed size could be enlarged by
        // wide fonts and then compare as wrong. The larger of hint and minimum is taken for each
        // side and the row's surplus added: 500x400 with 80x40 gives 580x440.
        size = window.minimumSizeHint().expandedTo(window.minimumSize()) + beyond_smallest;
        // Size and position are set before the window shows, so it appears with them and they are
        // what is in force when it closes.
        window.resize(size);
        window.move(position);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.close());
    }

    SVGConverter again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    const Ui ui(again);
    QVERIFY(ui.complete());
    QCOMPARE(ui.folder_edit->text(), folder);
    QCOMPARE(ui.png->isChecked(), ticked(0));
    QCOMPARE(ui.pdf->isChecked(), ticked(1));
    QCOMPARE(ui.eps->isChecked(), ticked(2));
    QCOMPARE(ui.ai->isChecked(), ticked(3));
    QCOMPARE(ui.scale_combo->currentText(), QString::number(factor));
    // Read after the window is exposed, because showing it can still adjust the geometry.
    QCOMPARE(again.size(), size);
    QCOMPARE(again.pos(), position);
}

// The panel is hidden on a first run and the box in it off; opened, its box takes the subfolders
// into the run; both are kept for the next window.
void WindowTest::more_options_and_subfolders()
{
    TempDir dir;
    write_file(dir / "a.svg", testsupport::red_square_svg());
    // The second drawing lies two levels down and the level between has none, so a search that
    // goes one level deep, or stops at a folder without drawings, misses it.
    fs::create_directories(dir / "sub" / "deep");
    write_file(dir / "sub" / "deep" / "b.svg", testsupport::red_square_svg());
    // Log lines name files with the platform's separator, so the expected lines are put together
    // with it.
    const QString sep = path_separator_text();
    {
        SVGConverter window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const Ui ui(window);
        QVERIFY(ui.complete());
        auto* button = window.findChild<QToolButton*>(QStringLiteral("more_options_button"));
        auto* panel = window.findChild<QWidget*>(QStringLiteral("more_options_panel"));
        auto* box = window.findChild<QCheckBox*>(QStringLiteral("recursive_box"));
        QVERIFY(button && panel && box);
        QCOMPARE(shown_text(button->text()), QStringLiteral("More options"));
        QCOMPARE(shown_text(box->text()), QStringLiteral("Include subfolders"));
        QVERIFY(button->isCheckable() && !button->isChecked());
        QVERIFY(!panel->isVisible());
        QVERIFY(!box->isChecked());
        QVERIFY(panel->isAncestorOf(box));
        // The button stands between the scale row and Convert. With the panel closed nothing else
        // is between them; once it is open, the check further down puts the panel in the same gap.
        QVERIFY(at(ui.scale_combo, &window).y() + ui.scale_combo->height() <= at(button, &window).y());
        QVERIFY(at(button, &window).y() + button->height() <= at(ui.convert_btn, &window).y());

        // Off: the folder alone, as ever.
        ui.set_formats(false, false, false, false);
        // With the box off the count in the log reads [1/1], so the drawing in the subfolder is
        // not even counted.
        ui.convert(dir.path());
        QVERIFY(ui.wait_for_run_end());
        QCOMPARE(ui.log_lines(), good_file_lines(1, 1, QStringLiteral("a.svg"), false, false)
                                     << QStringLiteral("=== Selesai ==="));

        button->click();
        QVERIFY(panel->isVisible());
        QVERIFY(at(panel, &window).y() + panel->height() <= at(ui.convert_btn, &window).y());
        ui.folder_edit->setFocus();
        // The box can be reached by its mnemonic only while the panel is open, so the click on the
        // button has to come before this key.
        QTest::keyClick(ui.folder_edit, Qt::Key_I, Qt::AltModifier);
        QTRY_VERIFY(box->isChecked());
        ui.convert_btn->click();
        QVERIFY(ui.wait_for_run_end());
        // By now the first run's "converted" folder lies inside the SVG folder with a copy of
        // a.svg in it. The total is 2 and not 3, so the search through subfolders leaves the
        // outputs out.
        QCOMPARE(ui.log_lines(), good_file_lines(1, 2, QStringLiteral("a.svg"), false, false)
                                     << good_file_lines(2, 2, QStringLiteral("sub") + sep + QStringLiteral("deep") + sep +
                                                                  QStringLiteral("b.svg"),
                                                        false, false)
                                     << QStringLiteral("=== Selesai ==="));
        // The copy keeps its path below the SVG folder, so two drawings of one name in different
        // subfolders do not meet in the outputs.
        QVERIFY(fs::exists(dir / "converted" / "SVG Format" / "sub" / "deep" / "b.svg"));
        QVERIFY(window.close());
    }
    {
        SVGConverter again;
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        auto* button = again.findChild<QToolButton*>(QStringLiteral("more_options_button"));
        auto* panel = again.findChild<QWidget*>(QStringLiteral("more_options_panel"));
        QVERIFY(button->isChecked());
        QVERIFY(panel->isVisible());
        QVERIFY(again.findChild<QCheckBox*>(QStringLiteral("recursive_box"))->isChecked());
        // Closed by hand before this window ends, so the third window can show that the panel's
        // state and the box's state are remembered apart: hidden panel, ticked box.
        button->click();
        QVERIFY(!panel->isVisible());
        QVERIFY(again.close());
    }
    SVGConverter closed;
    closed.show();
    QVERIFY(QTest::qWaitForWindowExposed(&closed));
    QVERIFY(!closed.findChild<QWidget*>(QStringLiteral("more_options_panel"))->isVisible());
    QVERIFY(closed.findChild<QCheckBox*>(QStringLiteral("recursive_box"))->isChecked());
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

    // The checks that follow run before the event loop turns again. Even a worker that is already
    // done has not been able to report it, so the window must still show the running state,
    // however fast the machine is.
    ui.convert(dir.path());
    QVERIFY(window.findChild<ConvertWorker*>());
    QVERIFY(!ui.convert_btn->isEnabled());
    QVERIFY(!ui.open_output_btn->isEnabled());
    QVERIFY(ui.stop_btn->isEnabled());
    QVERIFY(ui.progress_bar->isVisible());
    // Nothing the run was started with can be changed while it goes; the log and More options stay usable.
    const QList<QWidget*> inputs{ui.folder_edit,
                                 ui.browse_btn,
                                 ui.png,
                                 ui.pdf,
                                 ui.eps,
                                 ui.ai,
                                 ui.scale_combo,
                                 window.findChild<QLineEdit*>(QStringLiteral("sizes_edit")),
                                 window.findChild<QLineEdit*>(QStringLiteral("quality_edit")),
                                 window.findChild<QLineEdit*>(QStringLiteral("background_edit")),
                                 window.findChild<QPushButton*>(QStringLiteral("background_pick_btn")),
                                 window.findChild<QLineEdit*>(QStringLiteral("output_edit")),
                                 window.findChild<QPushButton*>(QStringLiteral("output_browse_btn")),
                                 window.findChild<QCheckBox*>(QStringLiteral("recursive_box")),
                                 window.findChild<QCheckBox*>(QStringLiteral("skip_box"))};
    // Several entries come straight from findChild, so each is checked for null before it is asked
    // anything.
    for (QWidget* widget : inputs) {
        QVERIFY(widget);
        QVERIFY2(!widget->isEnabled(), qPrintable(widget->objectName()));
    }
    for (QWidget* widget : std::initializer_list<QWidget*>{
             ui.log_text, window.findChild<QToolButton*>(QStringLiteral("more_options_button"))})
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));

    QVERIFY(ui.wait_for_run_end());
    // The same list is used again, so a widget that is locked for the run and not given back
    // afterwards shows up by name.
    for (QWidget* widget : inputs)
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
    QVERIFY(ui.open_output_btn->isEnabled());
    QVERIFY(!ui.stop_btn->isEnabled());
    QVERIFY(!ui.progress_bar->isVisible());
    QCOMPARE(ui.log_lines().last(), QStringLiteral("=== Selesai ==="));
    // The window lets the worker go once it has finished.
    QTRY_VERIFY(!window.findChild<ConvertWorker*>());
}

// The log takes every pixel of height beyond what the rows above need, and every field starts at
// one left edge, More options' too.
void WindowTest::layout_gives_the_log_the_room()
{
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    // Opened so that the panel's rows take part: their fields belong to the left edge checked at
    // the end, and the smallest height has to include them.
    window.findChild<QToolButton*>(QStringLiteral("more_options_button"))->click();
    window.resize(window.minimumSizeHint());
    // A resize can take effect a little later, so the size is polled. Measuring too early would
    // take the old heights as the starting point.
    QTRY_COMPARE(window.size(), window.minimumSizeHint());
    // The log and the window are measured at the smallest size. Later both have to have grown by
    // the same amount.
    const int small_log = ui.log_text->height();
    const int small_window = window.height();
    const QList<QWidget*> rows{ui.folder_edit, ui.scale_combo, ui.convert_btn, ui.progress_label};
    QList<int> heights;
    for (QWidget* row : rows)
        heights << row->height();

    window.resize(1280, 1000);
    QTRY_COMPARE(window.height(), 1000);
    // If the smallest window is 620 high with a log of 80, then at 1000 the log must be 460, as
    // both grew by 380. A single pixel of the new height given to another row or to a gap breaks
    // the equality.
    QTRY_COMPARE(ui.log_text->height() - small_log, window.height() - small_window);
    for (qsizetype i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i]->height(), heights[i]);

    const QList<QWidget*> fields{ui.folder_edit, window.findChild<QGroupBox*>(), ui.scale_combo,
                                 window.findChild<QLineEdit*>(QStringLiteral("sizes_edit")),
                                 window.findChild<QLineEdit*>(QStringLiteral("quality_edit")),
                                 window.findChild<QLineEdit*>(QStringLiteral("background_edit")),
                                 window.findChild<QLineEdit*>(QStringLiteral("output_edit")),
                                 window.findChild<QCheckBox*>(QStringLiteral("recursive_box"))};
    for (QWidget* field : fields) {
        QVERIFY(field);
        // Compared in window coordinates, since the panel's fields have another parent and their
        // own x would start from the panel's edge.
        QCOMPARE(at(field, &window).x(), at(ui.folder_edit, &window).x());
    }
}

void WindowTest::about_names_versions_and_licences()
{
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* about = window.findChild<QAction*>(QStringLiteral("about_action"));
    QVERIFY(about);
    // The action is a child of its menu, so the parent leads to the title.
    QCOMPARE(shown_text(qobject_cast<QMenu*>(about->parent())->title()), QStringLiteral("Help"));
    const ModalAnswerer answerer;
    // The box runs inside this call, so the answerer has to exist already and the box can be read
    // as soon as trigger returns.
    about->trigger();
    QCOMPARE(answerer.boxes().size(), 1);
    const SeenBox& box = answerer.boxes().first();
    QCOMPARE(box.title, QStringLiteral("About SVG Vopplet"));
    QCOMPARE(box.parent.data(), &window);
    // The libraries are named with their major version at most, so an update within it does not
    // break the test, while Qt is compared with the full version that is running.
    for (const QString& part : {QStringLiteral(VOPPLET_VERSION), QStringLiteral("librsvg 2."), QStringLiteral("cairo 1."),
                                QStringLiteral("libpng 1."), QStringLiteral("libdeflate 1."),
                                QStringLiteral("libjpeg-turbo "), QStringLiteral("libwebp 1."), QStringLiteral("libzip 1."),
                                QStringLiteral("zlib 1."),
                                QStringLiteral("Qt ") + QString::fromLatin1(qVersion()), QStringLiteral("MIT"),
                                QStringLiteral("LGPL")})
        QVERIFY2(box.text.contains(part), qPrintable(part + QStringLiteral(" not in ") + box.text));
}

// The outputs go below the chosen output folder, the SVG folder gets nothing, and a second run
// takes no output for a drawing.
void WindowTest::output_folder_takes_the_outputs()
{
    TempDir dir;
    const fs::path input = dir / "input";
    // Left uncreated, so the run has to make the chosen output folder itself.
    const fs::path output = dir / "elsewhere";
    fs::create_directories(input);
    write_file(input / "a.svg", testsupport::red_square_svg());
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(true, false, false, false);
    window.findChild<QLineEdit*>(QStringLiteral("output_edit"))->setText(to_qstring(output));
    // The second pass finds the first one's outputs in place and must log the same lines: still
    // one drawing, counted [1/1], with its files written again.
    for (int run = 0; run < 2; ++run) {
        ui.convert(input);
        QVERIFY(ui.wait_for_run_end());
        QCOMPARE(ui.log_lines(), good_file_lines(1, 1, QStringLiteral("a.svg"), true, false)
                                     << QStringLiteral("=== Selesai ==="));
    }
    QVERIFY(fs::is_regular_file(output / "converted" / "PNG Format" / "a.png"));
    // Checked after two runs. With an output folder chosen, not even an empty "converted" folder
    // may appear beside the drawings.
    QVERIFY(!fs::exists(input / "converted"));
    QVERIFY(ui.open_output_btn->isEnabled());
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
    // The counter in the log starts at 1 and the names at 0, so f0.svg is [1/10] and f9.svg is
    // [10/10].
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
    // Convert is pressed directly, as the field still holds the folder. Before any event is
    // handled the buttons must already be locked and the log empty, so the old run's lines cannot
    // mix with the new ones.
    ui.convert_btn->click();
    QVERIFY(!ui.convert_btn->isEnabled());
    QVERIFY(!ui.open_output_btn->isEnabled());
    QVERIFY(ui.log_lines().isEmpty());
    QVERIFY(ui.wait_for_run_end());
    // The list is the same as after the first run: had the copies in "SVG Format" been taken as
    // input, the total would no longer be 10.
    QCOMPARE(ui.log_lines(), expected);
}

void WindowTest::flags_data()
{
    QTest::addColumn<bool>("png");
    QTest::addColumn<bool>("pdf");
    // The complete contents of "converted", in the order in which entry_names lists them. The SVG
    // copies are there in each row, even with no format ticked.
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
    // Comparing all the entries also shows that a format left unticked does not leave an empty
    // folder.
    QCOMPARE(made, folders);
}

// A machine without a sandbox says so once, above the run's lines; one with it says nothing.
void WindowTest::a_missing_sandbox_heads_the_log()
{
    TempDir dir;
    write_file(dir / "logo.svg", testsupport::red_square_svg());
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(true, false, false, false);
    // The lines of a normal run. They are the same with and without a sandbox; the notice may only
    // be added above them.
    const QStringList run = good_file_lines(1, 1, QStringLiteral("logo.svg"), true, false)
                            << QStringLiteral("=== Selesai ===");
    {
        // Asks the program to do without its sandbox for as long as this block lasts, so the
        // notice can be tested on a machine that has one. The second run must stay outside the
        // block.
        const ScopedEnv off(vopplet::no_sandbox_variable, "1");
        ui.convert(dir.path());
        QVERIFY(ui.wait_for_run_end());
        // This test reads shown_lines, where the notice appears; the other tests compare
        // log_lines.
        const QStringList shown = ui.shown_lines();
        QCOMPARE(shown.size(), run.size() + 1);
        // The bracket goes on with a reason that depends on the machine, so only the start of the
        // line is compared.
        QVERIFY2(shown.front().startsWith(QStringLiteral("sandbox not available (")), qPrintable(shown.front()));
        QCOMPARE(shown.mid(1), run);
    }
    // The other half needs a sandbox that works. Without one the second run's log would begin with
    // the notice as well, so there would be nothing to tell apart.
    if (!vopplet::sandbox_support().available())
        QSKIP("this machine offers no sandbox, so every log is headed by the notice");
    ui.convert(dir.path());
    QVERIFY(ui.wait_for_run_end());
    QCOMPARE(ui.shown_lines(), run);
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
    // Wider than high, so that swapped sides would show: at scale 3 the image has to be 18 by 12,
    // at scale 10 it has to be 60 by 40.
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

void WindowTest::more_options_panel()
{
    {
        SVGConverter window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const Ui ui(window);
        QVERIFY(ui.complete());
        auto* button = window.findChild<QToolButton*>(QStringLiteral("more_options_button"));
        auto* panel = window.findChild<QWidget*>(QStringLiteral("more_options_panel"));
        auto* sizes = window.findChild<QLineEdit*>(QStringLiteral("sizes_edit"));
        QVERIFY(button && panel && sizes);
        // A first run shows the window as it always was, with the button below the scale.
        QVERIFY(button->isCheckable());
        QVERIFY(!button->isChecked());
        QVERIFY(!panel->isVisible());
        QVERIFY(panel->isAncestorOf(sizes));
        QVERIFY(at(ui.scale_combo, &window).y() + ui.scale_combo->height() <= at(button, &window).y());
        QVERIFY(at(button, &window).y() + button->height() <= at(ui.convert_btn, &window).y());

        ui.folder_edit->setFocus();
        // The panel is opened from the keyboard here, with the focus in the folder field, so the
        // mnemonic is tested together with the button.
        QTest::keyClick(ui.folder_edit, Qt::Key_M, Qt::AltModifier);
        // A mnemonic clicks its button as a shown click, a moment later.
        QTRY_VERIFY(button->isChecked());
        QVERIFY(panel->isVisible());
        QVERIFY(at(button, &window).y() + button->height() <= at(sizes, &window).y());
        QVERIFY(at(sizes, &window).y() + sizes->height() <= at(ui.convert_btn, &window).y());
        QTest::keyClick(ui.folder_edit, Qt::Key_Z, Qt::AltModifier);
        // Compared at once, with no retry: a label's mnemonic moves the focus while the key is
        // handled, unlike a button's, which clicks later. The key works because the panel is open
        // by now.
        QCOMPARE(QApplication::focusWidget(), sizes);
        // Sizes in the field replace the scale, and the scale box says so.
        QVERIFY(ui.scale_combo->isEnabled());
        sizes->setText(QStringLiteral("16,32"));
        QVERIFY(!ui.scale_combo->isEnabled());
        // Spaces alone count as an empty field, so the scale applies again.
        sizes->setText(QStringLiteral("  "));
        QVERIFY(ui.scale_combo->isEnabled());
        // These three texts are left in the fields for the windows below. The colour is in
        // capitals, so the comparison there also shows that it is stored as typed and not
        // rewritten.
        sizes->setText(QStringLiteral("1x,2x"));
        window.findChild<QLineEdit*>(QStringLiteral("quality_edit"))->setText(QStringLiteral("75"));
        window.findChild<QLineEdit*>(QStringLiteral("background_edit"))->setText(QStringLiteral("#ABCDEF"));
        QVERIFY(window.close());
    }
    // The panel's state and the fields' texts are kept, and so is a closed panel.
    for (const bool open : {true, false}) {
        // Each pass checks what the window before it left and then clicks the button once. The
        // first finds the panel open and closes it, so the second must find it closed, with the
        // same texts in the fields.
        SVGConverter window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const Ui ui(window);
        auto* button = window.findChild<QToolButton*>(QStringLiteral("more_options_button"));
        auto* panel = window.findChild<QWidget*>(QStringLiteral("more_options_panel"));
        auto* sizes = window.findChild<QLineEdit*>(QStringLiteral("sizes_edit"));
        QCOMPARE(button->isChecked(), open);
        QCOMPARE(panel->isVisible(), open);
        QCOMPARE(sizes->text(), QStringLiteral("1x,2x"));
        QCOMPARE(window.findChild<QLineEdit*>(QStringLiteral("quality_edit"))->text(), QStringLiteral("75"));
        QCOMPARE(window.findChild<QLineEdit*>(QStringLiteral("background_edit"))->text(), QStringLiteral("#ABCDEF"));
        // The scale box has no remembered state of its own to rely on here: the sizes brought back
        // from the settings must switch it off just as typing them does.
        QVERIFY(!ui.scale_combo->isEnabled());
        button->click();
        QVERIFY(window.close());
    }
}

void WindowTest::sizes_field_data()
{
    QTest::addColumn<QString>("sizes");
    // Each made file, with its width and height; none: the sizes are refused and nothing runs.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QList<QSize>>("pixels");
    // The drawing is 6 by 4 pixels, so a width of 12 gives a height of 12 * 4 / 6 = 8.
    QTest::newRow("one width keeps the plain name")
        << "w12" << QStringList{"logo.png"} << QList<QSize>{{12, 8}};
    // 1x keeps 6 by 4, 3x gives 18 by 12, and a height of 2 gives a width of 2 * 6 / 4 = 3. The
    // space after the first comma is part of the test: it must not spoil the size behind it.
    QTest::newRow("several get suffixes, 1x the plain name")
        << "1x, 3x,h2" << QStringList{"logo.png", "logo@3x.png", "logo-h2.png"}
        << QList<QSize>{{6, 4}, {18, 12}, {3, 2}};
    // A CSS pixel is 1/96 inch, so 192 dpi doubles the drawing to 12 by 8. A bare 9 sets the
    // longer side, here the width, and the height follows as 9 * 4 / 6 = 6.
    QTest::newRow("a resolution and the longer side")
        << "192dpi,9" << QStringList{"logo-192dpi.png", "logo-9.png"} << QList<QSize>{{12, 8}, {9, 6}};
    // Each of the two is a good size alone; together they would both make the same file.
    QTest::newRow("refused: a size given twice") << "2x,2x" << QStringList{} << QList<QSize>{};
    QTest::newRow("refused: not a size") << "big" << QStringList{} << QList<QSize>{};
}

void WindowTest::sizes_field()
{
    QFETCH(QString, sizes);
    QFETCH(QStringList, files);
    QFETCH(QList<QSize>, pixels);
    TempDir dir;
    write_file(dir / "logo.svg", testsupport::red_square_svg(6, 4));
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(true, false, false, false);
    // The scale box's 5 is what the field replaces.
    ui.pick_scale(5);
    window.findChild<QLineEdit*>(QStringLiteral("sizes_edit"))->setText(sizes);

    // Rows without files expect a refusal, which is modal, so an answerer has to be there before
    // the start. The other rows start their run without one.
    if (files.isEmpty()) {
        const ModalAnswerer answerer;
        ui.convert(dir.path());
        QCOMPARE(answerer.unexpected(), 0);
        QCOMPARE(answerer.boxes().size(), 1);
        // The box must quote the mistake. The text up to the first comma is enough for both rows:
        // "2x" from "2x,2x" and the whole of "big".
        QVERIFY(answerer.boxes().first().text.contains(sizes.section(QLatin1Char(','), 0, 0)));
        QVERIFY(!window.findChild<ConvertWorker*>());
        QVERIFY(!fs::exists(dir / "converted"));
        // Nothing is made, not even the output folder, and the field that holds the mistake is shown.
        QVERIFY(window.findChild<QWidget*>(QStringLiteral("more_options_panel"))->isVisible());
        return;
    }
    ui.convert(dir.path());
    QVERIFY(ui.wait_for_run_end());
    const fs::path folder = dir / "converted" / "PNG Format";
    // Counts what is in the folder, so a file too many fails here even though the loop below looks
    // only for the expected ones.
    QCOMPARE(static_cast<qsizetype>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())),
             files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const testsupport::Image png = testsupport::read_png(folder / files[i].toStdString());
        QCOMPARE(QSize(png.width, png.height), pixels[i]);
        QVERIFY(ui.log_lines().contains(QStringLiteral("\u2713 PNG  -> PNG Format") + path_separator_text() + files[i]));
    }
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
    // The direct connection is the point: the lambda runs in whatever thread changes the document,
    // so the comparison inside can see a wrong one. A queued connection would bring each call to
    // this object's thread and hide it.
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
    // Three drawings with three lines each, the counter, the SVG copy and the PNG, and the closing
    // line: 10 in all.
    QCOMPARE(ui.log_lines().size(), 3 * 3 + 1);
    // Keeps the next check from passing for nothing: zero changes from another thread says
    // something only if changes were seen at all.
    QVERIFY(changes > 0);
    QCOMPARE(changes_off_gui_thread, 0);
}

void WindowTest::bad_files_do_not_stop_batch()
{
    TempDir dir;
    // In name order the batch is empty.svg, good.svg, notxml.svg and x.svg, so the good drawing
    // stands between bad ones and the run has to go on after failures on both sides of it.
    write_file(dir / "empty.svg", "");
    write_file(dir / "good.svg", testsupport::red_square_svg());
    write_file(dir / "notxml.svg", "this is not XML at all");
    // A folder with a drawing's name. It is listed like a file but cannot be copied like one, so
    // it is the case where even the SVG line fails.
    fs::create_directory(dir / "x.svg");

    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(true, true, false, false);

    const auto check_log = [&] {
        const QStringList lines = ui.log_lines();
        // Four drawings with four lines each, the counter and SVG, PNG and PDF, then the closing
        // line: 17. A failure takes the place of a success line, so the count does not depend on
        // how many fail.
        QCOMPARE(lines.size(), 4 * 4 + 1);
        QCOMPARE(lines.last(), QStringLiteral("=== Selesai ==="));
        QCOMPARE(lines.mid(4, 4), good_file_lines(2, 4, QStringLiteral("good.svg"), true, true));
        const QStringList bad{QStringLiteral("empty.svg"), QStringLiteral("notxml.svg"), QStringLiteral("x.svg")};
        // The line at which each bad drawing's group starts. The gap at 4 is the good drawing,
        // compared as a whole just above. Dividing by 4 gives the counter: the group at 8 belongs
        // to notxml.svg and reads [3/4].
        const int at_line[] = {0, 8, 12};
        for (int b = 0; b < 3; ++b) {
            const QStringList group = lines.mid(at_line[b], 4);
            QCOMPARE(group[0], QStringLiteral("[%1/4] %2").arg(at_line[b] / 4 + 1).arg(bad[b]));
            // The copy does not parse the drawing, so an empty file and one that is no XML are
            // still copied and fail in the rendered formats alone. The folder already fails at the
            // copy, with the system's error number in the line.
            if (bad[b] == QStringLiteral("x.svg"))
                QVERIFY2(group[1].startsWith(QStringLiteral("\u2717 SVG  : [Errno ")), qPrintable(group[1]));
            else
                QCOMPARE(group[1], QStringLiteral("\u2713 SVG  -> SVG Format") + path_separator_text() + bad[b]);
            for (const QString& prefix : {QStringLiteral("\u2717 PNG  : "), QStringLiteral("\u2717 PDF  : ")}) {
                const QString& line = group[prefix.contains("PNG") ? 2 : 3];
                // The line must be longer than its prefix, so a failure without a reason is not
                // accepted.
                QVERIFY2(line.startsWith(prefix) && line.size() > prefix.size(), qPrintable(line));
            }
        }
    };

    ui.convert(dir.path());
    QVERIFY(ui.wait_for_run_end());
    check_log();
    // A failing QCOMPARE inside the lambda returns from the lambda and not from the test, so the
    // test has to ask for itself whether to go on.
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

void WindowTest::more_options_data()
{
    // Whether the panel is left open when the window closes. The row that closes it again with the
    // box ticked shows that a hidden choice is kept as well.
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("skip");
    QTest::newRow("opened, skipping") << true << true;
    QTest::newRow("opened, not skipping") << true << false;
    QTest::newRow("closed again, skipping") << false << true;
}

// A first run's window shows only the button; what is chosen in the panel, and whether it is
// open, is there again after a restart.
void WindowTest::more_options()
{
    QFETCH(bool, open);
    QFETCH(bool, skip);
    {
        SVGConverter window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const Ui ui(window);
        QVERIFY(ui.complete());
        auto* button = window.findChild<QToolButton*>(QStringLiteral("more_options_button"));
        auto* panel = window.findChild<QWidget*>(QStringLiteral("more_options_panel"));
        auto* skip_box = window.findChild<QCheckBox*>(QStringLiteral("skip_box"));
        QVERIFY(button && panel && skip_box);
        QVERIFY(button->isVisible());
        QVERIFY(button->isCheckable());
        QVERIFY(!button->isChecked());
        QVERIFY(!panel->isVisible());
        QVERIFY(!skip_box->isChecked());
        QCOMPARE(skip_box->parentWidget(), panel);
        QCOMPARE(shown_text(skip_box->text()), QStringLiteral("Skip up-to-date drawings"));
        // Below the scale row, above the run's buttons.
        QVERIFY(at(ui.scale_combo, &window).y() + ui.scale_combo->height() <= at(button, &window).y());
        QVERIFY(at(button, &window).y() + button->height() <= at(ui.convert_btn, &window).y());

        button->click();
        QVERIFY(panel->isVisible());
        QVERIFY(at(button, &window).y() + button->height() <= at(skip_box, &window).y());
        // Set before the panel may be closed again, as a user would do it; closing the panel must
        // not undo the choice.
        skip_box->setChecked(skip);
        if (!open)
            button->click();
        QCOMPARE(panel->isVisible(), open);
        QVERIFY(window.close());
    }
    SVGConverter again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    // Looked up again in the new window, since the earlier pointers belonged to a window that no
    // longer exists.
    auto* button = again.findChild<QToolButton*>(QStringLiteral("more_options_button"));
    auto* panel = again.findChild<QWidget*>(QStringLiteral("more_options_panel"));
    auto* skip_box = again.findChild<QCheckBox*>(QStringLiteral("skip_box"));
    QVERIFY(button && panel && skip_box);
    QCOMPARE(button->isChecked(), open);
    QCOMPARE(panel->isVisible(), open);
    QCOMPARE(skip_box->isChecked(), skip);
}

// The second run over an unchanged folder converts nothing, gives each output its own line, and
// its summary counts the drawings left as they were; one drawing changed in between is converted.
void WindowTest::skip_up_to_date_run()
{
    TempDir dir;
    write_file(dir / "a.svg", testsupport::red_square_svg());
    write_file(dir / "b.svg", testsupport::red_square_svg());
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    auto* skip_box = window.findChild<QCheckBox*>(QStringLiteral("skip_box"));
    QVERIFY(skip_box);
    ui.set_formats(true, true, false, false);
    // On from the start, so the first run also shows that the choice skips nothing when there are
    // no outputs yet.
    skip_box->setChecked(true);

    ui.convert(dir.path());
    QVERIFY(ui.wait_for_run_end());
    QCOMPARE(ui.log_lines(), good_file_lines(1, 2, QStringLiteral("a.svg"), true, true)
                                 << good_file_lines(2, 2, QStringLiteral("b.svg"), true, true)
                                 << QStringLiteral("=== Selesai ==="));
    QCOMPARE(ui.progress_label->text(), QStringLiteral("2 files: 2 converted, 0 up to date"));

    const QString sep = path_separator_text();
    ui.convert_btn->click();
    QVERIFY(ui.wait_for_run_end());
    QStringList skipped;
    // Four lines for each drawing, the counter and one for each output, so `skipped` holds 8 lines
    // and the first 4 are those of a.svg. The comparison after the next run depends on that split.
    for (const QString& stem : {QStringLiteral("a"), QStringLiteral("b")})
        skipped << QStringLiteral("[%1/2] %2.svg").arg(stem == QLatin1String("a") ? 1 : 2).arg(stem)
                << QStringLiteral("= SVG  -> SVG Format") + sep + stem + QStringLiteral(".svg (up to date)")
                << QStringLiteral("= PNG  -> PNG Format") + sep + stem + QStringLiteral(".png (up to date)")
                << QStringLiteral("= PDF  -> PDF Format") + sep + stem + QStringLiteral(".pdf (up to date)");
    // The closing line is added to a copy, because << changes the list it is applied to and
    // `skipped` is needed again for the third run.
    QCOMPARE(ui.log_lines(), QStringList(skipped) << QStringLiteral("=== Selesai ==="));
    QCOMPARE(ui.progress_label->text(), QStringLiteral("2 files: 0 converted, 2 up to date"));

    // A drawing of another size, so the file's content really differs from the one converted
    // before.
    write_file(dir / "b.svg", testsupport::red_square_svg(8, 8));
    ui.convert_btn->click();
    QVERIFY(ui.wait_for_run_end());
    // a.svg keeps its four skipped lines while b.svg gets ordinary ones with the counter still at
    // [2/2]: a skipped drawing keeps its place in the count. mid returns a new list, so `skipped`
    // stays as it is.
    QCOMPARE(ui.log_lines(), skipped.mid(0, 4) << good_file_lines(2, 2, QStringLiteral("b.svg"), true, true)
                                               << QStringLiteral("=== Selesai ==="));
    QCOMPARE(ui.progress_label->text(), QStringLiteral("2 files: 1 converted, 1 up to date"));

    // Without the choice, the summary is the usual one, and everything is converted.
    skip_box->setChecked(false);
    ui.convert_btn->click();
    QVERIFY(ui.wait_for_run_end());
    QCOMPARE(ui.log_lines(), good_file_lines(1, 2, QStringLiteral("a.svg"), true, true)
                                 << good_file_lines(2, 2, QStringLiteral("b.svg"), true, true)
                                 << QStringLiteral("=== Selesai ==="));
    // The wording itself changes with the choice: converted and up to date when skipping, done and
    // with failures when not. Nothing is skipped here although the outputs are all current.
    QCOMPARE(ui.progress_label->text(), QStringLiteral("2 files: 2 done, 0 with failures"));
}



void WindowTest::image_options_data()
{
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("background");
    // The field whose value is refused; empty: the run goes.
    QTest::addColumn<QString>("refused");
    // What the JPEG's transparent corner is laid on, and the PNG's corner (alpha 0: left transparent).
    QTest::addColumn<QColor>("jpeg_corner");
    QTest::addColumn<QColor>("png_corner");
    // The first entry of the JPEG's luminance table: libjpeg's base of 16 scaled for the quality.
    QTest::addColumn<int>("luminance_dc");
    // Alpha 0 marks the rows whose PNG stays transparent. The JPEG has no alpha, so the same rows
    // expect white there.
    const QColor clear(0, 0, 0, 0);
    // From quality 50 up, libjpeg scales its base table by 200 - 2 * quality percent. For 92 that
    // is 16, and (16 * 16 + 50) / 100 gives 3 in whole numbers.
    QTest::newRow("empty: quality 92, transparent") << "" << "" << "" << QColor(Qt::white) << clear << 3;
    // Below 50 the percentage is 5000 / quality: 125 for 40, so (16 * 125 + 50) / 100 = 20.
    QTest::newRow("a colour for all, quality 40")
        << "40" << "#336699" << "" << QColor(0x33, 0x66, 0x99) << QColor(0x33, 0x66, 0x99) << 20;
    // The scale is 0 percent at quality 100, and libjpeg raises the resulting 0 to the smallest
    // allowed step, 1. The word is accepted in any case and with spaces around it.
    QTest::newRow("Transparent typed, quality 100") << "100" << " TRANSPARENT " << "" << QColor(Qt::white) << clear << 1;
    // 5000 / 5 is 1000 percent, so 16 becomes 160. The spaces around the number must not make it
    // invalid.
    QTest::newRow("quality 5, in spaces") << " 5 " << "" << "" << QColor(Qt::white) << clear << 160;
    // One below and, in the next row, one above the range of 1 to 100. The colours and the last
    // column are not read in refused rows.
    QTest::newRow("refused: quality 0") << "0" << "" << "quality_edit" << QColor() << QColor() << 0;
    QTest::newRow("refused: quality 101") << "101" << "#ffffff" << "quality_edit" << QColor() << QColor() << 0;
    // Begins with a valid digit, so a reader that stops at the first bad character would take it
    // as quality 9.
    QTest::newRow("refused: quality 9x") << "9x" << "" << "quality_edit" << QColor() << QColor() << 0;
    QTest::newRow("refused: five digits") << "" << "#12345" << "background_edit" << QColor() << QColor() << 0;
    // QColor itself knows this name, so the row shows that the field takes the # form and does not
    // pass any text on to QColor.
    QTest::newRow("refused: a colour's name") << "50" << "red" << "background_edit" << QColor() << QColor() << 0;
    // The right length with wrong digits, where the row with five digits has the length wrong.
    QTest::newRow("refused: not hex") << "" << "#ggg000" << "background_edit" << QColor() << QColor() << 0;
}

namespace {

// The first value of a JPEG's first quantization table (DQT), read from the file's markers.
int first_quantizer(const fs::path& path)
{
    const std::string bytes = testsupport::read_file(path);
    // Starts behind the two bytes that open each JPEG. The bound leaves room for the marker, its
    // length, the table's id and the first value, which is the furthest byte read below.
    for (std::size_t i = 2; i + 5 < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) != 0xff)
            continue;
        // A segment is skipped by its length, which counts its own two bytes but not the marker.
        // With FF E0 at 2 and a length of 16, i becomes 2 + 1 + 16 = 19 and the loop's step makes
        // it 20, where the next marker begins. This keeps bytes inside a segment from being taken
        // for a marker.
        const auto marker = static_cast<unsigned char>(bytes[i + 1]);
        // After the table marker come two length bytes and one byte with precision and id, so the
        // first value is the sixth byte, at i + 5. Reading one byte fits tables of 8-bit
        // precision.
        if (marker == 0xdb)
            return static_cast<unsigned char>(bytes[i + 5]);
        // Every marker before the tables has a length.
        if (marker >= 0xe0 || marker == 0xfe)
            i += 1 + (static_cast<unsigned char>(bytes[i + 2]) << 8 | static_cast<unsigned char>(bytes[i + 3]));
    }
    // No table was found. The expected values are all positive, so this cannot pass for one of
    // them.
    return -1;
}

}  // namespace

// The quality and background fields reach the outputs, read as the CLI reads its options; a value
// the CLI would refuse is refused before anything is made, with the panel open on its field.
void WindowTest::image_options()
{
    QFETCH(QString, quality);
    QFETCH(QString, background);
    QFETCH(QString, refused);
    QFETCH(QColor, jpeg_corner);
    QFETCH(QColor, png_corner);
    QFETCH(int, luminance_dc);
    TempDir dir;
    // Transparent but for a red square in the middle, far enough from the corner that JPEG's
    // halved colour (16 px blocks below quality 90) keeps the corner's own.
    write_file(dir / "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                                 "<rect x=\"24\" y=\"24\" width=\"16\" height=\"16\" fill=\"#ff0000\"/></svg>");
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const Ui ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(true, false, false, false);
    // set_formats covers the first four formats, so the JPEG box is ticked by itself. PNG goes
    // along to show the same background without loss.
    window.findChild<QCheckBox*>(QStringLiteral("fmt_jpg"))->setChecked(true);
    auto* quality_edit = window.findChild<QLineEdit*>(QStringLiteral("quality_edit"));
    auto* background_edit = window.findChild<QLineEdit*>(QStringLiteral("background_edit"));
    QVERIFY(quality_edit && background_edit);
    quality_edit->setText(quality);
    background_edit->setText(background);

    if (!refused.isEmpty()) {
        const ModalAnswerer answerer;
        ui.convert(dir.path());
        QCOMPARE(answerer.unexpected(), 0);
        QCOMPARE(answerer.boxes().size(), 1);
        // The box names the value that was refused, without the spaces typed around it. The row
        // says which of the two fields that is.
        const QString typed = (refused == QStringLiteral("quality_edit") ? quality : background).trimmed();
        QVERIFY2(answerer.boxes().first().text.contains(typed), qPrintable(answerer.boxes().first().text));
        QVERIFY(!window.findChild<ConvertWorker*>());
        QVERIFY(!fs::exists(dir / "converted"));
        QVERIFY(window.findChild<QWidget*>(QStringLiteral("more_options_panel"))->isVisible());
        // The cursor ends in the field to be corrected. The row with quality 101 has a valid
        // background beside it, so the focus must follow the mistake and not simply go to one
        // fixed field.
        QCOMPARE(window.focusWidget(), window.findChild<QWidget*>(refused));
        QVERIFY(ui.log_lines().isEmpty());
        return;
    }
    ui.convert(dir.path());
    QVERIFY(ui.wait_for_run_end());
    const fs::path jpeg_path = dir / "converted" / "JPG Format" / "logo.jpg";
    const QImage jpeg(to_qstring(jpeg_path));
    const QImage png(to_qstring(dir / "converted" / "PNG Format" / "logo.png"));
    QCOMPARE(jpeg.size(), QSize(64, 64));
    QCOMPARE(png.size(), QSize(64, 64));
    // Lossy, but a flat corner is its block's mean, whose coefficient is 8 times it: rounded to
    // the table's step, it comes back within half of that step over 8 (a couple of levels at the
    // usual qualities), for each channel.
    const int tolerance = std::max(3, luminance_dc / 16 + 2);
    // The allowance just above follows the table's step: 3 gives 3 / 16 + 2 = 2, raised to 3; 20
    // gives 3; 160 gives 12, of which 10 is half the step over 8.
    const QColor corner = jpeg.pixelColor(0, 0);
    for (const auto& [got, want] : {std::pair{corner.red(), jpeg_corner.red()}, std::pair{corner.green(), jpeg_corner.green()},
                                    std::pair{corner.blue(), jpeg_corner.blue()}})
        QVERIFY2(std::abs(got - want) <= tolerance,
                 qPrintable(corner.name() + QStringLiteral(" for ") + jpeg_corner.name()));
    // A point inside the red square, which covers 24 to 39 both ways. The limits are wide because
    // the halved colour and coarse steps change the red, and the check is only that the drawing
    // lies over the background.
    const QColor centre = jpeg.pixelColor(32, 32);
    QVERIFY2(centre.red() > 200 && centre.green() < 60 && centre.blue() < 60, qPrintable(centre.name()));
    const QColor png_pixel = png.pixelColor(0, 0);
    // PNG is lossless, so its corner is compared exactly. The colour is compared in opaque rows
    // alone, because the colour behind a fully transparent pixel has no meaning.
    QCOMPARE(png_pixel.alpha(), png_corner.alpha());
    if (png_corner.alpha() == 255)
        QCOMPARE(png_pixel.rgb(), png_corner.rgb());
    // The pixels could look right at many qualities. The table in the file is what shows that the
    // number from the field reached the encoder.
    QCOMPARE(first_quantizer(jpeg_path), luminance_dc);
}

// Pick opens the colour dialog at the field's colour and writes the chosen one in; a dialog
// cancelled leaves the field as it was.
void WindowTest::background_pick()
{
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The panel is closed on a first run, and the field and its button are inside it.
    window.findChild<QToolButton*>(QStringLiteral("more_options_button"))->click();
    auto* field = window.findChild<QLineEdit*>(QStringLiteral("background_edit"));
    auto* pick = window.findChild<QPushButton*>(QStringLiteral("background_pick_btn"));
    QVERIFY(field && pick);
    QCOMPARE(shown_text(pick->text()), QStringLiteral("Pick\u2026"));
    QCOMPARE(field->placeholderText(), QStringLiteral("Transparent"));

    // One use of the dialog: the text in the field, the colour the dialog must open at, how it is
    // ended, and the text afterwards.
    struct Case {
        QString before;
        QColor opened_at;
        bool accept;
        QString after;
    };
    // An empty field and one that holds no colour both open the dialog at white. An accepted
    // colour is written as # and six small hex digits; a cancelled dialog gives back even a text
    // that is no colour.
    const Case cases[] = {{QStringLiteral("#102030"), QColor(0x10, 0x20, 0x30), true, QStringLiteral("#a0b1c2")},
                          {QString(), QColor(Qt::white), true, QStringLiteral("#a0b1c2")},
                          {QStringLiteral("#102030"), QColor(0x10, 0x20, 0x30), false, QStringLiteral("#102030")},
                          {QStringLiteral("not a colour"), QColor(Qt::white), false, QStringLiteral("not a colour")}};
    for (const Case& each : cases) {
        field->setText(each.before);
        // Starts invalid, so if no colour dialog came up the comparison with the expected colour
        // fails.
        QColor opened_at;
        const ModalAnswerer answerer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QColorDialog*>(modal);
            QVERIFY(dialog);
            // Read before the colour is changed in the next step; afterwards it would be the
            // test's own.
            opened_at = dialog->currentColor();
            // Changed in the cancelled cases too, so they show that a colour chosen and then given
            // up does not reach the field.
            dialog->setCurrentColor(QColor(0xa0, 0xb1, 0xc2));
            if (each.accept)
                dialog->accept();
            else
                dialog->reject();
        });
        pick->click();
        QCOMPARE(answerer.others(), 1);
        QCOMPARE(opened_at, each.opened_at);
        QCOMPARE(field->text(), each.after);
    }
}

// Makes the QApplication that the windows need before the first test runs. The generated moc file
// is included below because the two QObject classes with their macro stand in this source and not
// in a header.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
