// SPDX-License-Identifier: MIT
#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>

// A warning box with one OK button whose text shows as it stands. Its text may quote a folder or file
// name, and a box left to guess would take a name holding "<b>" or "<a href=...>" for markup.
inline void warn_plain(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
