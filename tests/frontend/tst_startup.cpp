// run_app, the whole start-up: a failing renderer check shows the one critical "Dependency
// missing" box, no window, and ends with status 1; a passing check shows the window and the
// event loop's status 0 comes back once it is closed.
// run_app makes the QApplication itself, so this test has no application of its own: everything
// that needs one is set up from inside the renderer check, which run_app calls after making it.
// Left to others: the window's contents and actions (tst_window.cpp).

#include "modalanswerer.h"

#include "platform.h"
#include "startup.h"
#include "svgconverter.h"

#include <QTest>

#include <memory>

namespace {

struct Seen {
    QList<SeenBox> boxes;
    int unexpected_dialogs = 0;
    int windows_shown = 0;
};

// Answers boxes and closes the main window as soon as it shows; lives as long as the application.
class StartupWatcher : public QObject {
public:
    explicit StartupWatcher(Seen& seen) : QObject(qApp), seen(seen)
    {
        connect(&timer, &QTimer::timeout, this, [this] { look(); });
        timer.start(5);
    }
    ~StartupWatcher() override
    {
        seen.boxes = answerer.boxes();
        seen.unexpected_dialogs = answerer.unexpected();
    }

private:
    void look()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<SVGConverter*>(widget) && widget->isVisible()) {
                ++seen.windows_shown;
                widget->close();
            }
        }
    }

    Seen& seen;
    ModalAnswerer answerer;
    QTimer timer;
};

int run_with_check(bool renderer_ok, Seen& seen)
{
    static char name[] = "tst_startup";
    char* argv[] = {name, nullptr};
    int argc = 1;
    return run_app(argc, argv, [&] {
        new StartupWatcher(seen);
        return renderer_ok;
    });
}

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void renderer_missing();
    void renderer_present();
};

void StartupTest::renderer_missing()
{
    Seen seen;
    QCOMPARE(run_with_check(false, seen), 1);
    QCOMPARE(seen.unexpected_dialogs, 0);
    QCOMPARE(seen.windows_shown, 0);
    QCOMPARE(seen.boxes.size(), 1);
    const SeenBox& box = seen.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Dependency missing"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    const QStringList lines = box.text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("librsvg belum ter-install."));
    QCOMPARE(lines[1], QString());
    QCOMPARE(lines[2], QString::fromStdString(vopplet::renderer_install_command(vopplet::host_platform())));
    QVERIFY(lines[2].contains(QStringLiteral("librsvg")));
}

void StartupTest::renderer_present()
{
    Seen seen;
    QCOMPARE(run_with_check(true, seen), 0);
    QCOMPARE(seen.windows_shown, 1);
    QVERIFY(seen.boxes.isEmpty());
    QCOMPARE(seen.unexpected_dialogs, 0);
}

QTEST_APPLESS_MAIN(StartupTest)
#include "tst_startup.moc"
