// SPDX-License-Identifier: MIT
// The "Open Output Folder" button end to end: that it waits for the first run, which folder it
// hands to the opener and as what, when it hands over nothing, that the window goes on while the
// opener runs, and the one box for an opener that fails, is ended by a signal or cannot be found. A stand-in opener (stand_in_opener.cpp), put
// first on the search path under the platform's opener name, records its arguments and answers as
// told. The quoting rules and every sentence form are tested with the engine's command texts; the
// conversion run itself is left to the window's own tests.
#include "fsutil.h"
#include "modalanswerer.h"
#include "text.h"
#include "programs.h"
#include "qtpaths.h"
#include "svgconverter.h"
#include "testsupport.h"
#include "windowui.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

QString opener_name()
{
    return QString::fromStdString(vopplet::folder_opener(vopplet::host_platform()).command);
}

// How the sentence shows a path without quotes in it: in single quotes, backslashes doubled.
QString shown(QString path)
{
    return QLatin1Char('\'') + path.replace(QLatin1String("\\"), QLatin1String("\\\\")) + QLatin1Char('\'');
}

QString converted_of(const QString& folder)
{
    return folder + QDir::separator() + QStringLiteral("converted");
}

// The opener runs on its own; a box about it comes once it has ended.
void wait_for_openers(const QWidget& window)
{
    QTRY_VERIFY_WITH_TIMEOUT(window.findChildren<QProcess*>().isEmpty(), 120000);
}

}  // namespace

class OpenFolderTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void buttonDisabledUntilFirstRunEnds();
    void buttonFollowsTheFolderOfTheLastRun();
    void handsOverOneArgument_data();
    void handsOverOneArgument();
    void handsOverNothingWithoutConverted_data();
    void handsOverNothingWithoutConverted();
    void readsFieldAtEachClick();
    void windowGoesOnWhileOpenerRuns();
    void relativeFolderReachesTheOpenerAbsolute();
    void failingStatusShowsOneBox_data();
    void failingStatusShowsOneBox();
    void signalShowsSignalBox_data();
    void signalShowsSignalBox();
    void missingOpenerShowsBox();

private:
    // The argument lists of every start of the stand-in since the last init().
    QList<QStringList> calls() const;
    QString make_folder(const QString& name, bool with_converted = true);
    void click_open(const QString& field);
    void run_once(SVGConverter& window);
    void check_usable();

    ScratchSettings settings;
    TempDir bin;
    TempDir work;
    fs::path calls_log;
    std::unique_ptr<ScopedEnv> path_env;
    std::unique_ptr<ScopedEnv> log_env;
    std::unique_ptr<SVGConverter> window;
};

void OpenFolderTest::initTestCase()
{
    std::string name = vopplet::folder_opener(vopplet::host_platform()).command;
    if (vopplet::host_platform() == vopplet::Platform::Windows)
        name += ".exe";
    vopplet::copy_file_with_mode(vopplet::path_from_utf8(STAND_IN_OPENER), bin / name);

    const QByteArray old_path = qgetenv("PATH");
    const QByteArray separator = vopplet::host_platform() == vopplet::Platform::Windows ? ";" : ":";
    path_env = std::make_unique<ScopedEnv>("PATH", to_qstring(bin.path()).toLocal8Bit() + separator + old_path);
    calls_log = work / "calls.log";
    log_env = std::make_unique<ScopedEnv>("VOPPLET_OPENER_LOG", to_qstring(calls_log).toLocal8Bit());

    window = std::make_unique<SVGConverter>();
    window->show();
    run_once(*window);
}

void OpenFolderTest::init()
{
    std::error_code ignored;
    fs::remove(calls_log, ignored);
    qunsetenv("VOPPLET_OPENER_STATUS");
    qunsetenv("VOPPLET_OPENER_SIGNAL");
    qunsetenv("VOPPLET_OPENER_HOLD");
}

