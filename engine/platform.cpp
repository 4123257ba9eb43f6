#include "platform.h"

#include "fsutil.h"

#include <gio/gio.h>
#include <glib.h>

#include <cstdint>
#include <memory>
#include <utility>

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace vopplet {

Platform host_platform()
{
#if defined(_WIN32)
    return Platform::Windows;
#elif defined(__APPLE__)
    return Platform::MacOS;
#elif defined(__linux__)
    return Platform::Linux;
#else
    return Platform::OtherUnix;
#endif
}

char path_separator(Platform platform)
{
    return platform == Platform::Windows ? '\\' : '/';
}

static std::string lower_case(std::string_view text)
{
    std::unique_ptr<gchar, decltype(&g_free)> lowered(
        g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
    return lowered ? std::string(lowered.get()) : std::string(text);
}

bool matches_svg_name(std::string_view name, Platform platform)
{
    constexpr std::string_view suffix = ".svg";
    if (name.size() < suffix.size())
        return false;
    std::string_view tail = name.substr(name.size() - suffix.size());
    if (platform != Platform::Windows)
        return tail == suffix;
    return g_ascii_strncasecmp(tail.data(), suffix.data(), suffix.size()) == 0;
}

bool file_list_less(std::string_view a, std::string_view b, Platform platform)
{
    if (platform != Platform::Windows)
        return a < b;
    const std::string la = lower_case(a), lb = lower_case(b);
    if (la != lb)
        return la < lb;
    return a < b;  // names differing only in case: keep a fixed order all the same
}

std::string name_key(std::string_view name, Platform platform)
{
    return platform == Platform::Windows ? lower_case(name) : std::string(name);
}

std::string executable_name(std::string_view name, Platform platform)
{
    return std::string(name) + (platform == Platform::Windows ? ".exe" : "");
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::string renderer_install_command(Platform platform)
{
    switch (platform) {
    case Platform::Windows:
        return "pacman -S mingw-w64-ucrt-x86_64-librsvg mingw-w64-ucrt-x86_64-cairo";
    case Platform::MacOS:
        return "brew install librsvg cairo";
    case Platform::Linux:
    case Platform::OtherUnix:
        break;
    }
    return "sudo apt-get install librsvg2-2 librsvg2-common libcairo2";
}

std::optional<std::filesystem::path> locate_inkscape(Platform platform, std::span<const std::string_view> candidates,
                                                     const PathTest& exists, const ProgramSearch& search_path)
{
    if (platform == Platform::Windows) {
        for (std::string_view candidate : candidates) {
            const std::filesystem::path path(candidate);
            if (exists(path))
                return path;
        }
    }
    return search_path("inkscape");
}

std::optional<std::filesystem::path> find_program_in_path(std::string_view name)
{
    const std::string program(name);
    std::unique_ptr<gchar, decltype(&g_free)> found(g_find_program_in_path(program.c_str()), &g_free);
    if (!found)
        return std::nullopt;
    // GLib's file names are UTF-8 on Windows and the file system's own bytes elsewhere, the same
    // convention as path_from_utf8.
    const std::filesystem::path path = path_from_utf8(found.get());
    // An empty or relative PATH entry gives a relative answer; it must not depend on a later cwd.
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return absolute.empty() ? path : absolute;
}

FolderOpener folder_opener(Platform platform)
{
    switch (platform) {
    case Platform::Windows:
        return {"vopplet-open", true};
    case Platform::MacOS:
        return {"open", false};
    case Platform::Linux:
    case Platform::OtherUnix:
        break;
    }
    return {"xdg-open", false};
}

std::string signal_name(int number)
{
    static constexpr std::pair<int, std::string_view> names[] = {
        {1, "SIGHUP"},  {2, "SIGINT"},   {3, "SIGQUIT"}, {4, "SIGILL"},   {5, "SIGTRAP"},  {6, "SIGABRT"},
        {8, "SIGFPE"},  {9, "SIGKILL"},  {11, "SIGSEGV"}, {13, "SIGPIPE"}, {14, "SIGALRM"}, {15, "SIGTERM"},
    };
    for (const auto& [value, name] : names)
        if (value == number)
            return std::string(name);
    return {};
}

ChildEnd child_end(bool crashed, int code, Platform platform)
{
    if (platform == Platform::Windows)
        return {false, static_cast<long long>(static_cast<std::uint32_t>(code))};
    return {crashed, code};
}

bool user_may_write(const std::filesystem::path& path)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY);
#else
    return access(path.c_str(), W_OK) == 0 || errno != EACCES;
#endif
}

#ifdef _WIN32

FolderHandle::FolderHandle(const std::filesystem::path& folder) : folder_(folder)
{
    std::error_code error;
    fd_ = std::filesystem::is_directory(folder, error) ? 0 : -1;
    if (fd_ < 0)
        errno = ENOENT;
}
FolderHandle::~FolderHandle() = default;

std::FILE* FolderHandle::create_new(const std::filesystem::path& name) const
{
    // _O_EXCL, since msvcrt's fopen ignores the "x" mode and would open an existing file.
    const int fd = _wopen((folder_ / name).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    std::FILE* file = _wfdopen(fd, L"wb");
    if (!file)
        _close(fd);
    else
        SetFileAttributesW((folder_ / name).c_str(), FILE_ATTRIBUTE_HIDDEN);
    return file;
}

int FolderHandle::rename(const std::filesystem::path& from, const std::filesystem::path& to) const
{
    std::error_code error;
    std::filesystem::rename(folder_ / from, folder_ / to, error);
    return error ? error.value() : 0;
}

int FolderHandle::remove(const std::filesystem::path& name) const
{
    std::error_code error;
    std::filesystem::remove(folder_ / name, error);
    return error ? error.value() : 0;
}

#else

FolderHandle::FolderHandle(const std::filesystem::path& folder) : folder_(folder)
{
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderHandle::~FolderHandle()
{
    if (fd_ >= 0)
        close(fd_);
}

std::FILE* FolderHandle::create_new(const std::filesystem::path& name) const
{
    const int fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int saved = errno;
        close(fd);
        unlinkat(fd_, name.c_str(), 0);
        errno = saved;
    }
    return file;
}

int FolderHandle::rename(const std::filesystem::path& from, const std::filesystem::path& to) const
{
    return renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? 0 : errno;
}

int FolderHandle::remove(const std::filesystem::path& name) const
{
    return unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
}

#endif

bool FolderHandle::valid() const
{
    return fd_ >= 0;
}

namespace {

#ifndef _WIN32
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_limit_works = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_limit_works = false;
#else
constexpr bool address_limit_works = true;
#endif
#else
constexpr bool address_limit_works = true;
#endif

struct WorkerSetup {
    pid_t parent;
    std::uint64_t memory_limit;
};

// Runs in the child between fork and exec: system calls only.
void setup_worker_child(gpointer data)
{
    const auto* setup = static_cast<const WorkerSetup*>(data);
    setpgid(0, 0);
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != setup->parent)
        _exit(127);
#endif
    if (address_limit_works && setup->memory_limit > 0) {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = static_cast<rlim_t>(setup->memory_limit);
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max)
            limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_AS, &limit);
    }
}

