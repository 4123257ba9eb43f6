// SPDX-License-Identifier: MIT
// Systems with neither a freedesktop session bus nor a Windows taskbar: the window's alert alone.
#include "runnotice.h"

#include <QWidget>

struct RunNotice::Platform {};

RunNotice::RunNotice(QWidget* window) : QObject(window), window_(window) {}

RunNotice::~RunNotice() = default;

void RunNotice::show_progress(qsizetype, qsizetype) {}

void RunNotice::clear_progress(bool) {}

void RunNotice::notify(const QString&, const QString&, bool) {}
