// SPDX-License-Identifier: MIT
// The running program and the processes it waits for, as each system has them: its own arguments
// and console, how a child ended and the names of signals, the limits of the machine, and its own
// standard streams. GLib-free; the GLib half of processes is processes.h.
#pragma once

#include "platformkind.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vopplet {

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
// "signal SIGSEGV" (its number where the system has no name for it) or "exit status 3". On Windows
// an NTSTATUS (0x80000000 and up) is written in hex as Windows' own tools and documents write it, with
// what it means for the few a drawing's conversion meets: "exit status 0xC0000005: access violation".
std::string ended_text(const ChildEnd& end, Platform platform = host_platform());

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

// The cores this process may run on: those its CPU affinity allows (a `taskset`, a container's
// cpuset, a job's affinity on Windows), which can be fewer than the machine has; at least 1.
unsigned usable_cores();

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

// In a worker: the real standard output, kept for the conversation with the runner, while
// anything a library prints to standard output goes to standard error instead.
std::FILE* claim_stdout(std::FILE** input);

// A write to a pipe whose reader died must fail, not end the program.
void ignore_broken_pipes();

// The running program's own file, or empty when the system cannot say.
std::filesystem::path running_program();

}  // namespace vopplet
