// SPDX-License-Identifier: MIT
// File-system helpers whose failures read like the system's own: "[Errno 13] Permission denied: '/x'".
#pragma once

// Paths go to messages and back as UTF-8 wherever files are handled.
#include "text.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vopplet {

struct FileOpError;

// A path as log lines and messages show it: UTF-8, with the platform's own separators.
std::string shown_path(const std::filesystem::path& path);

// Added to a reason when the file was held open by another program (Windows): the system's own
// wording, "Permission denied", does not tell the user what to do.
inline constexpr std::string_view held_open_note = " (another program has the file open)";

// "[Errno N] wording: 'path'", with the error mapped to its errno value where it has one.
std::string fs_error_text(std::error_code error, const std::filesystem::path& path);

class FsError : public std::runtime_error {
public:
    FsError(std::error_code error, const std::filesystem::path& path, std::string_view note = {});
    std::error_code code() const { return error_; }

private:
    std::error_code error_;
};

[[noreturn]] void throw_errno(int errno_value, const std::filesystem::path& path);
// Throws the failure of a rename or removal, with held_open_note when that was the cause.
[[noreturn]] void throw_file_op_error(const FileOpError& error, const std::filesystem::path& path);

// Removes the file at path, as remove_file does (retried while another program holds it on
// Windows); a file that is not there counts as removed. FsError naming path otherwise.
void remove_existing_file(const std::filesystem::path& path);

class FolderHandle;

// Where one output goes: its path, as messages name it and outside programs are given it, and the
// folder it is written through. Made from a path alone, the folder is opened by that path when the
// output is written; the output tree holds its folders open instead (see output_folder), so that
// nothing is written through a link put in their place.
class OutputTarget {
public:
    OutputTarget(std::filesystem::path path);  // NOLINT: a plain path is a target
    OutputTarget(std::shared_ptr<const FolderHandle> folder, const std::filesystem::path& name);

    const std::filesystem::path& path() const { return path_; }
    // The folder held open, or null when it is to be opened by its path.
    const std::shared_ptr<const FolderHandle>& folder() const { return folder_; }
    // The same output under another name in the same folder.
    OutputTarget sibling(const std::filesystem::path& name) const;

private:
    std::filesystem::path path_;
    std::shared_ptr<const FolderHandle> folder_;
};

// Why the entry at path, a link, is not to be read: it leads out of `folder` (compared as the
// system resolves both, every link on the way followed). None for an entry that is no link, a link
// that stays inside, and one whose target cannot be resolved, which fails on its own terms.
std::optional<std::string> link_leading_outside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Puts a copy of src at dst with src's permission bits (on Windows: its read-only attribute), not
// its times. The copy is written under a temporary name and renamed onto dst, so a failed copy
// leaves an earlier dst whole, and a link at dst is replaced, never written through. An existing
// dst that this user may not write is refused (EACCES), as writing it in place would be. A src that
// is not a regular file (a FIFO, a device) is refused unread, saying so.
void copy_file_with_mode(const std::filesystem::path& src, const OutputTarget& dst);

// Why path must not be opened for reading: it is (or links to) a FIFO, socket or device. None for
// regular files, folders and paths that cannot be looked at, which fail on their own terms.
std::optional<std::string> not_a_regular_file(const std::filesystem::path& path);

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// base/name, made when missing, base too; but nothing above base is made. Neither base nor name is
// ever a link: one there is refused with link_refusal's reason, not followed out of the folder
// above base. Any other failure, a file in the way included, is an FsError naming base/name.
std::filesystem::path ensure_subdir(const std::filesystem::path& base, const std::string& name);
// ensure_subdir's folder, held open for writing the outputs in it; with a subfolder ("social/icons"),
// that folder below it, each level made when missing and entered as ensure_subdir enters name:
// never through a link (refused with link_refusal's reason, naming that level), and a file in the
// way is an FsError naming the level.
std::shared_ptr<const FolderHandle> output_folder(const std::filesystem::path& base, const std::string& name,
                                                  const std::filesystem::path& subfolder = {});
// Why a folder of the output tree that is a link is not used.
std::string link_refusal(const std::filesystem::path& folder);

// Told of every temporary file just before it is made, so that whoever kills this process half-way
// can remove what it left. Not thread-safe: set once, before any TempFile exists.
using TempFileObserver = void (*)(const std::filesystem::path& path);
void set_temp_file_observer(TempFileObserver observer);

// Whether a file's name (without its folder) is one TempFile could have given: ".part-", eight of
// [0-9a-z] and the extension of its output.
bool is_temp_file_name(const std::filesystem::path& name);

// Temporary files that this thread failed to remove since the last call, one reason each in
// fs_error_text's form: a TempFile cannot throw from its destructor, so whoever reports the step
// (export_file) takes them and adds them to its line. A file left behind is never silent.
std::vector<std::string> take_left_behind();

// A file created beside `target` under a fresh hidden name with target's extension, or with
// `extension` when one is given (Inkscape goes by the extension of the file it writes). Until
// commit() moves it onto target it is removed when the object goes, so an interrupted or failed
// write never leaves a partial file under the output's name; when even that removal fails, the
// reason goes to take_left_behind.
class TempFile {
public:
    explicit TempFile(const OutputTarget& target, std::string_view extension = {});
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& target() const { return target_; }
    // The open stream, for writers that stream into it; null after close().
    std::FILE* file() const { return file_.get(); }
    // Flushes and closes; throws on a write error reported at close. From then on the file is no
    // longer hidden, so that another program may overwrite it (Windows refuses that for hidden ones).
    void close();
    // The file under its temporary name opened anew for reading, through the folder it was made in:
    // what commit() would rename, even when the folder has been moved and its old path leads
    // elsewhere. Null with errno set.
    std::FILE* reopen() const;
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    std::shared_ptr<const FolderHandle> folder_;
    UniqueFile file_;
    bool committed_ = false;
};

}  // namespace vopplet
