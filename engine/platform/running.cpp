// SPDX-License-Identifier: MIT
#include "running.h"

#include "text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace fs = std::filesystem;

namespace vopplet {

#ifdef _WIN32
// Covers what the program needs to know about itself and its children: arguments, console, how a
// child ended, machine limits and standard streams. Each function picks its system's way at
// compile time, except the ones about a child's end, which take the platform as an argument. There
// child_end normalizes the raw code into a ChildEnd, which ended_by_crash and ended_text then
// judge and describe. Likewise process_limits gathers the figures that max_workers turns into a
// number of workers. The stream and signal functions change the state of the whole process, so
// their effect reaches beyond the caller.
std::vector<std::string> utf8_arguments_of(const wchar_t* command_line)
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(command_line, &count);
    if (!wide)
        return arguments;
    // As path_utf8 converts names, so that a folder named with a lone surrogate is found.
    for (int i = 0; i < count; ++i)
        arguments.push_back(wtf8_from_utf16(reinterpret_cast<const char16_t*>(wide[i])));
    // The array and its strings are one block, so a single call frees them; the arguments were
    // converted into strings of their own before it.
    LocalFree(wide);
    return arguments;
}
#endif

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
#ifdef _WIN32
    // An empty result means the command line could not be split, and main's own arguments serve
    // instead.
    if (std::vector<std::string> arguments = utf8_arguments_of(GetCommandLineW()); !arguments.empty())
        return arguments;
#endif
    return std::vector<std::string>(argv, argv + argc);
}

void use_utf8_console()
{
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
}

bool standard_error_is_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

// The table pairs each constant with its own spelling: #name turns the macro's argument into text
// before it is expanded, giving "SIGINT" and not its number. The list is searched from the top, so
// where two names share a number the order decides.
std::string signal_name(int number)
{
    // Each name only where the system defines it, with the system's own number.
    static const std::pair<int, std::string_view> names[] = {
#define VOPPLET_SIGNAL(name) {name, #name},
#ifdef SIGHUP
        VOPPLET_SIGNAL(SIGHUP)
#endif
        VOPPLET_SIGNAL(SIGINT)
#ifdef SIGQUIT
        VOPPLET_SIGNAL(SIGQUIT)
#endif
        VOPPLET_SIGNAL(SIGILL)
#ifdef SIGTRAP
        VOPPLET_SIGNAL(SIGTRAP)
#endif
        VOPPLET_SIGNAL(SIGABRT)
#ifdef SIGBUS
        VOPPLET_SIGNAL(SIGBUS)
#endif
        VOPPLET_SIGNAL(SIGFPE)
#ifdef SIGKILL
        VOPPLET_SIGNAL(SIGKILL)
#endif
#ifdef SIGUSR1
        VOPPLET_SIGNAL(SIGUSR1)
#endif
        VOPPLET_SIGNAL(SIGSEGV)
#ifdef SIGUSR2
        VOPPLET_SIGNAL(SIGUSR2)
#endif
#ifdef SIGPIPE
        VOPPLET_SIGNAL(SIGPIPE)
#endif
#ifdef SIGALRM
        VOPPLET_SIGNAL(SIGALRM)
#endif
        VOPPLET_SIGNAL(SIGTERM)
#ifdef SIGSTKFLT
        VOPPLET_SIGNAL(SIGSTKFLT)
#endif
#ifdef SIGCHLD
        VOPPLET_SIGNAL(SIGCHLD)
#endif
#ifdef SIGCONT
        VOPPLET_SIGNAL(SIGCONT)
#endif
#ifdef SIGSTOP
        VOPPLET_SIGNAL(SIGSTOP)
#endif
#ifdef SIGTSTP
        VOPPLET_SIGNAL(SIGTSTP)
#endif
#ifdef SIGTTIN
        VOPPLET_SIGNAL(SIGTTIN)
#endif
#ifdef SIGTTOU
        VOPPLET_SIGNAL(SIGTTOU)
#endif
#ifdef SIGURG
        VOPPLET_SIGNAL(SIGURG)
#endif
#ifdef SIGXCPU
        VOPPLET_SIGNAL(SIGXCPU)
#endif
#ifdef SIGXFSZ
        VOPPLET_SIGNAL(SIGXFSZ)
#endif
#ifdef SIGVTALRM
        VOPPLET_SIGNAL(SIGVTALRM)
#endif
#ifdef SIGPROF
        VOPPLET_SIGNAL(SIGPROF)
#endif
#ifdef SIGWINCH
        VOPPLET_SIGNAL(SIGWINCH)
#endif
#ifdef SIGIO
        VOPPLET_SIGNAL(SIGIO)
#endif
#ifdef SIGPWR
        VOPPLET_SIGNAL(SIGPWR)
#endif
#ifdef SIGSYS
        VOPPLET_SIGNAL(SIGSYS)
#endif
#ifdef SIGEMT
        VOPPLET_SIGNAL(SIGEMT)
#endif
#ifdef SIGINFO
        VOPPLET_SIGNAL(SIGINFO)
#endif
#ifdef SIGBREAK
        VOPPLET_SIGNAL(SIGBREAK)
#endif
#undef VOPPLET_SIGNAL
    };
    // The first name of a number wins: Linux's SIGIO and SIGPOLL, or SIGABRT and SIGIOT, are one.
    for (const auto& [value, name] : names)
        if (value == number)
            return std::string(name);
    // A system without POSIX signals (Windows) still names the numbers every POSIX system agrees on:
    // a status it reports may come from a program that was killed by one.
    static constexpr std::pair<int, std::string_view> posix_names[] = {
        {1, "SIGHUP"},  {2, "SIGINT"},   {3, "SIGQUIT"},  {4, "SIGILL"},   {5, "SIGTRAP"},  {6, "SIGABRT"},
        {8, "SIGFPE"},  {9, "SIGKILL"},  {11, "SIGSEGV"}, {13, "SIGPIPE"}, {14, "SIGALRM"}, {15, "SIGTERM"},
    };
    // Reached only when the system's own table has no match: on Windows 9 still becomes "SIGKILL".
    for (const auto& [value, name] : posix_names)
        if (value == number)
            return std::string(name);
    // ended_text takes the empty name as its cue to print the number.
    return {};
}

