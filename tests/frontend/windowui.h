// SPDX-License-Identifier: MIT
// What the window tests share: the window's widgets found by object name, the steps of a run as a
// user takes them, a scratch place for QSettings and a scoped environment variable.
#pragma once

#include "convertworker.h"
#include "platformkind.h"
#include "qtpaths.h"
#include "sandbox.h"
#include "svgconverter.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>

// Generous ceiling for a run to end under the sanitizers; tests never depend on how fast it is.
inline constexpr int run_timeout_ms = 300000;

struct WindowUi {
    explicit WindowUi(QWidget& window)
        : folder_edit(window.findChild<QLineEdit*>(QStringLiteral("folder_edit"))),
          browse_btn(window.findChild<QPushButton*>(QStringLiteral("browse_btn"))),
          png(window.findChild<QCheckBox*>(QStringLiteral("fmt_png"))),
          pdf(window.findChild<QCheckBox*>(QStringLiteral("fmt_pdf"))),
          eps(window.findChild<QCheckBox*>(QStringLiteral("fmt_eps"))),
          ai(window.findChild<QCheckBox*>(QStringLiteral("fmt_ai"))),
          scale_combo(window.findChild<QComboBox*>(QStringLiteral("scale_combo"))),
          convert_btn(window.findChild<QPushButton*>(QStringLiteral("convert_btn"))),
          stop_btn(window.findChild<QPushButton*>(QStringLiteral("stop_btn"))),
          open_output_btn(window.findChild<QPushButton*>(QStringLiteral("open_output_btn"))),
          progress_bar(window.findChild<QProgressBar*>(QStringLiteral("progress_bar"))),
          progress_label(window.findChild<QLabel*>(QStringLiteral("progress_label"))),
          log_text(window.findChild<QPlainTextEdit*>(QStringLiteral("log_text"))),
          footer_label(window.findChild<QLabel*>(QStringLiteral("footer_label")))
    {
    }
    bool complete() const
    {
        return folder_edit && browse_btn && png && pdf && eps && ai && scale_combo && convert_btn && stop_btn &&
               open_output_btn && progress_bar && progress_label && log_text && footer_label;
    }
    // Every line the log shows.
    QStringList shown_lines() const
    {
        const QString text = log_text->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    // The run's own lines: a machine without a sandbox (Windows, a kernel without Landlock) heads
    // every log with a line saying so, which the tests of a run's lines leave out.
    QStringList log_lines() const
    {
        QStringList lines = shown_lines();
        if (const std::optional<std::string> notice = vopplet::sandbox_notice();
            notice && !lines.isEmpty() && lines.front() == QString::fromStdString(*notice))
            lines.removeFirst();
        return lines;
    }
    void set_formats(bool png_on, bool pdf_on, bool eps_on, bool ai_on) const
    {
        png->setChecked(png_on);
        pdf->setChecked(pdf_on);
        eps->setChecked(eps_on);
        ai->setChecked(ai_on);
    }
    void pick_scale(int factor) const { scale_combo->setCurrentIndex(scale_combo->findText(QString::number(factor))); }
    // What a user does for a run: name the folder, press Convert.
    void convert(const std::filesystem::path& folder) const
    {
        folder_edit->setText(to_qstring(folder));
        convert_btn->click();
    }
    bool wait_for_run_end() const
    {
        return QTest::qWaitFor([this] { return convert_btn->isEnabled(); }, run_timeout_ms);
    }
    bool wait_for_log_line(const QString& prefix) const
    {
        return QTest::qWaitFor(
            [&] {
                for (const QString& line : log_lines())
                    if (line.startsWith(prefix))
                        return true;
                return false;
            },
            run_timeout_ms);
    }

    QLineEdit* folder_edit;
    QPushButton* browse_btn;
    QCheckBox* png;
    QCheckBox* pdf;
    QCheckBox* eps;
    QCheckBox* ai;
    QComboBox* scale_combo;
    QPushButton* convert_btn;
    QPushButton* stop_btn;
    QPushButton* open_output_btn;
    QProgressBar* progress_bar;
    QLabel* progress_label;
    QPlainTextEdit* log_text;
    QLabel* footer_label;
};

// A label's or button's text as it shows: the mnemonic's '&' gone, "&&" a plain '&'.
inline QString shown_text(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// QSettings of this process live in a fresh folder of their own while the object is alive, as INI
// files on every platform (the Windows registry has no test location), so no test reads or
// writes the user's settings. The native format is moved too, for Qt's own file chooser, which
// keeps its history there (on Windows that stays in the registry).
class ScratchSettings {
public:
    ScratchSettings()
    {
        if (QCoreApplication::organizationName().isEmpty())
            QCoreApplication::setOrganizationName(QStringLiteral("SVG Vopplet tests"));
        if (QCoreApplication::applicationName().isEmpty())
            QCoreApplication::setApplicationName(QStringLiteral("svgvopplet-tests"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        for (const QSettings::Format format : {QSettings::IniFormat, QSettings::NativeFormat}) {
            QSettings::setPath(format, QSettings::UserScope, to_qstring(dir_ / "user"));
            QSettings::setPath(format, QSettings::SystemScope, to_qstring(dir_ / "system"));
        }
    }
    ScratchSettings(const ScratchSettings&) = delete;
    ScratchSettings& operator=(const ScratchSettings&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
};

// Sets an environment variable for the life of the object and puts the old state back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

inline QString path_separator_text()
{
    return QString(QLatin1Char(vopplet::path_separator(vopplet::host_platform())));
}

// The lines a good drawing gives with EPS and AI off.
inline QStringList good_file_lines(int i, int n, const QString& name, bool png, bool pdf)
{
    const QString stem = name.chopped(4);
    const QString sep = path_separator_text();
    QStringList lines{QStringLiteral("[%1/%2] %3").arg(i).arg(n).arg(name),
                      QStringLiteral("\u2713 SVG  -> SVG Format") + sep + name};
    if (png)
        lines << QStringLiteral("\u2713 PNG  -> PNG Format") + sep + stem + QStringLiteral(".png");
    if (pdf)
        lines << QStringLiteral("\u2713 PDF  -> PDF Format") + sep + stem + QStringLiteral(".pdf");
    return lines;
}
