/*
 * Converts paths to and from UTF-8, copies files and replaces outputs through temporary files,
 * turning failures into FsError. An errno or error_code travels with the path it concerns into one
 * message format. A temporary file is created beside its target, filled through its stream, closed
 * and renamed into place; without that last step its destructor deletes it.
 */
#include "fsutil.h"

#include "platform.h"

#include <cerrno>
#include <cstring>
#include <random>

namespace fs = std::filesystem;

namespace vopplet {

std::string path_utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path path_from_utf8(std::string_view utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fs_error_text(std::error_code error, const fs::path& path)
{
    // Maps a platform's own code to errno where there is a match: Windows' access-denied 5 is
    // shown as 13. Without a match, the raw number and wording are used.
    const std::error_condition condition = error.default_error_condition();
    const bool has_errno = condition.category() == std::generic_category();
    const int number = has_errno ? condition.value() : error.value();
    const std::string wording = has_errno ? condition.message() : error.message();
    return "[Errno " + std::to_string(number) + "] " + wording + ": '" + path_utf8(path) + "'";
}

FsError::FsError(std::error_code error, const fs::path& path)
    : std::runtime_error(fs_error_text(error, path)), error_(error)
{
}

void throw_errno(int errno_value, const fs::path& path)
{
    throw FsError(std::error_code(errno_value, std::generic_category()), path);
}

void copy_file_with_mode(const fs::path& src, const fs::path& dst)
{
    std::error_code error;
    const fs::file_status status = fs::status(src, error);
    if (error)
        throw FsError(error, src);
    // Checked before dst is opened, because opening truncates it; some systems also let a
    // directory be opened and fail only on reading.
    if (fs::is_directory(status))
        throw_errno(EISDIR, src);

    UniqueFile in(open_file(src, "rb"));
    if (!in)
        throw_errno(errno, src);
    UniqueFile out(open_file(dst, "wb"));
    if (!out)
        throw_errno(errno, dst);

    char buffer[64 * 1024];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, in.get());
        if (got > 0 && std::fwrite(buffer, 1, got, out.get()) != got)
            throw_errno(errno ? errno : EIO, dst);
        // A short read is the end or an error: 150000 bytes arrive as 65536, 65536 and 18928, and
        // the last stops the loop.
        if (got < sizeof buffer) {
            if (std::ferror(in.get()))
                throw_errno(errno ? errno : EIO, src);
            break;
        }
    }
    // Released first because fclose ends the stream even when it fails, and a second close would
    // be invalid. Buffered bytes may reach the disk only here, so its result counts.
    std::FILE* raw = out.release();
    if (std::fclose(raw) != 0)
        throw_errno(errno ? errno : EIO, dst);

    fs::permissions(dst, status.permissions(), fs::perm_options::replace, error);
    if (error)
        throw FsError(error, dst);
}

static std::string random_tag()
{
    // One generator per thread, so workers need no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string tag(8, '0');
    // sizeof counts the closing null, so 1 is taken off to leave the 36 characters.
    for (char& c : tag)
        c = digits[generator() % (sizeof digits - 1)];
    return tag;
}

TempFile::TempFile(const fs::path& target) : target_(target)
{
    // Short and independent of the output's name, so a name near the system's length limit still
    // has room for its temporary file. The extension stays: Inkscape goes by it.
    const std::string extension = path_utf8(target.extension());
    for (int attempt = 0;; ++attempt) {
        path_ = target.parent_path() / path_from_utf8(".part-" + random_tag() + extension);
        // "x": never take over a file that is already there.
        file_.reset(open_file(path_, "wbx"));
        if (file_)
            return;
        // Errors name the output, the one path the user knows about.
        if (errno != EEXIST || attempt == 16)
            throw_errno(errno, target_);
    }
}

TempFile::~TempFile()
{
    // Closed before removal, as Windows won't delete a file that is open this way.
    file_.reset();
    if (!committed_) {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
}

void TempFile::close()
{
    if (!file_)
        return;
    std::FILE* raw = file_.release();
    // Read before fclose, after which the stream is gone; an earlier failed write must count even
    // if closing succeeds.
    const bool write_failed = std::ferror(raw) != 0;
    const int saved = errno;
    if (std::fclose(raw) != 0 || write_failed)
        throw_errno(write_failed && saved ? saved : (errno ? errno : EIO), target_);
}

void TempFile::commit()
{
    close();
    std::error_code error;
    fs::rename(path_, target_, error);
    if (error)
        throw FsError(error, target_);
    // Set only after the rename, so a failed one still has its temporary file removed.
    committed_ = true;
}

}  // namespace vopplet
