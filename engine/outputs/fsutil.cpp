// SPDX-License-Identifier: MIT
#include "fsutil.h"

#include "text.h"
#include "names.h"
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>

namespace fs = std::filesystem;

namespace vopplet {

std::string shown_path(const fs::path& path)
{
    return native_separators(path_utf8(path), host_platform());
}

std::string fs_error_text(std::error_code error, const fs::path& path)
{
    const std::error_condition condition = error.default_error_condition();
    const bool has_errno = condition.category() == std::generic_category();
    const int number = has_errno ? condition.value() : error.value();
    const std::string wording = has_errno ? condition.message() : error.message();
    return "[Errno " + std::to_string(number) + "] " + wording + ": '" + shown_path(path) + "'";
}

FsError::FsError(std::error_code error, const fs::path& path, std::string_view note)
    : std::runtime_error(fs_error_text(error, path) + std::string(note)), error_(error)
{
}

void throw_errno(int errno_value, const fs::path& path)
{
    throw FsError(std::error_code(errno_value, std::generic_category()), path);
}

static std::string file_op_error_text(const FileOpError& error, const fs::path& path)
{
    return fs_error_text(std::error_code(error.number, std::generic_category()), path) +
           std::string(error.held_open ? held_open_note : std::string_view());
}

void throw_file_op_error(const FileOpError& error, const fs::path& path)
{
    throw FsError(std::error_code(error.number, std::generic_category()), path,
                  error.held_open ? held_open_note : std::string_view());
}

void remove_existing_file(const fs::path& path)
{
    const FileOpError error = remove_file(path);
    if (error.failed() && error.number != ENOENT)
        throw_file_op_error(error, path);
}

OutputTarget::OutputTarget(fs::path path) : path_(std::move(path)) {}

OutputTarget::OutputTarget(std::shared_ptr<const FolderHandle> folder, const fs::path& name)
    : path_(folder->path() / name), folder_(std::move(folder))
{
}

OutputTarget OutputTarget::sibling(const fs::path& name) const
{
    return folder_ ? OutputTarget(folder_, name) : OutputTarget(path_.parent_path() / name);
}

static bool is_within(const fs::path& path, const fs::path& folder)
{
    auto inner = path.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        if (outer->empty() && std::next(outer) == folder.end())
            break;  // "a/b/" ends in an empty part
        if (inner == path.end() || *inner != *outer)
            return false;
    }
    return true;
}

std::optional<std::string> link_leading_outside(const fs::path& path, const fs::path& folder)
{
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error)))
        return std::nullopt;
    const fs::path target = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    const fs::path root = fs::canonical(folder, error);
    if (error || !is_within(target, root))
        return "a link leading outside the chosen folder, so it is not read: '" + shown_path(path) + "'";
    return std::nullopt;
}

void copy_file_with_mode(const fs::path& src, const OutputTarget& target)
{
    const fs::path& dst = target.path();
    std::error_code error;
    const fs::file_status status = fs::status(src, error);
    if (error)
        throw FsError(error, src);
    if (fs::is_directory(status))
        throw_errno(EISDIR, src);
    // A FIFO would block the copy for good, and /dev/zero would fill the disk.
    const auto refuse = [&src] {
        throw std::runtime_error(
            not_a_regular_file(src).value_or("not a regular file, so it is not read: '" + shown_path(src) + "'"));
    };
    if (!fs::is_regular_file(status))
        refuse();

    bool not_regular = false;
    UniqueFile in(open_regular_file(src, not_regular));
    if (not_regular)
        refuse();
    if (!in)
        throw_errno(errno, src);
    if (fs::is_regular_file(fs::symlink_status(dst, error)) && !user_may_write(dst))
        throw_errno(EACCES, dst);

    TempFile out(target);
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, in.get());
        if (got > 0 && std::fwrite(buffer, 1, got, out.file()) != got)
            throw_errno(errno ? errno : EIO, dst);
        if (got < sizeof buffer) {
            if (std::ferror(in.get()))
                throw_errno(errno ? errno : EIO, src);
            break;
        }
    }
    out.close();
    fs::permissions(out.path(), status.permissions(), fs::perm_options::replace, error);
    if (error)
        throw FsError(error, dst);
    out.commit();
}

