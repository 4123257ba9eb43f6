// SPDX-License-Identifier: MIT
// The Windows half of files.h: wide paths, sharing modes, reparse points, and retries while
// another program holds a file open.
#include "files.h"
#include "files_halves.h"

#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <utility>

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace fs = std::filesystem;

namespace vopplet {

std::FILE* open_file(const fs::path& path, const char* mode)
{
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
}

std::FILE* open_regular_file(const fs::path& path, bool& not_regular)
{
    not_regular = false;
    // Folders hold no FIFOs here.
    return _wfopen(path.c_str(), L"rb");
}

// ---- leftovers -----------------------------------------------------------------------------------

std::size_t remove_stale_files(const fs::path& root, const std::vector<std::string>& folders,
                               const std::function<bool(const fs::path& name)>& ours,
                               std::chrono::system_clock::time_point cutoff)
{
    // No folder handles here: each level is looked at by path, reparse points (links, junctions)
    // refused, just before it is used.
    // Every level on the way, not only the last, is a real folder.
    const auto real_folder = [&root](const fs::path& path) {
        if (!is_real_folder(path))
            return false;
        for (fs::path level = path.parent_path(); level != root && level.has_relative_path();
             level = level.parent_path())
            if (!is_real_folder(level))
                return false;
        return true;
    };
    // FILETIME counts 100 ns steps from 1601; system_clock counts from 1970 with MinGW and MSVC.
    constexpr std::int64_t epoch_difference = 116444736000000000LL;
    const std::int64_t cutoff_ticks =
        std::chrono::duration_cast<std::chrono::microseconds>(cutoff.time_since_epoch()).count() * 10 +
        epoch_difference;
    std::size_t removed = 0;
    if (!real_folder(root))
        return 0;
    for (const std::string& name : folders) {
        const fs::path folder = root / path_from_utf8(name);
        if (!real_folder(folder))
            continue;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const fs::path file = it->path();
            if (!ours(file.filename()))
                continue;
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data) ||
                (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
                continue;
            const std::int64_t written = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                         data.ftLastWriteTime.dwLowDateTime;
            if (written < cutoff_ticks && !remove_file(file).failed())
                ++removed;
        }
    }
    return removed;
}

bool is_real_folder(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool user_may_write(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY);
}

// ---- renaming and removing files, folders held open ----------------------------------------------

namespace {

// Whether another process has the file open without letting others delete or rename it: then even
// a request that asks for nothing but that right is refused for sharing, not for permission.
bool held_by_another_program(const fs::path& path)
{
    const HANDLE handle = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    const DWORD code = GetLastError();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

FileOpError failure(DWORD code, std::initializer_list<const fs::path*> paths)
{
    bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    // Replacing a file that another program has open is refused as "access denied".
    if (!held && code == ERROR_ACCESS_DENIED)
        held = std::any_of(paths.begin(), paths.end(),
                           [](const fs::path* path) { return held_by_another_program(*path); });
    return {held ? EACCES : errno_from_windows_error(code), held};
}

FileOpError rename_once(const fs::path& from, const fs::path& to)
{
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return {};
    const DWORD code = GetLastError();
    std::error_code ignored;
    if (fs::is_directory(to, ignored))
        return {EISDIR, false};
    return failure(code, {&to, &from});
}

FileOpError remove_once(const fs::path& path)
{
    if (DeleteFileW(path.c_str()))
        return {};
    DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            if (DeleteFileW(path.c_str()))
                return {};
            code = GetLastError();
            SetFileAttributesW(path.c_str(), attributes);
        }
    }
    return failure(code, {&path});
}

}  // namespace

FileOpError rename_file(const fs::path& from, const fs::path& to)
{
    return retry_while_held([&] { return rename_once(from, to); }, busy_pauses(Platform::Windows), pause_while_busy);
}

FileOpError remove_file(const fs::path& path)
{
    return retry_while_held([&] { return remove_once(path); }, busy_pauses(Platform::Windows), pause_while_busy);
}

