#include "startup.h"

#include "platform.h"
#include "svgconverter.h"

#include <QApplication>
#include <QMessageBox>

int run_app(int& argc, char** argv, const std::function<bool()>& renderer_check)
{
    QApplication app(argc, argv);
    // Lets Wayland compositors match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VOPPLET_APP_ID));

    if (!renderer_check()) {
        const QString text = QStringLiteral("librsvg belum ter-install.\n\n%1")
                                 .arg(QString::fromStdString(vopplet::renderer_install_command(vopplet::host_platform())));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Dependency missing"), text, QMessageBox::Ok);
        box.exec();
        return 1;
    }

    SVGConverter window;
    window.show();
    return app.exec();
}
