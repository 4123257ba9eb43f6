// SPDX-License-Identifier: MIT
#include "logview.h"

#include "plainbox.h"

#include <QAction>
#include <QColor>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <cmath>
#include <memory>

namespace {

// WCAG's relative luminance and contrast ratio: what makes a colour readable on a background.
double luminance(const QColor& colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A deep red on light backgrounds, a light red on dark ones: whichever stands out more against the
// background of the moment, so a dark theme does not hide the failures.
QColor failure_colour(const QColor& background)
{
    const QColor deep(0xb0, 0x1c, 0x1c), light(0xff, 0x8a, 0x80);
    return contrast(deep, background) >= contrast(light, background) ? deep : light;
}

constexpr QChar failure_mark(0x2717);  // ✗, how every failure line begins

}  // namespace

// Colours by layout formats only: the document holds nothing but the lines' plain text.
class LogView::FailureMarks : public QSyntaxHighlighter {
public:
    explicit FailureMarks(QTextDocument* document) : QSyntaxHighlighter(document) {}

    void set_colour(const QColor& colour)
    {
        if (format_.foreground().color() == colour)
            return;
        format_.setForeground(colour);
        rehighlight();
    }

protected:
    void highlightBlock(const QString& text) override
    {
        if (text.startsWith(failure_mark))
            setFormat(0, static_cast<int>(text.size()), format_);
    }

private:
    QTextCharFormat format_;
};

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // Read-only text is selectable by mouse alone; keyboard users need Ctrl+A and Ctrl+C too.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A long run's lines would otherwise pile up as undo steps nobody can take.
    setUndoRedoEnabled(false);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    marks = new FailureMarks(document());
    marks->set_colour(failure_colour(palette().color(QPalette::Base)));
}

void LogView::append_line(const QString& line)
{
    appendPlainText(line);
}

void LogView::set_save_folder(const QString& folder)
{
    save_folder = folder;
}

void LogView::save_log()
{
    const QString start = QDir(save_folder.isEmpty() ? QDir::homePath() : save_folder)
                              .filePath(QStringLiteral("svgvopplet-log.txt"));
    const QString path = QFileDialog::getSaveFileName(window(), tr("Save log"), start,
                                                      tr("Text files (*.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    const QByteArray text = (toPlainText() + QLatin1Char('\n')).toUtf8();
    // Text mode: Windows editors expect CRLF.
    const bool saved = file.open(QIODevice::WriteOnly | QIODevice::Text) && file.write(text) == text.size() &&
                       file.commit();
    if (!saved)
        warn_plain(window(), tr("Error"), tr("Failed to save log: ") + file.errorString());
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    const std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    menu->addSeparator();
    QAction* save = menu->addAction(tr("&Save log\u2026"));
    save->setObjectName(QStringLiteral("save_log_action"));
    save->setEnabled(!document()->isEmpty());
    // Acted on once the menu is closed, so the file chooser does not open inside the menu's loop.
    if (menu->exec(event->globalPos()) == save)
        save_log();
}

void LogView::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && marks)
        marks->set_colour(failure_colour(palette().color(QPalette::Base)));
}
