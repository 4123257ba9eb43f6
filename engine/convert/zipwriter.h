// SPDX-License-Identifier: MIT
// Zip files of a drawing's outputs, through libzip.
#pragma once

#include "fsutil.h"

#include <string>
#include <vector>

namespace vopplet {

struct ZipMember {
    std::string name;     // inside the archive, '/' between levels: "PNG Format/logo.png"
    OutputTarget source;  // the file it is read from, through its folder when that is held open
    bool compress = true; // deflate; off, stored as it is (PNG, JPEG and WebP are compressed already)
};

// Writes the members, in order, to a zip at target: made whole in memory, then written under a
// temporary name and renamed onto target, so a failure leaves an earlier zip as it was. A member is
// read without following a link put in its place; one that cannot be read fails the whole zip
// (FsError naming it), as do libzip's own failures (std::runtime_error).
void write_zip(const OutputTarget& target, const std::vector<ZipMember>& members);

// "libzip 1.7.3, zlib 1.2.13", as loaded: what a zip's bytes depend on beside its members (zlib
// deflates them), for the record of what made it.
std::string zip_writer_version();

}  // namespace vopplet
