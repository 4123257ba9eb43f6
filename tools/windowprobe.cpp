// SPDX-License-Identifier: MIT
// A Qt generic plugin for the package checks. Loaded into the installed program with
// QT_QPA_GENERIC_PLUGINS=windowprobe (or -plugin windowprobe), it waits for the program's event
// loop to run, prints one line per visible top-level window ("window: <title>") on standard error,
// and for a message box the lines of its text ("text: <line>"), and ends the program with
// status 0. So the check reads the title the real binary shows, on the offscreen platform, without
// a display and without changing the program.
//
// With the parameters convert:<formats>:<scale> (-plugin windowprobe:convert:png:4; formats
// joined by +), it then runs one conversion through the window itself, as a user would: it ticks
// those formats' boxes alone, picks the scale, clears the choices a fresh run does without (sizes,
// output folder, subfolders, skipping) and clicks Convert for the folder the program was started
// with. Once the run has ended (Convert enabled again) it prints the log's lines ("log: <line>") and
// the summary under the bar ("summary: <text>") and ends the program with status 0. A message box
// instead of a run (a refusal) is printed as above and ends it with status 1; a window without the
// controls it needs, with status 2.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGenericPlugin>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

void print(const char* tag, const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", tag, qUtf8Printable(text));
}

// The visible windows and message boxes; true when a message box was among them.
bool print_windows()
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible())
            print("window", window->title());
    }
    bool box_shown = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (const auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            box_shown = true;
            for (const QString& line : box->text().split(QLatin1Char('\n')))
                print("text", line);
        }
    }
    std::fflush(stderr);
    return box_shown;
}

// The main window: the top-level widget that holds the Convert button.
QWidget* main_window()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->findChild<QPushButton*>(QStringLiteral("convert_btn")))
            return widget;
    }
    return nullptr;
}

class WindowProbe : public QObject {
public:
    explicit WindowProbe(const QString& parameters)
    {
        const QStringList parts = parameters.split(QLatin1Char(':'));
        if (parts.size() == 3 && parts[0] == QLatin1String("convert")) {
            convert = true;
            formats = parts[1].split(QLatin1Char('+'), Qt::SkipEmptyParts);
            scale = parts[2];
        }
        // Fires on the first pass of whichever event loop runs first: the main window's, or the
        // start-up box's when the renderer check fails (then that box's title is what gets printed).
        QTimer::singleShot(0, this, [this] {
            const bool box_shown = print_windows();
            if (!convert || box_shown) {
                QCoreApplication::exit(0);
                return;
            }
            start_run();
        });
    }

private:
    void start_run()
    {
        window = main_window();
        QComboBox* scale_combo = window ? window->findChild<QComboBox*>(QStringLiteral("scale_combo")) : nullptr;
        const int scale_index = scale_combo ? scale_combo->findText(scale) : -1;
        if (!window || scale_index < 0) {
            print("probe", QStringLiteral("no window with a Convert button and the scale %1").arg(scale));
            QCoreApplication::exit(2);
            return;
        }
        QStringList ticked;
        for (QCheckBox* box : window->findChildren<QCheckBox*>()) {
            const QString name = box->objectName();
            if (name.startsWith(QLatin1String("fmt_"))) {
                box->setChecked(formats.contains(name.mid(4)));
                if (box->isChecked())
                    ticked << name.mid(4);
            } else if (name == QLatin1String("recursive_box") || name == QLatin1String("skip_box")) {
                box->setChecked(false);
            }
        }
        if (ticked.size() != formats.size()) {
            print("probe", QStringLiteral("the window has boxes for %1 of the formats %2")
                               .arg(ticked.join(QLatin1Char('+')), formats.join(QLatin1Char('+'))));
            QCoreApplication::exit(2);
            return;
        }
        scale_combo->setCurrentIndex(scale_index);
        for (const char* name : {"sizes_edit", "output_edit"}) {
            if (auto* field = window->findChild<QLineEdit*>(QLatin1String(name)))
                field->clear();
        }
        if (const auto* folder = window->findChild<QLineEdit*>(QStringLiteral("folder_edit")))
            print("folder", folder->text());
        convert_button = window->findChild<QPushButton*>(QStringLiteral("convert_btn"));
        // A refusal's box runs an event loop of its own inside the click: the watch sees it there.
        watch = new QTimer(this);
        connect(watch, &QTimer::timeout, this, &WindowProbe::look);
        watch->start(100);
        convert_button->click();
        if (!run_started)
            run_started = !convert_button->isEnabled();
    }

    void look()
    {
        if (print_boxes_only()) {
            QCoreApplication::exit(1);
            return;
        }
        if (!run_started) {
            run_started = !convert_button->isEnabled();
            return;
        }
        if (!convert_button->isEnabled())
            return;
        watch->stop();
        if (const auto* log = window->findChild<QPlainTextEdit*>(QStringLiteral("log_text"))) {
            for (const QString& line : log->toPlainText().split(QLatin1Char('\n')))
                print("log", line);
        }
        if (const auto* label = window->findChild<QLabel*>(QStringLiteral("progress_label")))
            print("summary", label->text());
        std::fflush(stderr);
        QCoreApplication::exit(0);
    }

    // A message box shown during the run (a refusal, a warning): its text, as at the start.
    static bool print_boxes_only()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (const auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                print_windows();
                return true;
            }
        }
        return false;
    }

    bool convert = false;
    QStringList formats;
    QString scale;
    QWidget* window = nullptr;
    QPushButton* convert_button = nullptr;
    QTimer* watch = nullptr;
    bool run_started = false;
};

}  // namespace

class WindowProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "windowprobe.json")

public:
    QObject* create(const QString&, const QString& parameters) override { return new WindowProbe(parameters); }
};

#include "windowprobe.moc"
