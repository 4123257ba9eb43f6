// SPDX-License-Identifier: MIT
// Windows: the run's progress on the taskbar button (ITaskbarList3), and at the end of a long run
// the button flashes (QApplication::alert, FlashWindowEx). Toasts need a shortcut with the
// program's application ID in the Start menu, which an unpacked program does not have.
#include "runnotice.h"

#include <QWidget>

#include <windows.h>
#include <shobjidl.h>

struct RunNotice::Platform {
    ITaskbarList3* taskbar = nullptr;  // none where the shell has no taskbar (a server core)

    Platform()
    {
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&taskbar))))
            taskbar = nullptr;
        else if (FAILED(taskbar->HrInit()))
            release();
    }
    ~Platform() { release(); }

    void release()
    {
        if (taskbar)
            taskbar->Release();
        taskbar = nullptr;
    }
};

RunNotice::RunNotice(QWidget* window) : QObject(window), window_(window), platform_(std::make_unique<Platform>()) {}

RunNotice::~RunNotice() = default;

void RunNotice::show_progress(qsizetype done, qsizetype total)
{
    if (!platform_->taskbar || total <= 0)
        return;
    const auto handle = reinterpret_cast<HWND>(window_->winId());
    platform_->taskbar->SetProgressState(handle, TBPF_NORMAL);
    platform_->taskbar->SetProgressValue(handle, static_cast<ULONGLONG>(done), static_cast<ULONGLONG>(total));
}

void RunNotice::clear_progress(bool)
{
    if (platform_->taskbar)
        platform_->taskbar->SetProgressState(reinterpret_cast<HWND>(window_->winId()), TBPF_NOPROGRESS);
}

void RunNotice::notify(const QString&, const QString&, bool) {}
