// SPDX-License-Identifier: MIT
// The platform layer's process rules: how workers and the programs they start are launched, held
// together and ended. Kept apart from the other platform files because they need GLib, which the
// Windows check cannot build against.
#include "processes.h"

#include "running.h"
#include "sandbox.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>
#include <glib-unix.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace vopplet {

BoundedWait::BoundedWait(std::chrono::milliseconds limit) : context_(g_main_context_new())
{
    g_main_context_push_thread_default(context_);
    const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, G_MAXUINT);
    timer_ = g_timeout_source_new(static_cast<guint>(milliseconds));
    g_source_set_callback(
        timer_,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &passed_, nullptr);
    g_source_attach(timer_, context_);
}

BoundedWait::~BoundedWait()
{
    g_source_destroy(timer_);
    g_source_unref(timer_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

void BoundedWait::iterate()
{
    g_main_context_iteration(context_, TRUE);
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
    // The worker's address-space limit stays: a drawing that sends Inkscape past it costs that
    // export, not the machine.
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

std::uint64_t memory_headroom()
{
#ifdef _WIN32
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr))
        return 0;
    std::uint64_t limit = 0;
    if (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY)
        limit = job.ProcessMemoryLimit;
    else if (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_JOB_MEMORY)
        limit = job.JobMemoryLimit;
    if (limit == 0)
        return 0;
    // The address space this process uses, close to what the limit counts (its committed memory).
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    std::uint64_t used = 0;
    if (GlobalMemoryStatusEx(&status) && status.ullTotalVirtual >= status.ullAvailVirtual)
        used = status.ullTotalVirtual - status.ullAvailVirtual;
    return limit > used ? limit - used : 1;
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    std::uint64_t used = 0;
#ifdef __linux__
    // The first field of statm is the address space in use, in pages.
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        unsigned long long pages = 0;
        if (std::fscanf(statm, "%llu", &pages) == 1)
            used = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        std::fclose(statm);
    }
#endif
    const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
    // Never 0, which would read as no limit at all.
    return cap > used ? cap - used : 1;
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
#if defined(__GLIBC__)
    // Huge pages for the renderer's canvas-sized scratch images: a batch of drawings with groups and
    // filters otherwise spends most of its time faulting them in page by page. Older glibc ignores it.
    const char* tunables = g_getenv("GLIBC_TUNABLES");
    std::string value = tunables && *tunables ? std::string(tunables) + ":" : std::string();
    g_subprocess_launcher_setenv(launcher, "GLIBC_TUNABLES", (value + "glibc.malloc.hugetlb=1").c_str(), TRUE);
#endif
#endif
}

void tune_worker_memory()
{
#if defined(__GLIBC__)
    // librsvg allocates and frees a scratch image the size of the canvas for every group with
    // opacity, a mask or a filter. Above glibc's mmap threshold each one is mapped afresh and faulted
    // in again; kept in the heap, the next one reuses the pages.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

void release_free_memory()
{
#if defined(__GLIBC__)
    // One large drawing must not hold its peak for the rest of the batch (nor count against the
    // worker's address-space limit for the next file). What a small drawing freed stays: handing
    // it back after every file had each icon fault all its pages in afresh.
    constexpr std::size_t kept_free_bytes = std::size_t{16} << 20;
#if __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)
    if (mallinfo2().fordblks <= kept_free_bytes)
        return;
#endif
    malloc_trim(0);
#endif
}

namespace {
std::vector<std::pair<std::string, std::string>> tool_environment;
}  // namespace

#ifdef __linux__
// The worker finds the memory at this descriptor, and the held folders of its sandbox after it.
constexpr int shared_memory_fd = 3;
#endif

void set_tool_environment(std::vector<std::pair<std::string, std::string>> variables)
{
    tool_environment = std::move(variables);
}

std::vector<std::string> hand_sandbox_folders(GSubprocessLauncher* launcher, const HeldFolders& folders)
{
    std::vector<std::string> arguments;
#ifdef __linux__
    // Past the journal's descriptor; the launcher closes what it is given once the process has started.
    int target = shared_memory_fd + 1;
    const auto hand = [&](int fd, const char* option) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return;
        g_subprocess_launcher_take_fd(launcher, copy, target);
        arguments.push_back(std::string(option) + std::to_string(target++));
    };
    for (int fd : folders.read())
        hand(fd, "--sandbox-read=");
    if (folders.write() >= 0)
        hand(folders.write(), "--sandbox-write=");
#else
    (void)launcher;
    (void)folders;
#endif
    return arguments;
}

