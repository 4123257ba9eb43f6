// File-system helpers whose failures read like the system's own: "[Errno 13] Permission denied: '/x'".
#pragma once

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vopplet {

std::string path_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view utf8);

// "[Errno N] wording: 'path'", with the error mapped to its errno value where it has one.
std::string fs_error_text(std::error_code error, const std::filesystem::path& path);

class FsError : public std::runtime_error {
public:
    FsError(std::error_code error, const std::filesystem::path& path);
    std::error_code code() const { return error_; }

private:
    std::error_code error_;
};

[[noreturn]] void throw_errno(int errno_value, const std::filesystem::path& path);

// Replaces dst's contents with src's and gives dst src's permission bits (on Windows that is the
// read-only attribute); times are not copied. Writes dst in place, so a read-only dst fails.
void copy_file_with_mode(const std::filesystem::path& src, const std::filesystem::path& dst);

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// A file created beside `target` under a fresh hidden name with target's extension. Until
// commit() moves it onto target it is removed when the object goes, so an interrupted or failed
// write never leaves a partial file under the output's name.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& target() const { return target_; }
    // The open stream, for writers that stream into it; null after close().
    std::FILE* file() const { return file_.get(); }
    // Flushes and closes; throws on a write error reported at close.
    void close();
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    UniqueFile file_;
    bool committed_ = false;
};

}  // namespace vopplet
