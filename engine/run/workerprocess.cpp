// SPDX-License-Identifier: MIT
#include "workerprocess.h"

#include "files.h"
#include "fsutil.h"
#include "protocol.h"
#include "sandbox.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

// Where a temporary file of the run lies: its name in one of the format folders below the output
// root, or in a folder mirrored below one (each level a plain name), spelled as the worker spells
// them: no "." or ".." can lead out of it to a file of the user's. The format folder, then the
// levels below it; none when the path is no such file.
std::optional<std::vector<fs::path>> run_temp_file_folders(const fs::path& temp, const fs::path& output_root)
{
    if (!is_temp_file_name(temp.filename()) || !temp.has_parent_path())
        return std::nullopt;
    const fs::path relative = temp.parent_path().lexically_relative(output_root);
    std::vector<fs::path> levels;
    for (const fs::path& part : relative) {
        if (part.empty() || part == "." || part == ".." || part.has_root_path())
            return std::nullopt;
        levels.push_back(part);
    }
    // lexically_relative gives ".." for a path outside, so an empty or dotted first level is none.
    if (levels.empty() || temp.parent_path() != output_root / relative)
        return std::nullopt;
    const std::string folder_name = path_utf8(levels.front());
    if (!std::any_of(output_steps.begin(), output_steps.end(),
                     [&](const StepSpec& spec) { return spec.folder == folder_name; }))
        return std::nullopt;
    return levels;
}

}  // namespace

struct WorkerProcess::Process {
    GObjectPtr<GSubprocess> handle;
};

WorkerProcess::WorkerProcess(WorkerEvents& owner, GMainContext* context, fs::path output_root)
    : owner_(owner), context_(context), output_root_(std::move(output_root)), process_(std::make_unique<Process>())
{
}

WorkerProcess::~WorkerProcess()
{
    if (grace_)
        g_source_destroy(grace_.get());
    remove_private_folder();
}

// Whatever the worker or its Inkscape left there: nobody else could write in it, and links in it
// are removed, never followed.
void WorkerProcess::remove_private_folder()
{
    if (private_folder_.empty())
        return;
    std::error_code ignored;
    fs::remove_all(private_folder_, ignored);
    private_folder_.clear();
}

GSubprocess* WorkerProcess::process() const
{
    return process_->handle.get();
}

std::string WorkerProcess::start(const fs::path& program, const std::vector<std::string>& arguments,
                                 std::uint64_t memory_cap, bool shared_journal, const HeldFolders* sandbox)
{
    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    prepare_worker_launcher(launcher.get(), memory_cap);
    std::vector<std::string> all{path_utf8(program)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    remove_private_folder();
    GError* folder_error = nullptr;
    if (gchar* made = g_dir_make_tmp("svgvopplet-XXXXXX", &folder_error)) {
        private_folder_ = fs::path(made);
        g_free(made);
        all.push_back("--private-folder=" + path_utf8(private_folder_));
    }
    GErrorPtr folder_error_owner(folder_error);
    if (sandbox)
        for (std::string& argument : hand_sandbox_folders(launcher.get(), *sandbox))
            all.push_back(std::move(argument));
    journal_ = shared_journal ? SharedMemory::create(protocol::journal_bytes) : nullptr;
    if (journal_) {
        const std::string handover = journal_->hand_to(launcher.get());
        if (handover.empty())
            journal_.reset();
        else
            all.push_back("--journal=" + handover);
    }
    std::vector<const gchar*> argv;
    for (const std::string& argument : all)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    GError* raw_error = nullptr;
    process_->handle.reset(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw_error));
    if (!process_->handle) {
        GErrorPtr error(raw_error);
        journal_.reset();
        remove_private_folder();
        // GLib names the program in its message on POSIX only; the line names it everywhere.
        const std::string name = path_utf8(program);
        std::string reason = error ? error->message : name;
        if (reason.find(name) == std::string::npos)
            reason += " (" + name + ")";
        return reason;
    }
    tree_ = std::make_unique<ProcessTree>(process(), memory_cap);
    alive_ = true;
    kill_reason_.clear();
    partial_line_.clear();
    files_done_ = 0;
    lines_ = 0;
    end_text_.clear();
    left_behind_.clear();
    read_next();
    return {};
}

void WorkerProcess::send(std::string_view request)
{
    ++requests_;
    write_pipe(g_subprocess_get_stdin_pipe(process()), request);
}

void WorkerProcess::tell(std::string_view line)
{
    write_pipe(g_subprocess_get_stdin_pipe(process()), line);
}

void WorkerProcess::kill(std::string reason)
{
    if (!alive_ || !kill_reason_.empty())
        return;
    kill_reason_ = reason.empty() ? "stopped" : std::move(reason);
    tree_->kill();
}

// Reads whatever the worker has written, however many lines, and handles them in one go. A pipe
// that can be polled is watched for as long as the worker runs: an asynchronous read per wake-up
// costs this thread several turns of its loop for each line.
void WorkerProcess::read_next()
{
    GInputStream* stream = g_subprocess_get_stdout_pipe(process());
    reading_ = true;
    readable_.reset(pipe_readable_source(
        stream, [](void* data) -> int { return static_cast<WorkerProcess*>(data)->on_readable(); }, this));
    if (readable_) {
        g_source_attach(readable_.get(), context_);
        return;
    }
    g_input_stream_read_async(
        stream, buffer_.data(), buffer_.size(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<WorkerProcess*>(data);
            const gssize length = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
            self->reading_ = false;
            if (length > 0) {
                self->on_output(std::string_view(self->buffer_.data(), static_cast<std::size_t>(length)));
                self->read_next();
            } else {
                self->on_output_closed();
            }
        },
        this);
}