ChildEnd child_end(bool crashed, int code, Platform platform)
{
    // The code arrives as a signed int, so 0xC0000005 comes in as -1073741819. Going through 32
    // unsigned bits gives 3221225477; widened directly it would stay negative and miss the range
    // checks in ended_by_crash and ended_text. The crash flag is dropped, as the status alone
    // tells.
    if (platform == Platform::Windows)
        return {false, static_cast<long long>(static_cast<std::uint32_t>(code))};
    return {crashed, code};
}

bool ended_by_crash(const ChildEnd& end, Platform platform)
{
    // The bound is higher than the one ended_text uses for hex: 0x80000003 is written in hex but
    // does not count as a crash here.
    if (platform == Platform::Windows)
        return end.number >= 0xC0000000LL;
    return end.by_signal;
}

std::string ended_text(const ChildEnd& end, Platform platform)
{
    if (end.by_signal) {
        const std::string name = signal_name(static_cast<int>(end.number));
        // 11 reads "signal SIGSEGV" on Linux; a number without a name, such as 64, reads "signal
        // 64".
        return "signal " + (name.empty() ? std::to_string(end.number) : name);
    }
    // The upper bound keeps the value within 32 bits, so the hex text has exactly eight digits and
    // fits the buffer below.
    if (platform == Platform::Windows && end.number >= 0x80000000LL && end.number <= 0xFFFFFFFFLL) {
        struct Known {
            std::uint32_t code;
            const char* meaning;
        };
        static constexpr Known known[] = {
            {0xC0000005u, "access violation"},
            {0xC0000017u, "out of memory"},
            {0xC000001Du, "illegal instruction"},
            {0xC0000094u, "division by zero"},
            {0xC00000FDu, "stack overflow"},
            {0xC000013Au, "interrupted with Ctrl+C"},
            {0xC0000374u, "heap corruption"},
            {0xC0000409u, "stopped by a failed check"},
        };
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08llX", static_cast<unsigned long long>(end.number));
        std::string text = std::string("exit status ") + hex;
        // A status that is not in the table keeps its hex form with nothing added.
        for (const Known& k : known)
            if (k.code == end.number)
                text += std::string(": ") + k.meaning;
        return text;
    }
    return "exit status " + std::to_string(end.number);
}

// ---- limits of the machine -----------------------------------------------------------------------

std::uint64_t physical_memory()
{
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in beforehand.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? static_cast<std::uint64_t>(status.ullTotalPhys) : 0;
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    // sysconf answers -1 for what it cannot tell, hence the tests. Both factors are widened before
    // multiplying, since long may have 32 bits: 1048576 pages of 4096 bytes are 4 GiB, one more
    // than such a type can count.
    return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
#else
    return 0;
#endif
}

