// SPDX-License-Identifier: MIT
// Helpers shared by the engine and front-end tests.
#pragma once

#include "export.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& contents);
std::string read_file(const std::filesystem::path& path);

// text with every '/' turned into this system's separator: how an expected log line that names a
// path ("PNG Format/logo.png") reads on the machine the test runs on.
std::string host_separators(std::string text);

// A w x h px drawing with a red square in its top-left quarter, transparent elsewhere.
std::string red_square_svg(int width = 4, int height = 4);

// A PNG file read back as 8-bit RGBA, not premultiplied.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    std::array<std::uint8_t, 4> pixel(int x, int y) const;
};
// Throws when the file is not a PNG that libpng can read.
Image read_png(const std::filesystem::path& path);

// Runs a shell command line; status is the exit status (-1 when it did not exit normally).
struct CommandResult {
    int status = -1;
    std::string output;  // stdout only
};
CommandResult run_command(const std::string& command_line);
std::string shell_quote(const std::filesystem::path& path);

// The page size of a PDF's first page in points, as poppler's pdfinfo reads it; throws when pdfinfo
// cannot parse the file.
struct PageSize {
    double width = 0;
    double height = 0;
};
PageSize pdf_page_size(const std::filesystem::path& pdf);
// The text poppler extracts from a PDF, and the number of raster images inside it.
std::string pdf_text(const std::filesystem::path& pdf);
int pdf_image_count(const std::filesystem::path& pdf);

// The names directly inside folder, sorted; empty when it does not exist.
std::vector<std::string> entry_names(const std::filesystem::path& folder);

// export_svg with the lines collected.
std::vector<std::string> export_lines(const std::filesystem::path& svg, const std::filesystem::path& out_base,
                                      const vopplet::FormatFlags& flags, const vopplet::SizeList& sizes = 1);

#ifndef _WIN32
// Caps the size of every file this process writes, the way a full disk would stop a write.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};
#endif

}  // namespace testsupport
