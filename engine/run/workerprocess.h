// SPDX-License-Identifier: MIT
// One worker process of a run: its start, its pipes, the lines it writes and its end. It reads
// whatever the worker has written in one go, hands each whole line's meaning to its owner, recovers
// from the shared journal what a dying worker noted but never wrote, and removes the temporary
// files it had announced for the file in flight. What the files are and what becomes of them is
// the owner's business.
#pragma once

#include "handles.h"
#include "outcome.h"
#include "processes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

class WorkerProcess;
class HeldFolders;

// What a worker process tells its owner, each from the thread that runs the run's main context.
class WorkerEvents {
public:
    // An outcome of the file in flight (the first request not yet done).
    virtual void on_outcome(WorkerProcess& worker, StepOutcome outcome) = 0;
    // The file in flight is done; the next request, if any, is in flight from now on.
    virtual void on_file_done(WorkerProcess& worker) = 0;
    // The file in flight was handed back with nothing of it made (protocol.h); the next request, if
    // any, is in flight from now on.
    virtual void on_file_handed_off(WorkerProcess& worker) = 0;
    // Its Inkscape is up and exporting (protocol.h), amid the lines of the file in flight.
    virtual void on_inkscape_ready(WorkerProcess& worker) = 0;
    // After each batch of lines read from the pipe.
    virtual void on_lines_read(WorkerProcess& worker) = 0;
    // The process has ended and is gone, with whatever it had started; its journal has been read
    // back and its temporary files removed. It may be started again from here.
    virtual void on_exited(WorkerProcess& worker) = 0;

protected:
    ~WorkerEvents() = default;
};

class WorkerProcess {
public:
    // output_root: the run's output root, as the workers are given it; only temporary files in its
    // format folders, or in folders mirrored below them, are ever removed for a worker.
    WorkerProcess(WorkerEvents& owner, GMainContext* context, std::filesystem::path output_root);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Starts program with arguments (the program's own name is added first) under memory_cap (0: no
    // limit), with a journal shared with it when shared_journal and the platform allow, and the
    // folders of its sandbox (when given) handed over. Each start gets a private folder of its own
    // (0700, in the system's temporary folder), named to it by "--private-folder=" and removed with
    // all it holds once the process has ended. Empty on success, else the system's message (or the
    // program's name when it has none).
    std::string start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      std::uint64_t memory_cap, bool shared_journal, const HeldFolders* sandbox = nullptr);
    // Writes one request line. A worker that died before reading it is noticed through its output,
    // like any other death.
    void send(std::string_view request);
    // Writes a line that asks for no answer (protocol::keeps_inkscape_line).
    void tell(std::string_view line);
    // Ends the process and what it started, once: the first reason stays (empty: "stopped").
    void kill(std::string reason);

    bool alive() const { return alive_; }
    // No process and no callback pending for this object: it may be dropped.
    bool quiet() const { return !alive_ && !reading_ && !waiting_; }
    // Why it was killed; empty when it was not (or it has been started again since).
    const std::string& kill_reason() const { return kill_reason_; }
    // Known from on_exited on, while a file was in flight: how the process ended, in words.
    const std::string& end_text() const { return end_text_; }
    // Known from on_exited on: the reasons, one "; a temporary file is left behind: ..." each, of
    // the announced temporary files that could not be removed.
    const std::string& left_behind() const { return left_behind_; }

private:
    void read_next();
    bool on_readable();
    void on_output(std::string_view data);
    void on_line(std::string_view line);
    void on_output_closed();
    void on_process_ended();
    void remove_temp_files();
    void remove_private_folder();
    GSubprocess* process() const;

    struct Process;  // the GSubprocess handle, whose type is the source file's own

    WorkerEvents& owner_;
    GMainContext* const context_;
    const std::filesystem::path output_root_;
    const std::unique_ptr<Process> process_;
    std::unique_ptr<ProcessTree> tree_;
    std::unique_ptr<SharedMemory> journal_;  // see protocol.h
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
    std::string partial_line_;  // read, but its end not yet
    GSourcePtr readable_;       // watches its output, where the pipe can be polled
    GSourcePtr grace_;          // ends its tree if it has not ended soon after its output closed
    bool reading_ = false;      // a read or the watch is pending: its callback still needs this object
    bool waiting_ = false;      // a wait is pending, likewise
    bool alive_ = false;
    std::size_t requests_ = 0;  // sent and not yet done; the first is in flight
    // Announced for the file in flight, as the worker wrote them: looked at only if it dies, which
    // spares every file that finishes the parsing of its names.
    std::vector<std::string> temp_files_;
    std::string kill_reason_;
    std::uint64_t files_done_ = 0;  // by this process
    std::size_t lines_ = 0;         // received for the file in flight
    std::string end_text_;
    std::string left_behind_;
    std::filesystem::path private_folder_;  // of the process started last, until it is removed
};

}  // namespace vopplet
