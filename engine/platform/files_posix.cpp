// SPDX-License-Identifier: MIT
// The POSIX half of files.h: descriptors, openat and friends without following links.
#include "files.h"
#include "files_halves.h"

#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <utility>

#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vopplet {

// Implements file access, the sweep of stale files and FolderHandle with POSIX calls. A
// FolderHandle owns the descriptor fd_, and its operations resolve names against that descriptor
// instead of the stored path, so they keep working on the same folder after it is moved. Both
// stamp functions look at an entry without following a link and pass the result to stamp_of.
// Renames and removals return errno in a FileOpError with held_open false, as no retries are
// needed here. Where cleanup follows a failure, errno is saved first so that the caller sees the
// original cause.
std::FILE* open_file(const fs::path& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

std::FILE* open_regular_file(const fs::path& path, bool& not_regular)
{
    not_regular = false;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer. O_NOCTTY keeps a terminal at
    // this path from becoming the controlling terminal of the process.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    // Checked on the open descriptor, so the file that was judged is the file that is read. errno
    // is not set on this path; not_regular alone tells the caller why the result is null.
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        not_regular = true;
        return nullptr;
    }
    // O_NONBLOCK stays: it changes nothing for a regular file.
    std::FILE* file = ::fdopen(fd, "rb");
    // fdopen takes over the descriptor only when it succeeds; after that fclose closes it,
    // otherwise it must be closed here.
    if (!file) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

// ---- leftovers -----------------------------------------------------------------------------------

std::size_t remove_stale_files(const fs::path& root, const std::vector<std::string>& folders,
                               const std::function<bool(const fs::path& name)>& ours,
                               std::chrono::system_clock::time_point cutoff)
{
    // A root that is itself a link fails to open, and nothing is removed.
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root_fd < 0)
        return 0;
    const std::int64_t cutoff_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(cutoff.time_since_epoch()).count();
    std::size_t removed = 0;
    for (const std::string& name : folders) {
        // One level at a time, so that a link anywhere on the way is refused, not only at the end.
        int fd = fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
        // For "PNG Format/social/icons" this opens three folders in turn, each relative to the one
        // before, closing the previous descriptor each time. It starts from a duplicate so that
        // root_fd survives for the next name. Empty levels are skipped, so doubled or trailing
        // slashes do no harm and an empty name means root itself. A level that fails to open
        // leaves fd negative, which ends the loop and skips this folder.
        for (std::size_t start = 0; fd >= 0 && start <= name.size();) {
            const std::size_t end = std::min(name.find('/', start), name.size());
            const std::string level = name.substr(start, end - start);
            start = end + 1;
            if (level.empty())
                continue;
            const int below = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(fd);
            fd = below;
        }
        if (fd < 0)
            continue;
        // The listing reads a descriptor of its own; the checks and removals go through fd.
        const int list_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        DIR* listing = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
        // On success the listing owns list_fd and closedir closes it. If no listing could be made,
        // the loop below is passed over and nothing in this folder is removed.
        if (!listing && list_fd >= 0)
            ::close(list_fd);
        // Names are gathered first and removed after the listing is closed, so the folder does not
        // change under readdir.
        std::vector<std::string> stale;
        while (listing) {
            const dirent* entry = readdir(listing);
            if (!entry)
                break;
            // The name is tested before the file is looked at, so `ours` also gets "." and "..";
            // the regular file check below drops them even if it accepts them.
            if (!ours(fs::path(entry->d_name)))
                continue;
            struct stat status {};
            if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
                continue;
#ifdef __APPLE__
            const std::int64_t changed = std::int64_t{status.st_mtimespec.tv_sec} * 1000000000 + status.st_mtimespec.tv_nsec;
#else
            const std::int64_t changed = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
#endif
            // A file changed exactly at the cutoff is kept.
            if (changed < cutoff_ns)
                stale.emplace_back(entry->d_name);
        }
        if (listing)
            closedir(listing);
        for (const std::string& file : stale)
            if (unlinkat(fd, file.c_str(), 0) == 0)
                ++removed;
        ::close(fd);
    }
    ::close(root_fd);
    return removed;
}

