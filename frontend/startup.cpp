// SPDX-License-Identifier: MIT
#include "startup.h"

#include "programs.h"
#include "running.h"
#include "svgconverter.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <QMessageBox>
#include <QStringList>

namespace {

// The PNGs rendered at build time, embedded (frontend/CMakeLists.txt): the icon when the theme
// has none, as when run from the build tree, and on Windows, which has no icon theme.
QIcon built_in_icon()
{
    QIcon icon;
    QDirIterator png(QStringLiteral(":/appicon"), {QStringLiteral("*.png")}, QDir::Files,
                     QDirIterator::Subdirectories);
    while (png.hasNext())
        icon.addFile(png.next());
    return icon;
}

}  // namespace

int run_app(int& argc, char** argv, const std::function<std::string()>& renderer_problem)
{
    // A file-size limit (ulimit -f) fails the output that passes it, with the system's reason,
    // instead of closing the window with SIGXFSZ.
    vopplet::ignore_file_size_signal();
    QApplication app(argc, argv);
    // Lets Wayland compositors match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VOPPLET_APP_ID));
    // Before the renderer check, so that its box has the icon too. An installed theme icon comes
    // first, as the desktop shows that one for the program elsewhere.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VOPPLET_APP_ID), built_in_icon()));
    // Where QSettings keeps the window's choices, in the platform's usual place. The application
    // name is also the class of the X11 window, which the desktop entry's StartupWMClass names.
    QCoreApplication::setOrganizationName(QStringLiteral("SVG Vopplet"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vopplet.example.org"));
    QCoreApplication::setApplicationName(QStringLiteral("svgvopplet"));

    if (const std::string problem = renderer_problem(); !problem.empty()) {
        // The problem says what to do: the packages to install, or on Windows the DLL that is
        // missing or wrong.
        const QString text = QStringLiteral("librsvg belum ter-install.\n\n%1").arg(QString::fromStdString(problem));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Dependency missing"), text, QMessageBox::Ok);
        box.exec();
        return 1;
    }

    SVGConverter window;
    // `svgvopplet FOLDER`, as a file manager's "Open with" starts it; Qt has taken its own options out.
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1)
        window.set_folder(arguments.at(1));
    window.show();
    return app.exec();
}