bool WorkerProcess::on_readable()
{
    const long length = read_pipe_now(g_subprocess_get_stdout_pipe(process()), buffer_.data(), buffer_.size());
    if (length > 0) {
        on_output(std::string_view(buffer_.data(), static_cast<std::size_t>(length)));
        return true;
    }
    if (length == -1)
        return true;
    // The loop holds the source until this returns and then drops it.
    readable_.reset();
    reading_ = false;
    on_output_closed();
    return false;
}

void WorkerProcess::on_output(std::string_view data)
{
    std::string_view::size_type end;
    while ((end = data.find('\n')) != std::string_view::npos) {
        if (partial_line_.empty()) {
            on_line(data.substr(0, end));
        } else {
            partial_line_.append(data.substr(0, end));
            on_line(partial_line_);
            partial_line_.clear();
        }
        data.remove_prefix(end + 1);
    }
    // A line without its end is never acted on, even when the worker dies here: a temporary
    // file's name cut short could name another file.
    partial_line_.append(data);
    owner_.on_lines_read(*this);
}

void WorkerProcess::on_line(std::string_view line)
{
    std::vector<std::string> fields = protocol::split(line);
    if (requests_ == 0 || fields.empty())
        return;
    if (fields[0] == "T" && fields.size() == 2) {
        temp_files_.push_back(std::move(fields[1]));
        ++lines_;
    } else if (std::optional<StepOutcome> outcome = protocol::parse_outcome(fields)) {
        owner_.on_outcome(*this, std::move(*outcome));
        ++lines_;
    } else if (fields[0] == "S" && fields.size() == 1) {
        owner_.on_inkscape_ready(*this);
    } else if (fields[0] == "D" || (fields[0] == "H" && lines_ == 0)) {
        // The temporary files of a finished file are committed or removed by the worker.
        temp_files_.clear();
        --requests_;
        ++files_done_;
        lines_ = 0;
        if (fields[0] == "D")
            owner_.on_file_done(*this);
        else
            owner_.on_file_handed_off(*this);
    }
}

void WorkerProcess::on_output_closed()
{
    // Make sure it is gone (and with it what it started) before its files are tidied up: at once
    // where that keeps its exit status, else once it has ended, or after a grace that a worker which
    // only closed its output does not outlive.
    const bool end_first = tree_ends_before_exit_status(host_platform());
    if (end_first) {
        tree_->kill();
    } else {
        grace_.reset(g_timeout_source_new(2000));
        g_source_set_callback(
            grace_.get(),
            [](gpointer data) -> gboolean {
                static_cast<WorkerProcess*>(data)->tree_->kill();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(grace_.get(), context_);
    }
    waiting_ = true;
    g_subprocess_wait_async(
        process(), nullptr,
        end_first ? +[](GObject*, GAsyncResult*, gpointer data) {
            auto* self = static_cast<WorkerProcess*>(data);
            self->waiting_ = false;
            self->on_process_ended();
        }
                  : +[](GObject*, GAsyncResult*, gpointer data) {
                        auto* self = static_cast<WorkerProcess*>(data);
                        self->waiting_ = false;
                        g_source_destroy(self->grace_.get());
                        self->grace_.reset();
                        // What it started, should anything outlive it.
                        self->tree_->kill();
                        self->on_process_ended();
                    },
        this);
}

void WorkerProcess::on_process_ended()
{
    alive_ = false;
    // What it noted of the file in flight and had not yet written to the pipe. Only its
    // announcements and outcomes: the end of a file comes through the pipe alone.
    if (requests_ > 0 && journal_)
        for (const protocol::JournalEntry& entry : protocol::read_journal(journal_->bytes(), files_done_ + 1))
            if (entry.index >= lines_ && (entry.line.rfind("T\t", 0) == 0 || entry.line.rfind("O\t", 0) == 0))
                on_line(entry.line);
    end_text_.clear();
    left_behind_.clear();
    if (requests_ > 0) {
        end_text_ = ended_text(process_end(process()));
        remove_temp_files();
    }
    requests_ = 0;
    tree_.reset();
    process_->handle.reset();
    remove_private_folder();
    owner_.on_exited(*this);
}

// Those of finished steps were moved or removed by the worker and are gone by now.
void WorkerProcess::remove_temp_files()
{
    for (const std::string& announced : temp_files_) {
        // Removed unseen: whatever a dying worker's memory held, only a temporary name in a format
        // folder of this run is ever taken.
        const fs::path temp = path_from_utf8(announced);
        const std::optional<std::vector<fs::path>> levels = run_temp_file_folders(temp, output_root_);
        if (!levels)
            continue;
        if (levels->size() == 1) {
            try {
                remove_existing_file(temp);
            } catch (const FsError& e) {
                left_behind_ += std::string("; a temporary file is left behind: ") + e.what();
            }
            continue;
        }
        // Below a format folder: through the folders, each entered without following a link, so
        // that a link put in a mirrored folder's place leads the removal nowhere. A folder that has
        // gone took the file with it.
        std::unique_ptr<FolderHandle> folder = std::make_unique<FolderHandle>(output_root_);
        for (const fs::path& level : *levels)
            if (folder->valid())
                folder = std::make_unique<FolderHandle>(*folder, level, false);
        if (!folder->valid())
            continue;
        if (const FileOpError error = folder->remove(temp.filename()); error.failed() && error.number != ENOENT)
            left_behind_ += std::string("; a temporary file is left behind: ") +
                            FsError(std::error_code(error.number, std::generic_category()), temp,
                                    error.held_open ? held_open_note : std::string_view())
                                .what();
    }
    temp_files_.clear();
}

}  // namespace vopplet
