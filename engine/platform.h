// SPDX-License-Identifier: MIT
// Everything that differs between operating systems lives here. Each rule takes the platform (or the
// facts it depends on) as a parameter, so the Windows rules run in tests on any machine.
//
// platform.cpp holds the rules and the file operations and needs only the C++ and system libraries,
// so that the Windows check (scripts/windows-check.sh) can build and run it with MinGW under Wine;
// platform_process.cpp holds what starts and ends processes through GLib.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

typedef struct _GSubprocess GSubprocess;
typedef struct _GSubprocessLauncher GSubprocessLauncher;
typedef struct _GSource GSource;
typedef struct _GOutputStream GOutputStream;
typedef struct _GInputStream GInputStream;

namespace vopplet {

enum class Platform { Windows, MacOS, Linux, OtherUnix };

Platform host_platform();

char path_separator(Platform platform);

// Whether a directory entry's name belongs in a run: any name ending in ".svg" (dot-names and
// the bare ".svg" included); Windows ignores case, the others do not.
bool matches_svg_name(std::string_view name, Platform platform);

// The order of a run's files: byte order of the UTF-8 names (which is code point order), taken
// after lower-casing on Windows.
bool file_list_less(std::string_view a, std::string_view b, Platform platform);

// How two output names are compared: names that differ only in case are one on Windows.
std::string name_key(std::string_view name, Platform platform);

// UTF-8 text with every letter replaced by its lower-case form, one code point for one (Unicode's
// simple mapping, as Windows compares names code point by code point); what is not UTF-8 stays.
std::string lower_case(std::string_view utf8);

// A path as the user is shown it: '/' becomes '\' on Windows, where paths from a folder chooser
// or a typed "C:/art" would otherwise mix both; elsewhere it stays as it is.
std::string native_separators(std::string utf8_path, Platform platform);

// "svgvopplet-worker.exe" on Windows, the name itself elsewhere.
std::string executable_name(std::string_view name, Platform platform);

// UTF-16 as UTF-8, with a surrogate that is not half of a pair written as the three bytes its code
// point would take (WTF-8): a Windows name may hold one, and must come back whole from UTF-8.
std::string wtf8_from_utf16(std::u16string_view text);
// The reverse of wtf8_from_utf16. Bytes that are not UTF-8 (nor such a surrogate) become U+FFFD.
std::u16string utf16_from_wtf8(std::string_view text);

// fopen() that takes a std::filesystem::path, wide on Windows; sets errno on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Opens path for reading in binary mode only if what it names (links followed) is a regular file,
// looked at on the opened file itself, so that nothing swapped in after an earlier look is read.
// A FIFO is opened without waiting for a writer. Null with errno set when it cannot be opened; null
// with `not_regular` set when it is not a regular file.
std::FILE* open_regular_file(const std::filesystem::path& path, bool& not_regular);

// The program's arguments in UTF-8, the program's name first. On Windows main()'s argv is in the
// ANSI code page, which cannot hold every file name, so they come from the wide command line.
std::vector<std::string> utf8_arguments(int argc, char** argv);
#ifdef _WIN32
// How utf8_arguments reads a wide command line.
std::vector<std::string> utf8_arguments_of(const wchar_t* command_line);
#endif

// Lets UTF-8 written to standard output show as such in a Windows console; elsewhere it already does.
void use_utf8_console();

// Whether standard error is a terminal, where a line rewritten in place reads as a status line;
// written to a file or a pipe the same line would be a heap of carriage returns.
bool standard_error_is_terminal();

// What the start-up box tells a user to run when the renderer is unusable.
std::string renderer_install_command(Platform platform);

// Where Inkscape's Windows installers put it, in the order they are tried.
inline constexpr std::array<std::string_view, 3> default_inkscape_windows_candidates{
    "C:\\Program Files\\Inkscape\\bin\\inkscape.exe",
    "C:\\Program Files\\Inkscape\\inkscape.exe",
    "C:\\Program Files (x86)\\Inkscape\\inkscape.exe",
};

// The candidates find_inkscape tries: the default ones, or those set last. Tests set their own
// (usually none), so that an Inkscape installed on the machine cannot take their stand-in's place;
// nullopt puts the default ones back. Not thread-safe: set before any run.
std::vector<std::filesystem::path> inkscape_windows_candidates();
void set_inkscape_windows_candidates(std::optional<std::vector<std::filesystem::path>> candidates);

using PathTest = std::function<bool(const std::filesystem::path&)>;
using ProgramSearch = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

// On Windows the first candidate that exists; otherwise, and when none does, "inkscape" as
// search_path finds it; none when that finds nothing either.
std::optional<std::filesystem::path> locate_inkscape(Platform platform,
                                                     const std::vector<std::filesystem::path>& candidates,
                                                     const PathTest& exists, const ProgramSearch& search_path);

// The files that may be the program `name` on the search path, in the order they are tried. POSIX:
// each PATH entry in turn (an empty entry is the working folder; PATH unset is "/bin:/usr/bin:."),
// as GLib and the shells do. Windows: each entry of the ';'-separated PATH (quotes removed, empty
// entries skipped), and in each folder ".exe" before PATHEXT's other suffixes (default
// ".COM;.EXE;.BAT;.CMD"): Inkscape's folder holds inkscape.com, a console wrapper that PATHEXT's
// order would pick, and killing the wrapper after a time-out would leave Inkscape running. A name
// that holds a separator, or on Windows already ends in one of the suffixes, is taken as it is.
std::vector<std::filesystem::path> program_candidates(std::string_view name, const std::optional<std::string>& path,
                                                      const std::optional<std::string>& pathext, Platform platform);

// The first of program_candidates that is a program (POSIX: an executable file, not a folder;
// Windows: a file), as runnable tells; none when there is none.
std::optional<std::filesystem::path> search_program(std::string_view name, const std::optional<std::string>& path,
                                                    const std::optional<std::string>& pathext, Platform platform,
                                                    const PathTest& runnable);

// search_program on this machine's PATH and PATHEXT, read afresh on every call, made absolute.
std::optional<std::filesystem::path> find_program_in_path(std::string_view name);

// The desktop command that shows a folder in the file manager, given the folder as its one
// argument and answering with its exit status. Debian's /usr/bin/open is openvt, hence xdg-open;
// explorer.exe exits with 1 even when it worked, hence our own helper on Windows, which is
// installed beside the program and looked for there.
struct FolderOpener {
    std::string command;
    bool beside_program = false;
};
FolderOpener folder_opener(Platform platform);

// The name of this system's signal `number` ("SIGTERM"), from its own <csignal> constants, since
// numbers above the oldest few differ between Linux, macOS and the BSDs; empty for a number it
// does not define.
std::string signal_name(int number);

// How a child ended, from the crash flag and code a process library reports. A POSIX crash code is
// the signal's number; Windows has no signals, and its code is the 32-bit exit status, which a
// crash sets to an NTSTATUS value such as 0xC0000005.
struct ChildEnd {
    bool by_signal = false;
    long long number = 0;  // the exit status, or the signal's number
};
ChildEnd child_end(bool crashed, int code, Platform platform);
// Whether a child that ended so crashed (rather than exiting): a signal on POSIX, an NTSTATUS
// error code (0xC0000000 and up) on Windows, where an allocation that fails inside a job's memory
// limit usually ends the program so.
bool ended_by_crash(const ChildEnd& end, Platform platform);
// "signal SIGSEGV" (its number where the system has no name for it) or "exit status 3".
std::string ended_text(const ChildEnd& end);

// ---- limits of the machine -----------------------------------------------------------------------

// The machine's physical memory in bytes; 0 when the system cannot say.
std::uint64_t physical_memory();

// What the system lets this process have open or running, as far as the runner's workers are
// concerned; 0 is no limit.
struct ProcessLimits {
    std::uint64_t open_files = 0;  // descriptors (POSIX RLIMIT_NOFILE, soft)
    std::uint64_t processes = 0;   // processes of this user (RLIMIT_NPROC, soft)
};
ProcessLimits process_limits();

// Descriptors one worker costs the runner while it runs (its two pipes, its journal, the wait on it)
// with those its start holds for a moment; and the descriptors kept for everything else the
// program has open (the log, libraries, the window).
inline constexpr std::uint64_t descriptors_per_worker = 6;
inline constexpr std::uint64_t descriptors_kept = 64;

// How many workers the limits allow, at least 1: each costs descriptors_per_worker below the
// open-file limit (less descriptors_kept), and one process, two with Inkscape beside it, below
// the process limit, of which half is left to the user's other programs.
std::size_t max_workers(const ProcessLimits& limits, bool with_inkscape);

// A size limit on written files (ulimit -f) must fail the write that passes it with EFBIG, which
// the output reports, instead of killing the program with SIGXFSZ.
void ignore_file_size_signal();

// ---- leftovers -----------------------------------------------------------------------------------

// Removes the files in root/folder (for each of folders) whose name `ours` accepts and that were
// last changed before `cutoff`: regular files only, never a link or a folder, looked at and removed
// through the folder, and only where root and folder are real folders (not links). Returns how
// many were removed.
std::size_t remove_stale_files(const std::filesystem::path& root, const std::vector<std::string>& folders,
                               const std::function<bool(const std::filesystem::path& name)>& ours,
                               std::chrono::system_clock::time_point cutoff);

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

