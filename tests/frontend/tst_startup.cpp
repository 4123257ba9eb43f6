// SPDX-License-Identifier: MIT
// run_app, the whole start-up: a failing renderer check shows the one critical "Dependency
// missing" box, no window, and ends with status 1; a passing check shows the window and the
// event loop's status 0 comes back once it is closed; a folder on the command line (as a file
// manager's "Open with" gives it) is in the window's field when it shows; the window and the
// start-up box carry the program's icon in every size the build renders, from the icons built into
// the program (the offscreen platform has no icon theme of its own), and an icon theme that has
// the program's icon is asked first.
// run_app makes the QApplication itself, so this test has no application of its own: everything
// that needs one is set up from inside the renderer check, which run_app calls after making it.
// Left to others: the window's contents and actions (tst_window.cpp).

#include "modalanswerer.h"
#include "windowui.h"

#include "programs.h"
#include "startup.h"
#include "svgconverter.h"

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Seen {
    QList<SeenBox> boxes;
    int unexpected_dialogs = 0;
    int windows_shown = 0;
    QString folder_field;  // as the window showed it
    QList<QSize> window_icon_sizes;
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
                if (auto* field = widget->findChild<QLineEdit*>(QStringLiteral("folder_edit")))
                    seen.folder_field = field->text();
                seen.window_icon_sizes = widget->windowIcon().availableSizes();
                widget->close();
            }
        }
    }

    // The window reads and writes its settings here, never in the user's.
    ScratchSettings settings;
    Seen& seen;
    ModalAnswerer answerer;
    QTimer timer;
};

// problem: what the renderer check says is wrong, empty when the renderer works.
int run_with_problem(const std::string& problem, Seen& seen, const std::vector<std::string>& arguments = {})
{
    std::vector<std::string> storage{"tst_startup"};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    return run_app(argc, argv.data(), [&] {
        new StartupWatcher(seen);
        return problem;
    });
}

int run_with_check(bool renderer_ok, Seen& seen, const std::vector<std::string>& arguments = {})
{
    return run_with_problem(
        renderer_ok ? std::string() : vopplet::renderer_install_command(vopplet::host_platform()), seen, arguments);
}

QList<QSize> sorted(QList<QSize> sizes)
{
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) {
        return std::pair(a.width(), a.height()) < std::pair(b.width(), b.height());
    });
    return sizes;
}

// The sizes dist/icons.cmake renders the icon at.
QList<QSize> built_sizes()
{
    QList<QSize> sizes;
    for (const QString& side : QStringLiteral(VOPPLET_ICON_SIZES).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        sizes.append(QSize(side.toInt(), side.toInt()));
    return sorted(sizes);
}

// An icon theme of one 16 px image of the program's icon, under `root`.
bool write_icon_theme(const std::filesystem::path& root, const QString& name)
{
    const std::filesystem::path theme = root / name.toStdString();
    std::filesystem::create_directories(theme / "16x16" / "apps");
    testsupport::write_file(theme / "index.theme", "[Icon Theme]\nName=Test\nDirectories=16x16/apps\n\n"
                                                   "[16x16/apps]\nSize=16\nType=Fixed\n");
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image.save(to_qstring(theme / "16x16" / "apps" / VOPPLET_APP_ID ".png"));
}

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void renderer_missing();
    void renderer_problem_is_the_boxs_instruction();
    void renderer_present();
    void folder_on_command_line_data();
    void folder_on_command_line();
    void window_icon_data();
    void window_icon();

private:
    std::optional<QStringList> theme_paths_before;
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

// On Windows the problem names the renderer's DLL and what is wrong with it: the box says that,
// not the install command of a package manager.
void StartupTest::renderer_problem_is_the_boxs_instruction()
{
    const std::string problem = "C:\\Program Files\\SVG Vopplet\\bin\\libvips-42.dll is missing: unpack the zip again";
    Seen seen;
    QCOMPARE(run_with_problem(problem, seen), 1);
    QCOMPARE(seen.windows_shown, 0);
    QCOMPARE(seen.boxes.size(), 1);
    const QStringList lines = seen.boxes.first().text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("librsvg belum ter-install."));
    QCOMPARE(lines[2], QString::fromStdString(problem));
}