bool is_real_folder(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool user_may_write(const fs::path& path)
{
    // Only EACCES counts as a refusal. Other failures answer true, for instance ENOENT for a
    // missing path.
    return access(path.c_str(), W_OK) == 0 || errno != EACCES;
}

// ---- renaming and removing files, folders held open ----------------------------------------------

FileOpError rename_file(const fs::path& from, const fs::path& to)
{
    return {std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno, false};
}

FileOpError remove_file(const fs::path& path)
{
    return {unlink(path.c_str()) == 0 ? 0 : errno, false};
}

FolderHandle::FolderHandle(const fs::path& folder) : folder_(folder)
{
    // A link to a folder is followed here, unlike in the constructor below. A failed open leaves
    // fd_ at -1, which valid() reports.
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderHandle::FolderHandle(const FolderHandle& parent, const fs::path& name, bool create)
    : folder_(parent.folder_ / name)
{
    if (!parent.valid()) {
        errno = EBADF;
        return;
    }
    const auto open_folder = [&] {
        return openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    // Opening comes first, so an existing folder needs no attempt to create it.
    fd_ = open_folder();
    // A folder that another worker makes at the same moment is no error.
    if (fd_ < 0 && errno == ENOENT && create) {
        // After EEXIST the second open decides: it accepts a folder made meanwhile and refuses a
        // link or a file. The mode 0777 is narrowed by the umask.
        if (mkdirat(parent.fd_, name.c_str(), 0777) != 0 && errno != EEXIST)
            return;
        fd_ = open_folder();
    }
    if (fd_ >= 0)
        return;
    // O_NOFOLLOW|O_DIRECTORY reports a link as ELOOP on Linux but as ENOTDIR elsewhere.
    const int saved = errno;
    struct stat status {};
    // The entry is looked at again only to choose the error: a link gives ELOOP and a plain file
    // ENOTDIR, whichever of the two open reported. If that look fails, the saved errno is
    // restored, since fstatat may have changed it.
    if ((saved == ELOOP || saved == ENOTDIR) && fstatat(parent.fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        errno = S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
    else
        errno = saved;
}

FolderHandle::~FolderHandle()
{
    if (fd_ >= 0)
        close(fd_);
}

std::FILE* FolderHandle::create_new(const fs::path& name) const
{
    // O_EXCL makes creation fail with EEXIST when the name is taken, even by a dangling link, so
    // no existing file is opened or truncated.
    const int fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    // The file already exists on disk at this point, so it is removed again; otherwise an empty
    // file would stay and block the name.
    if (!file) {
        const int saved = errno;
        close(fd);
        unlinkat(fd_, name.c_str(), 0);
        errno = saved;
    }
    return file;
}

FileOpError FolderHandle::reveal(const fs::path&) const
{
    // create_new hides nothing on POSIX, so there is nothing to undo and success is reported.
    return {};
}

FileOpError FolderHandle::rename(const fs::path& from, const fs::path& to) const
{
    return {renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? 0 : errno, false};
}

FileOpError FolderHandle::remove(const fs::path& name) const
{
    // With flags 0 unlinkat removes files and links but not folders.
    return {unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno, false};
}

std::FILE* FolderHandle::open_for_reading(const fs::path& name) const
{
    // A link as the last part of the name fails with ELOOP, and O_NONBLOCK keeps a FIFO from
    // stalling the open.
    const int fd = openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

namespace {

// Expects a status taken without following links; only then does a link fail the regular file
// test.
std::optional<FileStamp> stamp_of(const struct stat& status)
{
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
#ifdef __APPLE__
    const std::int64_t changed = std::int64_t{status.st_mtimespec.tv_sec} * 1000000000 + status.st_mtimespec.tv_nsec;
    const std::int64_t entry_changed = std::int64_t{status.st_ctimespec.tv_sec} * 1000000000 + status.st_ctimespec.tv_nsec;
#else
    // Seconds are widened to 64 bits before multiplying, so a narrower time_t cannot overflow: 2 s
    // and 5 ns give 2000000005.
    const std::int64_t changed = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    const std::int64_t entry_changed = std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
#endif
    // The change time is part of the identity because a file rewritten in place keeps its device
    // and inode, and its modification time can be set back.
    const FileIdentity identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                                entry_changed};
    return FileStamp{static_cast<std::uint64_t>(status.st_size), changed, identity};
}

}  // namespace

std::optional<FileStamp> regular_file_stamp(const fs::path& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return stamp_of(status);
}

std::optional<FileStamp> FolderHandle::stamp(const fs::path& name) const
{
    struct stat status {};
    // An invalid handle gives no stamp, the same answer as a missing entry.
    if (!valid() || fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return stamp_of(status);
}

}  // namespace vopplet

#endif