QList<QStringList> OpenFolderTest::calls() const
{
    const std::string data = testsupport::read_file(calls_log);
    QList<QByteArray> fields = QByteArray::fromStdString(data).split('\0');
    fields.removeLast();  // after the final NUL
    QList<QStringList> out;
    for (qsizetype at = 0; at < fields.size();) {
        const int count = fields[at++].toInt();
        QStringList args;
        for (int i = 0; i < count && at < fields.size(); ++i)
            args << QString::fromUtf8(fields[at++]);
        out << args;
    }
    return out;
}

QString OpenFolderTest::make_folder(const QString& name, bool with_converted)
{
    const fs::path folder = work / to_fs_path(name);
    fs::create_directories(with_converted ? folder / "converted" : folder);
    return to_qstring(folder);
}

// Another folder in the field turns the button off until that folder's run (see
// buttonFollowsTheFolderOfTheLastRun): what the opener is given is asked of the window itself.
void OpenFolderTest::click_open(const QString& field)
{
    window->findChild<QLineEdit*>("folder_edit")->setText(field);
    window->open_output_folder();
    wait_for_openers(*window);
}

// A real run over one drawing with every format off, which ends quickly with only the SVG copy.
void OpenFolderTest::run_once(SVGConverter& target)
{
    static int runs = 0;
    const QString input = make_folder(QStringLiteral("input-%1").arg(++runs), false);
    testsupport::write_file(to_fs_path(input) / "a.svg", testsupport::red_square_svg());
    for (QCheckBox* box : target.findChildren<QCheckBox*>())
        box->setChecked(false);
    target.findChild<QLineEdit*>("folder_edit")->setText(input);
    auto* convert = target.findChild<QPushButton*>("convert_btn");
    QTest::mouseClick(convert, Qt::LeftButton);
    QVERIFY(!convert->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(convert->isEnabled(), 120000);
    QVERIFY(target.findChild<QPushButton*>("open_output_btn")->isEnabled());
}

void OpenFolderTest::check_usable()
{
    QVERIFY(window->findChild<QPushButton*>("convert_btn")->isEnabled());
    qunsetenv("VOPPLET_OPENER_STATUS");
    qunsetenv("VOPPLET_OPENER_SIGNAL");
    const QString folder = make_folder(QStringLiteral("again"));
    const qsizetype before = calls().size();
    ModalAnswerer watcher;
    click_open(folder);
    QCOMPARE(calls().size(), before + 1);
    QCOMPARE(watcher.boxes().size(), 0);
}

void OpenFolderTest::buttonDisabledUntilFirstRunEnds()
{
    SVGConverter fresh;
    fresh.show();
    auto* open = fresh.findChild<QPushButton*>("open_output_btn");
    QVERIFY(!open->isEnabled());

    // Even with an output root in place, the disabled button starts nothing.
    fresh.findChild<QLineEdit*>("folder_edit")->setText(make_folder(QStringLiteral("early")));
    QTest::mouseClick(open, Qt::LeftButton);
    wait_for_openers(fresh);
    QCOMPARE(calls().size(), 0);

    run_once(fresh);
    if (QTest::currentTestFailed())
        return;
    QTest::mouseClick(open, Qt::LeftButton);
    wait_for_openers(fresh);
    QCOMPARE(calls().size(), 1);
}

// With an output folder the button opens its output root; another folder named turns it off, as
// the last run's outputs are not that folder's.
void OpenFolderTest::buttonFollowsTheFolderOfTheLastRun()
{
    SVGConverter fresh;
    fresh.show();
    auto* open = fresh.findChild<QPushButton*>("open_output_btn");
    const QString elsewhere = QDir::toNativeSeparators(to_qstring(work / "elsewhere"));
    fresh.findChild<QLineEdit*>("output_edit")->setText(elsewhere);
    run_once(fresh);
    if (QTest::currentTestFailed())
        return;
    QTest::mouseClick(open, Qt::LeftButton);
    wait_for_openers(fresh);
    QCOMPARE(calls(), QList<QStringList>{{converted_of(elsewhere)}});

    fresh.findChild<QLineEdit*>("folder_edit")->setText(make_folder(QStringLiteral("another")));
    QVERIFY(!open->isEnabled());
    QVERIFY(fresh.findChild<QPlainTextEdit*>("log_text")->toPlainText().isEmpty());
    run_once(fresh);
    if (QTest::currentTestFailed())
        return;
    fresh.findChild<QLineEdit*>("output_edit")->setText(QString());
    QVERIFY(!open->isEnabled());
}

void OpenFolderTest::handsOverOneArgument_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("plain");
    QTest::newRow("spaces") << QStringLiteral("with  some spaces ");
    QTest::newRow("non-ASCII") << QStringLiteral("gambar ünï 图形 😀");
    QTest::newRow("single quote") << QStringLiteral("it's");
    if (vopplet::host_platform() != vopplet::Platform::Windows) {  // names Windows refuses
        QTest::newRow("both quotes") << QStringLiteral("it's \"quoted\"");
        QTest::newRow("shell syntax") << QStringLiteral("$(touch x); `y` | z & * \\");
    }
}

