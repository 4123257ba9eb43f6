// SPDX-License-Identifier: MIT
// The folder opener on Windows: hands its one argument to the shell's default action (a folder
// opens in Explorer) and tells by its exit status whether that worked, 0 or 1. explorer.exe
// itself cannot serve, since it exits with 1 even when the folder opened.
//
// Built for the GUI subsystem so that starting it from the window never flashes a console.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <memory>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int argc = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(CommandLineToArgvW(GetCommandLineW(), &argc),
                                                            &LocalFree);
    if (!argv || argc != 2)
        return 1;

    // Some shell extensions behind the default action need COM on the calling thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: this process ends right after the call. FLAG_NO_UI: the window reports the
    // failure itself, so the shell shows no box of its own.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = argv.get()[1];
    info.nShow = SW_SHOWNORMAL;
    const BOOL opened = ShellExecuteExW(&info);

    if (SUCCEEDED(com))
        CoUninitialize();
    return opened ? 0 : 1;
}