std::optional<std::string> not_a_regular_file(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    const char* kind = nullptr;
    switch (status.type()) {
    case fs::file_type::fifo: kind = "a FIFO"; break;
    case fs::file_type::socket: kind = "a socket"; break;
    case fs::file_type::block:
    case fs::file_type::character: kind = "a device"; break;
    case fs::file_type::unknown:
    case fs::file_type::none:
    case fs::file_type::not_found:
    case fs::file_type::regular:
    case fs::file_type::directory:
    case fs::file_type::symlink:
        return std::nullopt;
    default: kind = "not a file of any known kind"; break;
    }
    return "not a regular file but " + std::string(kind) + ", so it is not read: '" + shown_path(path) + "'";
}

static TempFileObserver temp_file_observer = nullptr;

static std::vector<std::string>& left_behind()
{
    thread_local std::vector<std::string> reasons;
    return reasons;
}

std::vector<std::string> take_left_behind()
{
    return std::exchange(left_behind(), {});
}

void set_temp_file_observer(TempFileObserver observer)
{
    temp_file_observer = observer;
}

static constexpr std::string_view temp_file_prefix = ".part-";

static constexpr std::size_t temp_tag_length = 8;

bool is_temp_file_name(const fs::path& name)
{
    // Exactly as TempFile makes them: the prefix, the tag, and the output's extension (a dot and
    // at least one character, none of them a dot), so that a user's ".part-notes.txt" is no match.
    const std::string text = path_utf8(name);
    if (!text.starts_with(temp_file_prefix) || text.size() < temp_file_prefix.size() + temp_tag_length)
        return false;
    const std::string_view tag = std::string_view(text).substr(temp_file_prefix.size(), temp_tag_length);
    if (!std::all_of(tag.begin(), tag.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }))
        return false;
    const std::string_view extension = std::string_view(text).substr(temp_file_prefix.size() + temp_tag_length);
    return extension.empty() ||
           (extension.size() >= 2 && extension[0] == '.' && extension.find_first_of("./\\", 1) == std::string_view::npos);
}

static std::string random_tag()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string tag(temp_tag_length, '0');
    for (char& c : tag)
        c = digits[generator() % (sizeof digits - 1)];
    return tag;
}

TempFile::TempFile(const OutputTarget& target, std::string_view wanted_extension)
    : target_(target.path()),
      folder_(target.folder() ? target.folder()
                              : std::make_shared<const FolderHandle>(target_.parent_path().empty() ? fs::path(".")
                                                                                                 : target_.parent_path()))
{
    // Errors name the output, the one path the user knows about.
    if (!folder_->valid())
        throw_errno(errno, target_);
    // Short and independent of the output's name, so a name near the system's length limit still
    // has room for its temporary file. The extension stays: Inkscape goes by it.
    const std::string extension = wanted_extension.empty() ? path_utf8(target_.extension()) : std::string(wanted_extension);
    for (int attempt = 0;; ++attempt) {
        const fs::path name = path_from_utf8(std::string(temp_file_prefix) + random_tag() + extension);
        path_ = target_.parent_path() / name;
        if (temp_file_observer)
            temp_file_observer(fs::absolute(path_));
        file_.reset(folder_->create_new(name));
        if (file_)
            return;
        if (errno != EEXIST || attempt == 16)
            throw_errno(errno, target_);
    }
}

TempFile::~TempFile()
{
    file_.reset();
    if (committed_)
        return;
    const FileOpError error = folder_->remove(path_.filename());
    if (error.failed() && error.number != ENOENT) {
        try {
            left_behind().push_back(file_op_error_text(error, path_));
        } catch (...) {
            // Out of memory while reporting: nothing better can be done from a destructor.
        }
    }
}

