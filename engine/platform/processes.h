// SPDX-License-Identifier: MIT
// How workers and the programs they start are launched, held together and ended, through GLib:
// launchers, process trees (a job object on Windows), the memory a runner shares with a worker, and
// the pipes between them. The GLib-free half of processes is running.h.
#pragma once

#include "platformkind.h"
#include "running.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _GSubprocess GSubprocess;
typedef struct _GSubprocessLauncher GSubprocessLauncher;
typedef struct _GSource GSource;
typedef struct _GOutputStream GOutputStream;
typedef struct _GInputStream GInputStream;
typedef struct _GMainContext GMainContext;

namespace vopplet {

// ---- waiting for an outside program --------------------------------------------------------------

// A loop of its own for a wait on an outside program, with a limit: made the thread's default for as
// long as it lives, so that the wait's callbacks run here and never on the default context that the
// GUI thread may be iterating. Every bounded wait on Inkscape is one of these.
class BoundedWait {
public:
    explicit BoundedWait(std::chrono::milliseconds limit);
    ~BoundedWait();
    BoundedWait(const BoundedWait&) = delete;
    BoundedWait& operator=(const BoundedWait&) = delete;

    // Runs the loop until done() holds or the limit has passed; whether done() holds.
    template <class Done>
    bool until(Done done)
    {
        while (!done() && !passed_)
            iterate();
        return done();
    }
    // Runs the loop until done() holds, the limit or not: for a pending call that holds the address
    // of something in the caller's frame, which must finish before the frame goes.
    template <class Done>
    void finish(Done done)
    {
        while (!done())
            iterate();
    }
    bool passed() const { return passed_; }

private:
    void iterate();
    GMainContext* context_;
    GSource* timer_;
    bool passed_ = false;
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
// The memory this process may still take before its limit (POSIX: the address-space limit less
// the address space in use; Windows: its job object's memory limit less what it has committed);
// 0 when it runs without a limit, or the platform cannot tell.
std::uint64_t memory_headroom();
// In a worker, after each file: hands what the file freed back to the system.
void release_free_memory();

// Sets up a launcher for an outside program started by a worker (Inkscape): it ends with the
// worker, and runs under the worker's memory limit (POSIX: the address-space limit it inherits;
// Windows: the worker's job object, which holds whatever the worker starts). Inkscape 1.2 needs
// about 450 MiB of address space to start and export an ordinary drawing.
void prepare_tool_launcher(GSubprocessLauncher* launcher);

// Variables every program a worker starts gets in its environment from now on (prepare_tool_launcher):
// Inkscape's profile and temporary files go into the worker's private folder.
void set_tool_environment(std::vector<std::pair<std::string, std::string>> variables);

// Lets the process that `launcher` starts next have the folders a runner holds for its sandbox
// (sandbox.h); returns the worker's arguments that name them ("--sandbox-read=N", "--sandbox-write=N"),
// none where descriptors cannot be handed over.
std::vector<std::string> hand_sandbox_folders(GSubprocessLauncher* launcher, const class HeldFolders& folders);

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

// Whether a child that has closed its output may have its tree ended before it is known to have
// ended, without changing the status it reports. POSIX: yes, an ended process keeps its status
// whatever it is sent (and ending the tree first, while the child's number is still its own, is what
// keeps the signal from reaching anyone else). Windows: no, it closes a process's pipes before it sets
// the exit status, and ending the job then can replace a crash's status with the job's.
constexpr bool tree_ends_before_exit_status(Platform platform)
{
    return platform != Platform::Windows;
}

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
