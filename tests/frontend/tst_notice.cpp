// SPDX-License-Identifier: MIT
// What the desktop hears of a run: the title's progress while it goes, and the notification at the
// end of a long run that ended while the window was not the active one. The notifications go to a
// stand-in org.freedesktop.Notifications on a session bus of this test's own (dbus-daemon), which
// records each call. The Windows half (the taskbar's progress) is left to the Windows check.
#include "modalanswerer.h"
#include "windowui.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>

using testsupport::TempDir;
using testsupport::write_file;

namespace {

struct Notice {
    QString app;
    QString summary;
    QString body;
    QVariantMap hints;
};

}  // namespace

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<Notice> seen;

public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int)
    {
        seen.push_back({app, summary, body, hints});
        return static_cast<uint>(seen.size());
    }
};

class NoticeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void title_shows_the_progress();
    void long_run_in_the_background_is_told_data();
    void long_run_in_the_background_is_told();

private:
    QProcess bus_daemon;
    FakeNotifications fake;
    ScratchSettings settings;
};

void NoticeTest::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        QSKIP("no dbus-daemon to run a session bus of the test's own");
    bus_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QVERIFY(bus_daemon.waitForStarted());
    QTRY_VERIFY(bus_daemon.canReadLine());
    const QByteArray address = bus_daemon.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Before the window's first use of the session bus, which reads it once.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("service"));
    QVERIFY(service.isConnected());
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
}

void NoticeTest::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    if (bus_daemon.state() != QProcess::NotRunning) {
        bus_daemon.terminate();
        bus_daemon.waitForFinished();
    }
}

void NoticeTest::title_shows_the_progress()
{
    TempDir dir;
    for (int i = 0; i < 3; ++i)
        write_file(dir / ("d" + std::to_string(i) + ".svg"), testsupport::red_square_svg());
    SVGConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const WindowUi ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(true, false, false, false);
    ui.convert(dir.path());
    QCOMPARE(window.windowTitle(), QStringLiteral("0 % \u2013 SVG Vopplet"));
    QStringList titles;
    QObject::connect(&window, &QWidget::windowTitleChanged, [&](const QString& title) { titles << title; });
    QVERIFY(ui.wait_for_run_end());
    QCOMPARE(window.windowTitle(), QStringLiteral("SVG Vopplet"));
    QVERIFY2(titles.contains(QStringLiteral("100 % \u2013 SVG Vopplet")), qPrintable(titles.join('|')));
}

void NoticeTest::long_run_in_the_background_is_told_data()
{
    QTest::addColumn<bool>("long_run");
    QTest::addColumn<bool>("in_background");
    QTest::addColumn<bool>("broken");
    QTest::addColumn<int>("notices");
    QTest::newRow("long, behind another window") << true << true << false << 1;
    QTest::newRow("long, with a failure, behind another window") << true << true << true << 1;
    QTest::newRow("short, behind another window") << false << true << false << 0;
    QTest::newRow("long, watched") << true << false << false << 0;
}

void NoticeTest::long_run_in_the_background_is_told()
{
    QFETCH(bool, long_run);
    QFETCH(bool, in_background);
    QFETCH(bool, broken);
    QFETCH(int, notices);
    fake.seen.clear();
    TempDir dir;
    write_file(dir / "a.svg", testsupport::red_square_svg());
    if (broken)
        write_file(dir / "b.svg", "<svg");
    SVGConverter window;
    // A run of any length counts as long here: waiting 30 s is not what the test is about.
    window.set_long_run(long_run ? 0 : 3600 * 1000);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget other;
    const WindowUi ui(window);
    QVERIFY(ui.complete());
    ui.set_formats(true, false, false, false);
    window.activateWindow();
    QTRY_VERIFY(window.isActiveWindow());
    ui.convert(dir.path());
    if (in_background) {
        other.show();
        other.activateWindow();
        QTRY_VERIFY(!window.isActiveWindow());
    }
    QVERIFY(ui.wait_for_run_end());
    // The call is not waited for; give the bus time to bring any.
    QTest::qWait(500);
    QTRY_COMPARE(fake.seen.size(), notices);
    if (notices == 0)
        return;
    const Notice& notice = fake.seen.first();
    QCOMPARE(notice.app, QStringLiteral("SVG Vopplet"));
    QCOMPARE(notice.body, ui.progress_label->text().toHtmlEscaped());
    QCOMPARE(notice.summary.contains(QStringLiteral("failures")), broken);
    QCOMPARE(notice.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral(VOPPLET_APP_ID));
}

QTEST_MAIN(NoticeTest)
#include "tst_notice.moc"