void TempFile::close()
{
    if (!file_)
        return;
    std::FILE* raw = file_.release();
    const bool write_failed = std::ferror(raw) != 0;
    const int saved = errno;
    if (std::fclose(raw) != 0 || write_failed)
        throw_errno(write_failed && saved ? saved : (errno ? errno : EIO), target_);
    if (const FileOpError error = folder_->reveal(path_.filename()); error.failed())
        throw_file_op_error(error, target_);
}

std::FILE* TempFile::reopen() const
{
    return folder_->open_for_reading(path_.filename());
}

void TempFile::commit()
{
    close();
    // Someone who may write in the output's folder could have put a link (to a file of the user's
    // elsewhere) in the temporary file's place while it was written: renamed into place, the output
    // would be that link.
    std::error_code ignored;
    if (!folder_->stamp(path_.filename()) && fs::exists(fs::symlink_status(path_, ignored)))
        throw std::runtime_error("the temporary file was replaced while it was written (by a link or "
                                 "something else that is no file of ours), so the output is not made: '" +
                                 shown_path(target_) + "'");
    if (const FileOpError error = folder_->rename(path_.filename(), target_.filename()); error.failed())
        throw_file_op_error(error, target_);
    committed_ = true;
}

namespace {

[[noreturn]] void throw_folder_error(int number, const fs::path& level, const fs::path& folder)
{
    if (number == ELOOP)
        throw std::runtime_error(link_refusal(level));
    throw FsError(std::error_code(number, std::generic_category()), folder);
}

}  // namespace

fs::path ensure_subdir(const fs::path& base, const std::string& name)
{
    const fs::path folder = base / path_from_utf8(name);
    // base itself is followed wherever it leads: it is the caller's choice (the user's folder).
    // Made only one level deep: when the folder above base has gone (an input folder moved or
    // deleted during a run) it must not come back, full of outputs.
    std::error_code error;
    if (!fs::is_directory(base, error)) {
        fs::create_directory(base, error);
        if (error && !fs::is_directory(base))
            throw FsError(error, folder);
    }
    const FolderHandle above(base.empty() ? fs::path(".") : base);
    if (!above.valid())
        throw_folder_error(errno, base, folder);
    const FolderHandle handle(above, path_from_utf8(name), true);
    if (!handle.valid())
        throw_folder_error(errno, folder, folder);
    return folder;
}

std::shared_ptr<const FolderHandle> output_folder(const fs::path& base, const std::string& name,
                                                  const fs::path& subfolder)
{
    // "converted/" names the folder "converted".
    const fs::path root = fs::absolute(base.has_filename() ? base : base.parent_path());
    const fs::path folder = root / path_from_utf8(name);
    // The folder above base is the user's own choice and may be reached through links; below it
    // nothing is. One level each for base and name, never more: when the folder above base has gone
    // (an input folder moved or deleted during a run) it must not come back, full of outputs.
    const FolderHandle top(root.parent_path());
    if (!top.valid())
        throw_folder_error(errno, folder, folder);
    const FolderHandle below(top, root.filename(), true);
    if (!below.valid())
        throw_folder_error(errno, root, folder);
    auto handle = std::make_shared<const FolderHandle>(below, path_from_utf8(name), true);
    if (!handle->valid())
        throw_folder_error(errno, folder, folder);
    // A mirrored folder, one level at a time from the format folder down, each level held while the
    // next is opened in it: a level that is (or becomes) a link leads nowhere.
    fs::path level = folder;
    for (const fs::path& part : subfolder) {
        if (subfolder.has_root_path() || part.empty() || part == "." || part == "..")
            throw std::invalid_argument("not a folder below the output tree: '" + shown_path(subfolder) + "'");
        level /= part;
        auto next = std::make_shared<const FolderHandle>(*handle, part, true);
        if (!next->valid())
            throw_folder_error(errno, level, level);
        handle = std::move(next);
    }
    return handle;
}

std::string link_refusal(const fs::path& folder)
{
    return "'" + shown_path(folder) +
           "' is a link, and outputs are written only into real folders inside the chosen folder";
}

}  // namespace vopplet
