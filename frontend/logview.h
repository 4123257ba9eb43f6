// SPDX-License-Identifier: MIT
#pragma once

#include <QPlainTextEdit>
#include <QString>

class QContextMenuEvent;
class QEvent;

// The run's log: lines shown as the plain text they are, in a fixed-pitch font so the padded tags
// line up, failure lines in a colour chosen against the current background. Its context menu
// copies, selects all and saves the log to a file.
class LogView : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit LogView(QWidget* parent = nullptr);

    void append_line(const QString& line);
    // Where "Save log…" first offers to put the file.
    void set_save_folder(const QString& folder);
    void save_log();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class FailureMarks;

    FailureMarks* marks = nullptr;
    QString save_folder;
};