void prepare_tool_launcher(GSubprocessLauncher* launcher)
{
    for (const auto& [name, value] : tool_environment)
        g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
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

std::unique_ptr<SharedMemory> SharedMemory::create(std::size_t size)
{
#ifdef __linux__
    const int fd = memfd_create("svgvopplet-journal", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* address = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
        address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SharedMemory>(new SharedMemory(address, size, fd));
#else
    (void)size;
    return nullptr;
#endif
}

std::unique_ptr<SharedMemory> SharedMemory::open(std::string_view handover, std::size_t size)
{
#ifdef __linux__
    if (handover != std::to_string(shared_memory_fd))
        return nullptr;
    struct stat status {};
    if (fstat(shared_memory_fd, &status) != 0 || static_cast<std::size_t>(status.st_size) != size)
        return nullptr;
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, shared_memory_fd, 0);
    ::close(shared_memory_fd);
    if (address == MAP_FAILED)
        return nullptr;
    return std::unique_ptr<SharedMemory>(new SharedMemory(address, size, -1));
#else
    (void)handover;
    (void)size;
    return nullptr;
#endif
}

SharedMemory::~SharedMemory()
{
#ifdef __linux__
    munmap(address_, size_);
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

std::string SharedMemory::hand_to(GSubprocessLauncher* launcher) const
{
#ifdef __linux__
    // The launcher closes what it is given once the process has started.
    const int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return {};
    g_subprocess_launcher_take_fd(launcher, copy, shared_memory_fd);
    return std::to_string(shared_memory_fd);
#else
    (void)launcher;
    return {};
#endif
}

GSource* pipe_readable_source(GInputStream* stream, int (*ready)(void* data), void* data)
{
#ifdef _WIN32
    (void)stream;
    (void)ready;
    (void)data;
    return nullptr;
#else
    if (!G_IS_UNIX_INPUT_STREAM(stream))
        return nullptr;
    GSource* source = g_unix_fd_source_new(g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(stream)),
                                           static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    struct Call {
        int (*ready)(void*);
        void* data;
    };
    g_source_set_callback(
        source, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer call) -> gboolean {
            const auto* c = static_cast<const Call*>(call);
            return c->ready(c->data) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        }),
        new Call{ready, data}, [](gpointer call) { delete static_cast<Call*>(call); });
    // Nothing runs the loop from within the callback; a source that may not recurse is taken out
    // of the loop's poll and put back around every call.
    g_source_set_can_recurse(source, TRUE);
    return source;
#endif
}

long read_pipe_now(GInputStream* stream, char* buffer, std::size_t size)
{
#ifdef _WIN32
    (void)stream;
    (void)buffer;
    (void)size;
    return -2;
#else
    const int fd = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(stream));
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -1;
        if (errno != EINTR)
            return -2;
    }
#endif
}

bool write_pipe(GOutputStream* stream, std::string_view bytes)
{
#ifndef _WIN32
    if (G_IS_UNIX_OUTPUT_STREAM(stream)) {
        const int fd = g_unix_output_stream_get_fd(G_UNIX_OUTPUT_STREAM(stream));
        while (!bytes.empty()) {
            const ssize_t put = ::write(fd, bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    }
#endif
    return g_output_stream_write_all(stream, bytes.data(), bytes.size(), nullptr, nullptr, nullptr);
}

ChildEnd process_end(GSubprocess* process, Platform platform)
{
    if (platform != Platform::Windows && g_subprocess_get_if_signaled(process))
        return {true, g_subprocess_get_term_sig(process)};
    return child_end(false, g_subprocess_get_exit_status(process), platform);
}

}  // namespace vopplet
