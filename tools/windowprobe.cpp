// SPDX-License-Identifier: MIT
// A Qt generic plugin for the package check. Loaded into the installed program with
// QT_QPA_GENERIC_PLUGINS=windowprobe, it waits for the program's event loop to run, prints one line
// per visible top-level window ("window: <title>") on standard error, and for a message box the
// lines of its text ("text: <line>"), and ends the program with
// status 0. So the check reads the title the real binary shows, on the offscreen platform, without
// a display and without changing the program.
#include <QGenericPlugin>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

class WindowProbe : public QObject {
public:
    WindowProbe()
    {
        // Fires on the first pass of whichever event loop runs first: the main window's, or the
        // start-up box's when the renderer check fails (then that box's title is what gets printed).
        QTimer::singleShot(0, this, [] {
            for (QWindow* window : QGuiApplication::topLevelWindows()) {
                if (window->isVisible())
                    std::fprintf(stderr, "window: %s\n", qUtf8Printable(window->title()));
            }
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (const auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    for (const QString& line : box->text().split(QLatin1Char('\n')))
                        std::fprintf(stderr, "text: %s\n", qUtf8Printable(line));
                }
            }
            std::fflush(stderr);
            QCoreApplication::exit(0);
        });
    }
};

}  // namespace

class WindowProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "windowprobe.json")

public:
    QObject* create(const QString&, const QString&) override { return new WindowProbe; }
};

#include "windowprobe.moc"
