// SPDX-License-Identifier: MIT
#include "files.h"
#include "files_halves.h"

#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <utility>

// Each system's half is files_windows.cpp or files_posix.cpp; what follows is the same on both.

namespace fs = std::filesystem;

namespace vopplet {

// ---- renaming and removing files -----------------------------------------------------------------

std::span<const std::chrono::milliseconds> busy_pauses(Platform platform)
{
    using std::chrono::milliseconds;
    // Short at first, since a virus scan of a fresh file is usually over within milliseconds.
    static constexpr std::array<milliseconds, 7> windows{milliseconds(10),  milliseconds(20),  milliseconds(40),
                                                         milliseconds(80),  milliseconds(160), milliseconds(320),
                                                         milliseconds(370)};
    if (platform == Platform::Windows)
        return windows;
    return {};
}

FileOpError retry_while_held(const std::function<FileOpError()>& attempt,
                             std::span<const std::chrono::milliseconds> pauses,
                             const std::function<void(std::chrono::milliseconds)>& pause)
{
    FileOpError result = attempt();
    for (const std::chrono::milliseconds wait : pauses) {
        if (!result.held_open)
            break;
        pause(wait);
        result = attempt();
    }
    return result;
}

static std::function<void(std::chrono::milliseconds)>& busy_pause()
{
    static std::function<void(std::chrono::milliseconds)> pause;
    return pause;
}

void set_busy_pause(std::function<void(std::chrono::milliseconds)> pause)
{
    busy_pause() = std::move(pause);
}

void pause_while_busy(std::chrono::milliseconds wait)
{
    if (busy_pause())
        busy_pause()(wait);
    else
        std::this_thread::sleep_for(wait);
}

int errno_from_windows_error(unsigned long code)
{
    // The codes are Windows' own (winerror.h), spelled out so the table is tested on any system.
    static constexpr std::pair<unsigned long, int> table[] = {
        {2, ENOENT},          // ERROR_FILE_NOT_FOUND
        {3, ENOENT},          // ERROR_PATH_NOT_FOUND
        {4, EMFILE},          // ERROR_TOO_MANY_OPEN_FILES
        {5, EACCES},          // ERROR_ACCESS_DENIED
        {8, ENOMEM},          // ERROR_NOT_ENOUGH_MEMORY
        {14, ENOMEM},         // ERROR_OUTOFMEMORY
        {15, ENOENT},         // ERROR_INVALID_DRIVE
        {17, EXDEV},          // ERROR_NOT_SAME_DEVICE
        {19, EROFS},          // ERROR_WRITE_PROTECT
        {32, EACCES},         // ERROR_SHARING_VIOLATION
        {33, EACCES},         // ERROR_LOCK_VIOLATION
        {39, ENOSPC},         // ERROR_HANDLE_DISK_FULL
        {80, EEXIST},         // ERROR_FILE_EXISTS
        {112, ENOSPC},        // ERROR_DISK_FULL
        {123, EINVAL},        // ERROR_INVALID_NAME
        {145, ENOTEMPTY},     // ERROR_DIR_NOT_EMPTY
        {183, EEXIST},        // ERROR_ALREADY_EXISTS
        {206, ENAMETOOLONG},  // ERROR_FILENAME_EXCED_RANGE
        {267, ENOTDIR},       // ERROR_DIRECTORY
    };
    for (const auto& [windows, number] : table)
        if (windows == code)
            return number;
    return EIO;
}


bool FolderHandle::valid() const
{
    return fd_ >= 0;
}

}  // namespace vopplet
