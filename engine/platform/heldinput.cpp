// SPDX-License-Identifier: MIT
#include "heldinput.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vopplet {

#ifndef _WIN32

namespace {

// Opens a drawing, reads it into memory and keeps what is needed to tell later whether its name
// still leads to the same file. Outside Windows, the constructor opens the folder first and the
// file through it, records the file's identity, then reads the bytes; unchanged() compares fresh
// identities with the recorded one. Both descriptors stay open until the destructor, which the
// check and the Linux handed path rely on. The Windows branch only reads the bytes.
struct Identity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t changed_ns = 0, modified_ns = 0;
};

Identity identity_of(const struct stat& status)
{
    Identity id;
    id.device = static_cast<std::uint64_t>(status.st_dev);
    id.inode = static_cast<std::uint64_t>(status.st_ino);
    id.size = static_cast<std::uint64_t>(status.st_size);
    // Seconds and nanoseconds become one number, so two changes within the same second still
    // differ: 2 s and 5 ns give 2000000005.
    id.changed_ns = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    id.modified_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return id;
}

[[noreturn]] void fail(int number, const fs::path& path)
{
    throw std::system_error(number, std::generic_category(), path.string());
}

}  // namespace

HeldInput::HeldInput(const fs::path& path, std::size_t max_bytes, Platform platform) : path_(path)
{
    // A bare name such as "a.svg" has an empty parent, which open() would refuse, so "." stands
    // in.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    folder_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        fail(errno, path);
    // A FIFO is opened without waiting for a writer, and then refused as no regular file.
    file_ = openat(folder_, path.filename().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file_ < 0)
        fail(errno, path);
    struct stat status {};
    if (fstat(file_, &status) != 0)
        fail(errno, path);
    if (!S_ISREG(status.st_mode))
        fail(EINVAL, path);
    const Identity id = identity_of(status);
    // Recorded before the first read, so a write during the loop below also shows up in
    // unchanged().
    device_ = id.device, inode_ = id.inode, size_ = id.size, changed_ns_ = id.changed_ns, modified_ns_ = id.modified_ns;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(file_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(errno, path);
        if (got == 0)
            break;
        // Checked before appending, so bytes_ never exceeds max_bytes: with a limit of 65536, one
        // full buffer passes and a single further byte fails with EFBIG.
        if (bytes_.size() + static_cast<std::size_t>(got) > max_bytes)
            fail(EFBIG, path);
        bytes_.append(buffer, static_cast<std::size_t>(got));
    }
    // The path names this process by number because "/proc/self" would mean whichever process
    // opens it. It works only while this object keeps folder_ open.
    handed_ = platform == Platform::Linux
                  ? fs::path("/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(folder_)) / path.filename()
                  : path;
}

HeldInput::~HeldInput()
{
    if (file_ >= 0)
        close(file_);
    if (folder_ >= 0)
        close(folder_);
}

bool HeldInput::unchanged() const
{
    struct stat held {}, named {};
    if (fstat(file_, &held) != 0 || fstatat(folder_, path_.filename().c_str(), &named, 0) != 0)
        return false;
    // The held descriptor reveals writes to the file that was read; the lookup by name reveals
    // another file in its place. Device and inode suffice for the second, since a match means both
    // are one file.
    const Identity now = identity_of(held), there = identity_of(named);
    return now.device == device_ && now.inode == inode_ && now.size == size_ && now.changed_ns == changed_ns_ &&
           now.modified_ns == modified_ns_ && there.device == device_ && there.inode == inode_;
}

#else  // Windows: the path, and its bytes read once; no descriptor path to hand over.

HeldInput::HeldInput(const fs::path& path, std::size_t max_bytes, Platform) : path_(path), handed_(path)
{
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file)
        throw std::system_error(errno, std::generic_category(), path.string());
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        if (bytes_.size() + got > max_bytes) {
            // Closed by hand because a plain FILE* is not released when the exception leaves.
            std::fclose(file);
            throw std::system_error(EFBIG, std::generic_category(), path.string());
        }
        bytes_.append(buffer, got);
    }
    std::fclose(file);
}

HeldInput::~HeldInput() = default;

bool HeldInput::unchanged() const
{
    return true;
}

#endif

}  // namespace vopplet
