// SPDX-License-Identifier: MIT
// How the window reads a folder from what the user gives it: typed text, a drop, a command-line
// argument.
#pragma once

#include <QString>

class QMimeData;

// The local path a typed text means: a file:// address stands for its path and a leading "~/" for
// the home folder; any other text is the path as it stands.
QString folder_from_text(const QString& text);

// The folder an item stands for: a folder itself, a file the folder holding it, both as absolute
// paths with the platform's separators. Empty when the item is neither.
QString folder_of_item(const QString& path);

// The folder a drag carries: the first local item among its addresses, else a path in its text.
// Empty when it carries none.
QString folder_from_mime(const QMimeData& data);
