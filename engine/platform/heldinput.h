// SPDX-License-Identifier: MIT
// A drawing held open from the moment its bytes are read for the scan, so that what another program
// (Inkscape) is handed later is the very file that was scanned: on Linux a path through the folder
// the worker holds open, which no link put in the folder's place redirects, and a check, before and
// after, that the name still leads to the same file, unchanged. A drawing renamed over it, or
// written to, after the scan is found out instead of being converted unscanned.
#pragma once

#include "platformkind.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vopplet {

class HeldInput {
public:
    // Opens the drawing and reads it whole (at most max_bytes); FsError-like std::system_error on
    // failure, naming path.
    HeldInput(const std::filesystem::path& path, std::size_t max_bytes, Platform platform = host_platform());
    ~HeldInput();
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

    const std::string& bytes() const { return bytes_; }
    // What to hand a program that is to read the drawing: "/proc/<this process>/fd/<its folder>/<name>"
    // on Linux, the path itself elsewhere.
    const std::filesystem::path& handed_path() const { return handed_; }
    // Whether the drawing's name still leads to the file whose bytes were read, and that file has
    // not been written, renamed or linked since (its change time would have moved).
    bool unchanged() const;

private:
    std::filesystem::path path_;
    std::filesystem::path handed_;
    std::string bytes_;
    int folder_ = -1;
    int file_ = -1;
    std::uint64_t device_ = 0, inode_ = 0, size_ = 0;
    std::int64_t changed_ns_ = 0, modified_ns_ = 0;
};

}  // namespace vopplet
