// SPDX-License-Identifier: MIT
#include "folderinput.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QMimeData>
#include <QUrl>

// Turns typed text, a dropped item or a drag's contents into a folder path with native separators.
// folder_from_mime takes addresses straight to folder_of_item, but text goes through
// folder_from_text first, which only rewrites it and does not check that the path exists.
QString folder_from_text(const QString& text)
{
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl address(text);
        return address.isLocalFile() ? QDir::toNativeSeparators(address.toLocalFile()) : text;
    }
    if (text == QLatin1String("~"))
        return QDir::toNativeSeparators(QDir::homePath());
    const bool backslash_too = QDir::separator() == QLatin1Char('\\');
    // mid(1) drops the tilde alone and keeps the separator: with the home folder /home/me, "~/art"
    // becomes "/home/me/art". "~art" is left as typed.
    if (text.startsWith(QLatin1String("~/")) || (backslash_too && text.startsWith(QLatin1String("~\\"))))
        return QDir::toNativeSeparators(QDir::homePath() + text.mid(1));
    return text;
}

QString folder_of_item(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo item(path);
    // Asked before exists(), which is true for folders too and would give the parent instead.
    if (item.isDir())
        return QDir::toNativeSeparators(item.absoluteFilePath());
    if (item.exists())
        return QDir::toNativeSeparators(item.absolutePath());
    return {};
}

QString folder_from_mime(const QMimeData& data)
{
    if (data.hasUrls()) {
        for (const QUrl& address : data.urls()) {
            if (!address.isLocalFile())
                continue;
            if (const QString folder = folder_of_item(address.toLocalFile()); !folder.isEmpty())
                return folder;
        }
        // A drag with addresses is judged by them alone; its text is not tried.
        return {};
    }
    if (data.hasText()) {
        // A path dragged out of a terminal or an editor: its first line, without the line break.
        const QString line = data.text().section(QLatin1Char('\n'), 0, 0).trimmed();
        return folder_of_item(folder_from_text(line));
    }
    return {};
}