FolderHandle::FolderHandle(const fs::path& folder) : folder_(folder)
{
    std::error_code error;
    fd_ = fs::is_directory(folder, error) ? 0 : -1;
    if (fd_ < 0)
        errno = ENOENT;
}

FolderHandle::FolderHandle(const FolderHandle& parent, const fs::path& name, bool create)
    : folder_(parent.folder_ / name)
{
    if (!parent.valid()) {
        errno = ENOENT;
        return;
    }
    if (create && !CreateDirectoryW(folder_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        errno = errno_from_windows_error(GetLastError());
        return;
    }
    // Without FILE_SHARE_DELETE nobody can rename or remove the folder while it is held, so no link
    // can take its place; its files stay free to be made, renamed and removed.
    const HANDLE handle = CreateFileW(folder_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_from_windows_error(GetLastError());
        return;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        errno = errno_from_windows_error(GetLastError());
        CloseHandle(handle);
        return;
    }
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        CloseHandle(handle);
        errno = ELOOP;
        return;
    }
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        errno = ENOTDIR;
        return;
    }
    held_ = handle;
    fd_ = 0;
}

FolderHandle::~FolderHandle()
{
    if (held_)
        CloseHandle(static_cast<HANDLE>(held_));
}

std::FILE* FolderHandle::create_new(const fs::path& name) const
{
    // CREATE_NEW, not fopen's "x": msvcrt ignores "x" and would open an existing file. Hidden from
    // the start, and not inherited by the programs this process starts.
    const fs::path path = folder_ / name;
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_from_windows_error(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        const int saved = errno ? errno : EMFILE;
        CloseHandle(handle);
        DeleteFileW(path.c_str());
        errno = saved;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (!file) {
        const int saved = errno;
        _close(fd);
        DeleteFileW(path.c_str());
        errno = saved;
    }
    return file;
}

FileOpError FolderHandle::reveal(const fs::path& name) const
{
    const fs::path path = folder_ / name;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {errno_from_windows_error(GetLastError()), false};
    if (!(attributes & FILE_ATTRIBUTE_HIDDEN))
        return {};
    const DWORD visible = attributes & ~FILE_ATTRIBUTE_HIDDEN;
    if (!SetFileAttributesW(path.c_str(), visible ? visible : FILE_ATTRIBUTE_NORMAL))
        return {errno_from_windows_error(GetLastError()), false};
    return {};
}

FileOpError FolderHandle::rename(const fs::path& from, const fs::path& to) const
{
    return rename_file(folder_ / from, folder_ / to);
}

FileOpError FolderHandle::remove(const fs::path& name) const
{
    return remove_file(folder_ / name);
}

std::FILE* FolderHandle::open_for_reading(const fs::path& name) const
{
    return _wfopen((folder_ / name).c_str(), L"rb");
}

namespace {

// 100-nanosecond ticks from 1601 to 1970.
constexpr std::int64_t file_time_epoch = 116444736000000000LL;

std::optional<FileStamp> stamp_of(const fs::path& path)
{
    // Opened for its attributes alone, sharing everything, so that no program using the file is
    // disturbed; the entry itself, not what a reparse point leads to.
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION data{};
    FILE_BASIC_INFO basic{};
    const bool read = GetFileInformationByHandle(handle, &data) &&
                      GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(handle);
    if (!read || (data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return std::nullopt;
    const std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                         data.ftLastWriteTime.dwLowDateTime);
    const FileIdentity identity{data.dwVolumeSerialNumber,
                                (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow,
                                (static_cast<std::int64_t>(basic.ChangeTime.QuadPart) - file_time_epoch) * 100};
    return FileStamp{(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                     (ticks - file_time_epoch) * 100, identity};
}

}  // namespace

std::optional<FileStamp> regular_file_stamp(const fs::path& path)
{
    return stamp_of(path);
}

std::optional<FileStamp> FolderHandle::stamp(const fs::path& name) const
{
    // The held folder cannot be renamed or replaced, so its path still leads to it.
    if (!valid())
        return std::nullopt;
    return stamp_of(folder_ / name);
}

}  // namespace vopplet

#endif