    const std::filesystem::path& path() const { return folder_; }

private:
    std::filesystem::path folder_;
    int fd_ = -1;
    void* held_ = nullptr;  // Windows: the folder's own handle
};

// ---- worker processes ----------------------------------------------------------------------------

// Sets up a launcher for a worker process: it starts a process group of its own (so that it and
// everything it starts can be killed together), ends when the starting thread's process ends, and
// runs with at most memory_limit bytes of address space (0: no limit; never under AddressSanitizer,
// which reserves terabytes).
void prepare_worker_launcher(GSubprocessLauncher* launcher, std::uint64_t memory_limit);

// Whether prepare_worker_launcher's memory limit takes effect in this build.
bool memory_limit_enforced();

// In a worker, before any drawing: keeps freed memory in the heap for the next scratch image.
void tune_worker_memory();
// In a worker, after each file: hands what the file freed back to the system.
void release_free_memory();

// Sets up a launcher for an outside program started by a worker (Inkscape): it ends with the
// worker, and runs under the worker's memory limit (POSIX: the address-space limit it inherits;
// Windows: the worker's job object, which holds whatever the worker starts). Inkscape 1.2 needs
// about 450 MiB of address space to start and export an ordinary drawing.
void prepare_tool_launcher(GSubprocessLauncher* launcher);