void StartupTest::renderer_present()
{
    Seen seen;
    QCOMPARE(run_with_check(true, seen), 0);
    QCOMPARE(seen.windows_shown, 1);
    QVERIFY(seen.boxes.isEmpty());
    QCOMPARE(seen.unexpected_dialogs, 0);
}

void StartupTest::folder_on_command_line_data()
{
    QTest::addColumn<QString>("given");  // what the command line names
    QTest::addColumn<bool>("after_qt_options");
    QTest::newRow("a folder") << "folder" << false;
    QTest::newRow("a file in it") << "file" << false;
    QTest::newRow("its file:// address") << "address" << false;
    QTest::newRow("a folder after Qt's own options") << "folder" << true;
    QTest::newRow("a folder that is not there") << "missing" << false;
    QTest::newRow("nothing") << "nothing" << false;
}

void StartupTest::folder_on_command_line()
{
    QFETCH(QString, given);
    QFETCH(bool, after_qt_options);
    testsupport::TempDir dir;
    const std::filesystem::path folder = dir / "from the file manager";
    std::filesystem::create_directory(folder);
    testsupport::write_file(folder / "a.svg", testsupport::red_square_svg());
    const QString folder_text = QDir::toNativeSeparators(to_qstring(folder));

    std::vector<std::string> arguments;
    if (after_qt_options)
        arguments = {"-style", "fusion"};
    QString expected = folder_text;
    if (given == "folder") {
        arguments.push_back(to_qstring(folder).toLocal8Bit().toStdString());
    } else if (given == "file") {
        arguments.push_back(to_qstring(folder / "a.svg").toLocal8Bit().toStdString());
    } else if (given == "address") {
        arguments.push_back(QUrl::fromLocalFile(to_qstring(folder)).toEncoded().toStdString());
    } else if (given == "missing") {
        expected = to_qstring(dir / "gone");
        arguments.push_back(expected.toLocal8Bit().toStdString());
    } else {
        expected.clear();
    }

    Seen seen;
    QCOMPARE(run_with_check(true, seen, arguments), 0);
    QCOMPARE(seen.windows_shown, 1);
    QCOMPARE(seen.unexpected_dialogs, 0);
    QCOMPARE(seen.folder_field, expected);
}

void StartupTest::window_icon_data()
{
    QTest::addColumn<bool>("renderer_ok");  // false: the icon of the "Dependency missing" box
    QTest::addColumn<bool>("theme_has_icon");
    QTest::addColumn<QList<QSize>>("expected");
    QVERIFY(built_sizes().size() > 1);
    QTest::newRow("the window, built-in icon") << true << false << built_sizes();
    QTest::newRow("the start-up box, built-in icon") << false << false << built_sizes();
    QTest::newRow("the window, from an icon theme") << true << true << QList<QSize>{QSize(16, 16)};
}

void StartupTest::window_icon()
{
    QFETCH(bool, renderer_ok);
    QFETCH(bool, theme_has_icon);
    QFETCH(QList<QSize>, expected);
    testsupport::TempDir themes;
    if (theme_has_icon) {
        const QString theme = QStringLiteral("vopplet-test");
        QVERIFY(write_icon_theme(themes.path(), theme));
        theme_paths_before = QIcon::themeSearchPaths();
        QIcon::setThemeSearchPaths({to_qstring(themes.path())});
        QIcon::setThemeName(theme);
    }

    Seen seen;
    QCOMPARE(run_with_check(renderer_ok, seen), renderer_ok ? 0 : 1);
    QCOMPARE(seen.windows_shown, renderer_ok ? 1 : 0);
    QCOMPARE(seen.boxes.size(), renderer_ok ? 0 : 1);
    const QList<QSize> shown = renderer_ok ? seen.window_icon_sizes : seen.boxes.first().window_icon_sizes;
    QCOMPARE(sorted(shown), expected);
}

void StartupTest::cleanup()
{
    // The icon theme belongs to the process, not to the application: it outlives run_app.
    if (theme_paths_before) {
        QIcon::setThemeName(QString());
        QIcon::setThemeSearchPaths(*theme_paths_before);
        theme_paths_before.reset();
    }
}

QTEST_APPLESS_MAIN(StartupTest)
#include "tst_startup.moc"