ProcessLimits process_limits()
{
    ProcessLimits limits;
#ifndef _WIN32
    // A failed query and an unlimited resource both come out as 0, which max_workers reads as no
    // limit.
    const auto soft = [](int resource) -> std::uint64_t {
        rlimit limit{};
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return 0;
        return static_cast<std::uint64_t>(limit.rlim_cur);
    };
    limits.open_files = soft(RLIMIT_NOFILE);
#ifdef RLIMIT_NPROC
    // Root is not held to it.
    if (geteuid() != 0)
        limits.processes = soft(RLIMIT_NPROC);
#endif
#endif
    return limits;
}

unsigned usable_cores()
{
    // hardware_concurrency may return 0 when it cannot tell.
    const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        // Each step clears the lowest set bit, so the loop runs once per allowed core: 1011
        // becomes 1010, 1000 and 0, which counts 3.
        for (; process; process &= process - 1)
            ++count;
        // The mask covers one processor group; a machine of more groups spreads threads over all.
        return GetActiveProcessorGroupCount() > 1 ? machine : count;
    }
#elif defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // The call can fail, for instance when the kernel's mask is larger than cpu_set_t; the
    // machine's count is used then.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    return machine;
}

// Takes the tightest of the limits. With 1024 open files, (1024 - 64) / 6 allows 160 workers; with
// 200 processes and Inkscape, 200 / 2 / 2 allows 50, so the answer is 50.
std::size_t max_workers(const ProcessLimits& limits, bool with_inkscape)
{
    std::uint64_t most = std::numeric_limits<std::size_t>::max();
    // The comparison comes before the subtraction because the values are unsigned: a limit of 40
    // less 64 would wrap round to a huge number instead of giving 0.
    if (limits.open_files > 0)
        most = std::min(most, limits.open_files > descriptors_kept
                                  ? (limits.open_files - descriptors_kept) / descriptors_per_worker
                                  : 0);
    if (limits.processes > 0)
        most = std::min<std::uint64_t>(most, limits.processes / 2 / (with_inkscape ? 2 : 1));
    // Limits too tight for even one worker give 0 above; raising it to 1 lets the work be tried
    // all the same.
    return static_cast<std::size_t>(std::max<std::uint64_t>(most, 1));
}

void ignore_file_size_signal()
{
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

// ---- the running process -------------------------------------------------------------------------

std::FILE* claim_stdout(std::FILE** input)
{
#ifdef _WIN32
    // In text mode Windows would translate line ends and take Ctrl+Z for the end of the input,
    // which would alter the runner's messages.
    _setmode(_fileno(stdin), _O_BINARY);
    // The copy must be made before the next line points standard output at standard error, or the
    // way to the runner would be lost.
    const int fd = _dup(_fileno(stdout));
    _dup2(_fileno(stderr), _fileno(stdout));
    *input = stdin;
    return fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
    // The copy gets a number of at least 3, so it cannot land on a standard stream that happens to
    // be closed. Close-on-exec keeps it out of programs the worker starts; one that held it would
    // keep the pipe open after the worker had ended.
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // dup2 leaves close-on-exec off for the new descriptor, so a started program that inherits
    // standard output writes to standard error too.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    fcntl(STDIN_FILENO, F_SETFD, FD_CLOEXEC);
    *input = stdin;
    // The caller must check for nullptr, which stands for a failed copy or a failed fdopen; the
    // input is set either way.
    return fd < 0 ? nullptr : fdopen(fd, "w");
#endif
}

void ignore_broken_pipes()
{
#ifndef _WIN32
    // With the signal ignored, the write returns an error with EPIPE, which the writer has to
    // check.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

fs::path running_program()
{
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // The length is 0 when the call fails, which leaves an empty path, the agreed sign for not
    // known.
    buffer.resize(length);
    return fs::path(buffer);
#elif defined(__linux__)
    std::error_code error;
    // The error code keeps a missing /proc from throwing; the result is then empty.
    return fs::read_symlink("/proc/self/exe", error);
#elif defined(__APPLE__)
    char buffer[4096];
    uint32_t size = sizeof buffer;
    // Nonzero means the path does not fit the buffer.
    if (_NSGetExecutablePath(buffer, &size) != 0)
        return {};
    std::error_code error;
    // The path reported may run through links or "..", so it is resolved to the real file; a
    // failure gives an empty path.
    return fs::canonical(buffer, error);
#else
    return {};
#endif
}

}  // namespace vopplet