void OpenFolderTest::handsOverOneArgument()
{
    QFETCH(QString, name);
    const QString folder = make_folder(name);
    ModalAnswerer watcher;
    click_open(folder);
    QCOMPARE(calls(), QList<QStringList>{{converted_of(folder)}});
    QCOMPARE(watcher.boxes().size(), 0);
}

void OpenFolderTest::handsOverNothingWithoutConverted_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("expected_calls");
    QTest::newRow("folder without converted") << make_folder(QStringLiteral("bare"), false) << 0;
    QTest::newRow("no such folder") << to_qstring(work / "nowhere") << 0;
    QTest::newRow("empty field") << QString() << 0;
    const QString with_file = make_folder(QStringLiteral("with-file"), false);
    testsupport::write_file(to_fs_path(converted_of(with_file)), "not a folder");
    QTest::newRow("file named converted") << with_file << 1;
}

void OpenFolderTest::handsOverNothingWithoutConverted()
{
    QFETCH(QString, field);
    QFETCH(int, expected_calls);
    ModalAnswerer watcher;
    click_open(field);
    QCOMPARE(calls().size(), expected_calls);
    if (expected_calls > 0)
        QCOMPARE(calls().first(), QStringList{converted_of(field)});
    QCOMPARE(watcher.boxes().size(), 0);
}

void OpenFolderTest::readsFieldAtEachClick()
{
    const QString first = make_folder(QStringLiteral("first"));
    const QString second = make_folder(QStringLiteral("second"));
    click_open(first);
    click_open(second);
    click_open(first);
    const QList<QStringList> expected{{converted_of(first)}, {converted_of(second)}, {converted_of(first)}};
    QCOMPARE(calls(), expected);
}

void OpenFolderTest::windowGoesOnWhileOpenerRuns()
{
    const fs::path release = work / "release";
    qputenv("VOPPLET_OPENER_HOLD", to_qstring(release).toLocal8Bit());
    // Lets the stand-in go however this test ends, so that no later test waits for it.
    struct Releaser {
        const fs::path& file;
        ~Releaser() { testsupport::write_file(file, ""); }
    } releaser{release};
    ModalAnswerer watcher;
    auto* field = window->findChild<QLineEdit*>("folder_edit");
    field->setText(make_folder(QStringLiteral("held")));
    window->open_output_folder();

    // The click is over while the opener still runs, and the window takes input.
    QTRY_COMPARE(calls().size(), 1);
    const QList<QProcess*> running = window->findChildren<QProcess*>();
    QCOMPARE(running.size(), 1);
    QVERIFY(running.first()->state() != QProcess::NotRunning);
    QTest::keyClicks(field, QStringLiteral("typed"));
    QVERIFY(field->text().endsWith(QStringLiteral("typed")));

    testsupport::write_file(release, "");
    wait_for_openers(*window);
    QCOMPARE(watcher.boxes().size(), 0);
    QCOMPARE(calls().size(), 1);
}