// A started worker with everything it starts. On Windows a job object holds them (and the memory
// limit), closed when the program ends however it ends.
class ProcessTree {
public:
    ProcessTree(GSubprocess* process, std::uint64_t memory_limit);
    ~ProcessTree();
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;
    void kill();

private:
    long long pid_ = 0;
    void* job_ = nullptr;
};

// In a worker: the real standard output, kept for the conversation with the runner, while
// anything a library prints to standard output goes to standard error instead.
std::FILE* claim_stdout(std::FILE** input);

// A write to a pipe whose reader died must fail, not end the program.
void ignore_broken_pipes();

// The running program's own file, or empty when the system cannot say.
std::filesystem::path running_program();

// Memory a runner shares with one worker, which stays readable to the runner after the worker has
// died. Only where the platform file knows how (Linux); elsewhere create gives nullptr and the two
// do without.
class SharedMemory {
public:
    static std::unique_ptr<SharedMemory> create(std::size_t size);
    // In the worker: the memory named by the runner's `handover` text, or nullptr.
    static std::unique_ptr<SharedMemory> open(std::string_view handover, std::size_t size);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Lets the process that `launcher` starts next open the memory; returns the handover text,
    // empty when it cannot be handed over.
    std::string hand_to(GSubprocessLauncher* launcher) const;
    std::span<std::uint8_t> bytes() const { return {static_cast<std::uint8_t*>(address_), size_}; }

private:
    SharedMemory(void* address, std::size_t size, int fd) : address_(address), size_(size), fd_(fd) {}
    void* address_;
    std::size_t size_;
    int fd_;
};

// A source that calls `ready(data)` whenever the pipe behind `stream` has something to read or
// has reached its end, for reading with read_pipe_now; nullptr where pipes cannot be polled
// (Windows), where the caller reads asynchronously. GLib's own pollable source takes its
// descriptor out of the loop and puts it back around every call, waking the loop twice each time.
GSource* pipe_readable_source(GInputStream* stream, int (*ready)(void* data), void* data);
// Reads what the pipe behind `stream` holds without waiting for more: the byte count, 0 at its
// end, -1 when nothing is there yet and -2 on an error.
long read_pipe_now(GInputStream* stream, char* buffer, std::size_t size);
// Writes all of `bytes` to the pipe behind `stream`, waiting while it is full; false on an error,
// such as a reader that has gone. GLib's own write polls the pipe before every write.
bool write_pipe(GOutputStream* stream, std::string_view bytes);

// How a worker ended, from what GLib reports of it: by_signal with the signal's number on POSIX;
// on Windows the exit status (an NTSTATUS such as 0xC0000005 after a crash).
ChildEnd process_end(GSubprocess* process, Platform platform = host_platform());

}  // namespace vopplet
