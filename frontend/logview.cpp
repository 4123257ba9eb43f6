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
#include <QTextBlock>
#include <QTextCharFormat>

#include <algorithm>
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
// background of the moment, so a dark theme does not hide the failures. The same for the notes'
// amber and the grey of what a stop left.
QColor readable(const QColor& deep, const QColor& light, const QColor& background)
{
    return contrast(deep, background) >= contrast(light, background) ? deep : light;
}

QColor failure_colour(const QColor& background)
{
    return readable(QColor(0xb0, 0x1c, 0x1c), QColor(0xff, 0x8a, 0x80), background);
}

QColor note_colour(const QColor& background)
{
    return readable(QColor(0x8a, 0x5a, 0x00), QColor(0xff, 0xc8, 0x57), background);
}

QColor stopped_colour(const QColor& background)
{
    return readable(QColor(0x6e, 0x6e, 0x6e), QColor(0xa8, 0xa8, 0xa8), background);
}

constexpr QChar failure_mark(0x2717);  // ✗, how every failure line begins
constexpr QChar success_mark(0x2713);  // ✓

bool is_failure(const QString& line)
{
    return line.startsWith(failure_mark);
}

// Every output's name ends in its extension, so a success line that ends in a parenthesis carries
// a note: an output made with something missing or changed.
bool has_note(const QString& line)
{
    return line.startsWith(success_mark) && line.endsWith(QLatin1Char(')'));
}

bool is_stopped(const QString& line)
{
    return line.startsWith(QLatin1String("- "));
}

bool is_file_line(const QString& line)
{
    return line.startsWith(QLatin1Char('['));
}

}  // namespace

// Colours by layout formats only: the document holds nothing but the lines' plain text.
class LogView::LineMarks : public QSyntaxHighlighter {
public:
    explicit LineMarks(QTextDocument* document) : QSyntaxHighlighter(document) {}

    void set_background(const QColor& background)
    {
        const QColor failure = failure_colour(background);
        if (set_ && failure_.foreground().color() == failure)
            return;
        set_ = true;
        failure_.setForeground(failure);
        note_.setForeground(note_colour(background));
        stopped_.setForeground(stopped_colour(background));
        rehighlight();
    }

protected:
    void highlightBlock(const QString& text) override
    {
        if (is_failure(text))
            setFormat(0, static_cast<int>(text.size()), failure_);
        else if (has_note(text))
            setFormat(0, static_cast<int>(text.size()), note_);
        else if (is_stopped(text))
            setFormat(0, static_cast<int>(text.size()), stopped_);
    }

private:
    QTextCharFormat failure_, note_, stopped_;
    bool set_ = false;
};

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // Read-only text is selectable by mouse alone; keyboard users need Ctrl+A and Ctrl+C too.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A long run's lines would otherwise pile up as undo steps nobody can take.
    setUndoRedoEnabled(false);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    marks = new LineMarks(document());
    marks->set_background(palette().color(QPalette::Base));
    setPlaceholderText(tr("Choose a folder of SVG drawings and press Convert"));
}

void LogView::append_line(const QString& line)
{
    const int first = document()->isEmpty() ? 0 : document()->blockCount();
    appendPlainText(line);
    if (only_failures)
        apply_filter(first);
}

void LogView::clear_log()
{
    clear();
    save_header.clear();
    save_footer.clear();
    last_file_line = -1;
}

void LogView::set_save_header(const QStringList& lines)
{
    save_header = lines;
}

void LogView::set_save_footer(const QString& line)
{
    save_footer = line;
}

QString LogView::saved_text() const
{
    QStringList parts;
    if (!save_header.isEmpty())
        parts << save_header.join(QLatin1Char('\n')) << QString();
    parts << toPlainText();
    if (!save_footer.isEmpty())
        parts << QString() << save_footer;
    return parts.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void LogView::show_failures_only(bool only)
{
    if (only == only_failures)
        return;
    only_failures = only;
    last_file_line = -1;
    if (only) {
        apply_filter(0);
    } else {
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            block.setVisible(true);
        document()->markContentsDirty(0, document()->characterCount());
    }
    viewport()->update();
    ensureCursorVisible();
}

void LogView::apply_filter(int first)
{
    QTextDocument* text = document();
    // The block before the new ones may be a file line made visible again by a failure below it.
    const int from = text->findBlockByNumber(std::max(0, first - 1)).position();
    for (QTextBlock block = text->findBlockByNumber(first); block.isValid(); block = block.next()) {
        const QString line = block.text();
        const bool failure = is_failure(line);
        if (is_file_line(line))
            last_file_line = block.blockNumber();
        block.setVisible(failure);
        if (failure && last_file_line >= 0)
            text->findBlockByNumber(last_file_line).setVisible(true);
    }
    text->markContentsDirty(from, text->characterCount() - from);
}

bool LogView::go_to_failure(bool forward)
{
    const QTextDocument* text = document();
    const int here = textCursor().blockNumber();
    const int count = text->blockCount();
    // A cursor that marks no failure yet may stand on one: forward, that one comes first.
    for (int step = forward && !textCursor().hasSelection() ? 0 : 1; step <= count; ++step) {
        const int number = ((here + (forward ? step : -step)) % count + count) % count;
        const QTextBlock block = text->findBlockByNumber(number);
        if (is_failure(block.text())) {
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            setTextCursor(cursor);
            ensureCursorVisible();
            return true;
        }
    }
    return false;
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
    const QByteArray text = saved_text().toUtf8();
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
        marks->set_background(palette().color(QPalette::Base));
}