// A folder typed as "-x" must reach the opener as a path, not as an option.
void OpenFolderTest::relativeFolderReachesTheOpenerAbsolute()
{
    const QString folder = make_folder(QStringLiteral("-x"));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(to_qstring(work.path())));
    click_open(QStringLiteral("-x"));
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(calls(), QList<QStringList>{{converted_of(folder)}});
}

void OpenFolderTest::failingStatusShowsOneBox_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("shown_path");
    const QString plain = converted_of(make_folder(QStringLiteral("failing")));
    QTest::newRow("status 1") << QStringLiteral("failing") << QByteArray("1") << shown(plain);
    QTest::newRow("status 4") << QStringLiteral("failing") << QByteArray("4") << shown(plain);
    QTest::newRow("status 255") << QStringLiteral("failing") << QByteArray("255") << shown(plain);
    // A single quote in the path switches the whole argument to double quotes.
    const QString quoted = converted_of(make_folder(QStringLiteral("it's")));
    QTest::newRow("quote in path") << QStringLiteral("it's") << QByteArray("2")
                                   << QLatin1Char('"') + shown(quoted).mid(1).chopped(1) + QLatin1Char('"');
#ifndef Q_OS_WIN
    // Shown as it stands, not taken for markup that would make the rest bold.
    const QString markup = converted_of(make_folder(QStringLiteral("<b>bold")));
    QTest::newRow("markup in path") << QStringLiteral("<b>bold") << QByteArray("1") << shown(markup);
#endif
}

void OpenFolderTest::failingStatusShowsOneBox()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, status);
    QFETCH(QString, shown_path);
    qputenv("VOPPLET_OPENER_STATUS", status);
    ModalAnswerer watcher;
    click_open(make_folder(name));
    QCOMPARE(calls().size(), 1);
    QCOMPARE(watcher.boxes().size(), 1);
    const SeenBox& box = watcher.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, QStringLiteral("Failed to open folder: Command '['%1', %2]' returned non-zero exit status %3.")
                           .arg(opener_name(), shown_path, QString::fromLatin1(status)));
    QVERIFY(!box.as_markup);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parent.data(), static_cast<QWidget*>(window.get()));
    check_usable();
}

void OpenFolderTest::signalShowsSignalBox_data()
{
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QString>("described");
    QTest::newRow("SIGTERM") << QByteArray("15") << QStringLiteral("SIGTERM (15)");
    QTest::newRow("SIGKILL") << QByteArray("9") << QStringLiteral("SIGKILL (9)");
}

void OpenFolderTest::signalShowsSignalBox()
{
    if (vopplet::host_platform() == vopplet::Platform::Windows)
        QSKIP("Windows ends processes with exit codes, not signals");
    QFETCH(QByteArray, signal);
    QFETCH(QString, described);
    qputenv("VOPPLET_OPENER_SIGNAL", signal);
    const QString folder = make_folder(QStringLiteral("signalled"));
    ModalAnswerer watcher;
    click_open(folder);
    QCOMPARE(calls().size(), 1);
    QCOMPARE(watcher.boxes().size(), 1);
    QCOMPARE(watcher.boxes().first().title, QStringLiteral("Error"));
    QCOMPARE(watcher.boxes().first().text,
             QStringLiteral("Failed to open folder: Command '['%1', %2]' died with signal %3.")
                 .arg(opener_name(), shown(converted_of(folder)), described));
    check_usable();
}

void OpenFolderTest::missingOpenerShowsBox()
{
    const QString folder = make_folder(QStringLiteral("unopened"));
    {
        TempDir empty;
        const ScopedEnv no_opener("PATH", to_qstring(empty.path()).toLocal8Bit());
        ModalAnswerer watcher;
        click_open(folder);
        QCOMPARE(calls().size(), 0);
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes().first().title, QStringLiteral("Error"));
        QCOMPARE(watcher.boxes().first().icon, QMessageBox::Warning);
        QCOMPARE(watcher.boxes().first().text,
                 QStringLiteral("Failed to open folder: Command '%1' was not found.").arg(opener_name()));
    }
    check_usable();
}

QTEST_MAIN(OpenFolderTest)
#include "tst_openfolder.moc"
