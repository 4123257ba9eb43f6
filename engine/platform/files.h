// SPDX-License-Identifier: MIT
// Files as each system opens, renames and removes them: the Windows retries while another program
// holds a file, folders held open so that a link put in their place redirects nothing, and the
// sweep of a killed run's leftovers.
#pragma once

#include "platformkind.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vopplet {

// fopen() that takes a std::filesystem::path, wide on Windows; sets errno on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Opens path for reading in binary mode only if what it names (links followed) is a regular file,
// looked at on the opened file itself, so that nothing swapped in after an earlier look is read.
// A FIFO is opened without waiting for a writer. Null with errno set when it cannot be opened; null
// with `not_regular` set when it is not a regular file.
std::FILE* open_regular_file(const std::filesystem::path& path, bool& not_regular);

// Which file an entry is, and when the entry itself last changed: what tar, cp -a and rsync cannot
// carry from elsewhere or set (they set a file's size and modification time, nothing more), and
// what version-control indexes tell a file by for the same reason. On POSIX systems the device and
// inode number and the inode's change time (ctime); on Windows the volume's serial number, the
// file's index on it and its change time. Times in nanoseconds since 1970.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::int64_t status_changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// What a file's entry says of it, looked at without following a link: its size, when its contents
// were last changed, in nanoseconds since 1970 (Windows: from its 100-nanosecond file time), and
// which file it is. Enough to tell that a file is the very one seen before without reading it. A
// stamp taken of a file always has its identity; one read back from an older record may have none,
// and then matches no file.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t changed_ns = 0;
    std::optional<FileIdentity> identity{};
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at path; none for anything else (a link, a folder, a FIFO) and for
// a path that cannot be looked at.
std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path);

// ---- leftovers -----------------------------------------------------------------------------------

// Removes the files in root/folder (for each of folders) whose name `ours` accepts and that were
// last changed before `cutoff`: regular files only, never a link or a folder, looked at and removed
// through the folder, and only where root and folder are real folders (not links). A folder may lie
// several levels below root ("PNG Format/social/icons", '/' between the levels): each level is
// entered as a real folder, never through a link. Returns how many were removed.
std::size_t remove_stale_files(const std::filesystem::path& root, const std::vector<std::string>& folders,
                               const std::function<bool(const std::filesystem::path& name)>& ours,
                               std::chrono::system_clock::time_point cutoff);

// Whether path is a folder itself, not a link to one (on Windows: no reparse point, so neither a
// symbolic link nor a junction). What is not there, or cannot be looked at, is none.
bool is_real_folder(const std::filesystem::path& path);

// Whether this user may write the existing file at path (on Windows: it is not read-only).
bool user_may_write(const std::filesystem::path& path);

// ---- renaming and removing files -----------------------------------------------------------------

// How a rename or removal failed: the errno value (0: it did not), and whether another program
// holding the file open was the cause, which Windows reports as a sharing violation or as "access
// denied" while a virus scanner, an indexer or a viewer has the file.
struct FileOpError {
    int number = 0;
    bool held_open = false;
    bool failed() const { return number != 0; }
};

// How long a rename or removal waits out another program holding the file: on Windows the pauses
// between its tries, about one second in all; elsewhere none, since an open file never stands in
// the way there.
std::span<const std::chrono::milliseconds> busy_pauses(Platform platform);

// Calls attempt until it succeeds or fails for another reason than held_open, pausing (through
// pause) before each retry, for as many retries as there are pauses; the last outcome.
FileOpError retry_while_held(const std::function<FileOpError()>& attempt,
                             std::span<const std::chrono::milliseconds> pauses,
                             const std::function<void(std::chrono::milliseconds)>& pause);

// What the file operations below do between their tries: sleep. Tests put in their own, to let go
// of a file while the engine waits; an empty function puts sleeping back.
void set_busy_pause(std::function<void(std::chrono::milliseconds)> pause);

// The errno value for a Windows system error code (GetLastError), for messages in the same
// "[Errno N] wording" form on every system; EIO for codes without a closer match.
int errno_from_windows_error(unsigned long code);

// Moves from onto to, replacing a file there, with the retries above on Windows. A folder at `to`
// gives EISDIR everywhere.
FileOpError rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the file at path, with the retries above on Windows, where a read-only file is removed as
// POSIX removes one from a folder the user may write.
FileOpError remove_file(const std::filesystem::path& path);

// A folder held open, so that a temporary file in it can still be renamed or removed after the
// folder's path has been moved or deleted: an output finished in a moved folder lands there, and
// nothing temporary is left in it. Where the system has no such handles the path is used.
class FolderHandle {
public:
    // Sets errno and leaves the handle invalid when the folder cannot be opened.
    explicit FolderHandle(const std::filesystem::path& folder);
    // The folder `name` directly inside parent, made first when `create` is set and it is missing.
    // A link there (on Windows a symbolic link or a junction) is never followed: errno is ELOOP, and
    // ENOTDIR for anything else that is not a folder. Once open it stays the folder that was looked
    // at, so a link swapped in for it later redirects nothing written through this handle (Windows:
    // the folder cannot be renamed or removed while the handle holds it).
    FolderHandle(const FolderHandle& parent, const std::filesystem::path& name, bool create);
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    bool valid() const;
    // A new file opened for writing; null with errno set (EEXIST when the name is taken, on every C
    // runtime). On Windows it is hidden, since a leading dot hides nothing there.
    std::FILE* create_new(const std::filesystem::path& name) const;
    // Takes back what create_new did to hide the file, once it is closed: it must not stay hidden
    // under its final name, and Windows refuses to overwrite a hidden file, which another program
    // (Inkscape) may be asked to do.
    FileOpError reveal(const std::filesystem::path& name) const;
    // As rename_file and remove_file, inside the folder.
    FileOpError rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
    FileOpError remove(const std::filesystem::path& name) const;
    // A file in the folder opened for reading, links not followed; null with errno set.
    std::FILE* open_for_reading(const std::filesystem::path& name) const;
    // regular_file_stamp of the entry `name` in this folder, looked at through the handle.
    std::optional<FileStamp> stamp(const std::filesystem::path& name) const;

    const std::filesystem::path& path() const { return folder_; }

private:
    std::filesystem::path folder_;
    int fd_ = -1;
    void* held_ = nullptr;  // Windows: the folder's own handle
};

}  // namespace vopplet
