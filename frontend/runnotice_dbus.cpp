// SPDX-License-Identifier: MIT
// Linux and the other freedesktop systems: the notification goes to org.freedesktop.Notifications
// on the session bus; no taskbar there shows a program's progress in a standard way.
#include "runnotice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

struct RunNotice::Platform {};

RunNotice::RunNotice(QWidget* window) : QObject(window), window_(window) {}

RunNotice::~RunNotice() = default;

void RunNotice::show_progress(qsizetype, qsizetype) {}

void RunNotice::clear_progress(bool) {}

void RunNotice::notify(const QString& title, const QString& body, bool failures)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    // The desktop finds the icon and the program's name through its entry.
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(VOPPLET_APP_ID));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(failures ? 2 : 1)));
    // Servers that read markup in the body would take a file name's '<' or '&' for some.
    call << QStringLiteral("SVG Vopplet") << 0u << QStringLiteral(VOPPLET_APP_ID) << title << body.toHtmlEscaped()
         << QStringList() << hints << -1;
    // Not waited for: a slow or missing server must not hold the window up.
    bus.send(call);
}