void setup_tool_child(gpointer data)
{
    (void)data;
#ifdef __linux__
    const pid_t parent = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(data));
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
#endif
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_AS, &limit);
    }
}
#endif

}  // namespace

bool memory_limit_enforced()
{
#ifdef _WIN32
    return true;
#else
    return address_limit_works;
#endif
}

void prepare_worker_launcher(GSubprocessLauncher* launcher, std::uint64_t memory_limit)
{
#ifdef _WIN32
    (void)launcher;
    (void)memory_limit;
#else
    auto* setup = new WorkerSetup{getpid(), memory_limit};
    g_subprocess_launcher_set_child_setup(
        launcher, setup_worker_child, setup, [](gpointer data) { delete static_cast<WorkerSetup*>(data); });
#endif
}

void prepare_tool_launcher(GSubprocessLauncher* launcher)
{
#ifdef _WIN32
    (void)launcher;
#else
    g_subprocess_launcher_set_child_setup(launcher, setup_tool_child,
                                          reinterpret_cast<gpointer>(static_cast<std::intptr_t>(getpid())), nullptr);
#endif
}

ProcessTree::ProcessTree(GSubprocess* process, std::uint64_t memory_limit)
{
    const gchar* identifier = g_subprocess_get_identifier(process);
    pid_ = identifier ? std::atoll(identifier) : 0;
#ifdef _WIN32
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (memory_limit > 0) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(memory_limit);
    }
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    HANDLE handle = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid_));
    if (handle) {
        AssignProcessToJobObject(job, handle);
        CloseHandle(handle);
    }
    job_ = job;
#else
    (void)memory_limit;
#endif
}

ProcessTree::~ProcessTree()
{
#ifdef _WIN32
    if (job_)
        CloseHandle(static_cast<HANDLE>(job_));
#endif
}

void ProcessTree::kill()
{
#ifdef _WIN32
    if (job_)
        TerminateJobObject(static_cast<HANDLE>(job_), 1);
#else
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(-pid_), SIGKILL);
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
    }
#endif
}

std::FILE* claim_stdout(std::FILE** input)
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    const int fd = _dup(_fileno(stdout));
    _dup2(_fileno(stderr), _fileno(stdout));
    *input = stdin;
    return fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    fcntl(STDIN_FILENO, F_SETFD, FD_CLOEXEC);
    *input = stdin;
    return fd < 0 ? nullptr : fdopen(fd, "w");
#endif
}

void ignore_broken_pipes()
{
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

std::filesystem::path running_program()
{
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return std::filesystem::path(buffer);
#elif defined(__linux__)
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
#elif defined(__APPLE__)
    char buffer[4096];
    uint32_t size = sizeof buffer;
    if (_NSGetExecutablePath(buffer, &size) != 0)
        return {};
    std::error_code error;
    return std::filesystem::canonical(buffer, error);
#else
    return {};
#endif
}

ChildEnd process_end(GSubprocess* process, Platform platform)
{
    if (platform != Platform::Windows && g_subprocess_get_if_signaled(process))
        return {true, g_subprocess_get_term_sig(process)};
    return child_end(false, g_subprocess_get_exit_status(process), platform);
}

}  // namespace vopplet
