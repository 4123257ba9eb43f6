// SPDX-License-Identifier: MIT
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

class QContextMenuEvent;
class QEvent;
class QTextBlock;

// The run's log: lines shown as the plain text they are, in a fixed-pitch font so the padded tags
// line up. Failure lines come in a red, outputs made with a note in an amber and the line of a file
// a stop left unfinished in grey, each chosen against the current background. It can show the
// failures alone, with the line of the file each belongs to, and move from one failure to the next.
// Its context menu copies, selects all and saves the log to a file.
class LogView : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit LogView(QWidget* parent = nullptr);

    void append_line(const QString& line);
    // Where "Save log…" first offers to put the file.
    void set_save_folder(const QString& folder);
    // What a saved log begins with (the run's date, folders and choices) and ends with (its summary).
    void set_save_header(const QStringList& lines);
    void set_save_footer(const QString& line);
    void save_log();
    // The log and what a saved one adds to it, gone.
    void clear_log();
    // The text a save writes: the header, a blank line, the log, a blank line and the footer.
    QString saved_text() const;

    // Only the failures and their files' lines, or every line again.
    void show_failures_only(bool only);
    bool failures_only() const { return only_failures; }
    // The cursor on the next (or the previous) failure line, wrapping round; false when there is none.
    bool go_to_failure(bool forward);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class LineMarks;

    // Hides what failures_only leaves out, from block number `first` on.
    void apply_filter(int first);

    LineMarks* marks = nullptr;
    QString save_folder;
    QStringList save_header;
    QString save_footer;
    bool only_failures = false;
    int last_file_line = -1;  // the block of the latest "[n/N] name" line, for the filter
};
