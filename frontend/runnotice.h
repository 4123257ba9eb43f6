// SPDX-License-Identifier: MIT
// What the desktop is told of a run beyond the window itself: its progress where the taskbar shows
// one (Windows), and, when a long run ends while the window is not the active one, a notification
// (the freedesktop Notifications service on Linux) and the window's alert (a flashing taskbar
// entry on Windows, the urgency hint on X11). Each platform's half is in its own file.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QWidget;

class RunNotice : public QObject {
    Q_OBJECT

public:
    explicit RunNotice(QWidget* window);
    ~RunNotice() override;

    void progress(qsizetype done, qsizetype total);
    // The run is over: the taskbar's progress goes; with tell, the desktop hears of it.
    void finished(const QString& summary, bool failures, bool tell);

private:
    struct Platform;

    // The platform's half.
    void show_progress(qsizetype done, qsizetype total);
    void clear_progress(bool failures);
    void notify(const QString& title, const QString& body, bool failures);

    QWidget* window_;
    std::unique_ptr<Platform> platform_;
};
