// SPDX-License-Identifier: MIT
#include "workerloop.h"

#include "export.h"
#include "fsutil.h"
#include "inkscape.h"
#include "text.h"
#include "running.h"
#include "processes.h"
#include "protocol.h"
#include "sandbox.h"

#include <charconv>
#include <functional>
#include <cstdio>
#include <stdexcept>
#include <memory>
#include <optional>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace vopplet {

namespace {

// What goes to the runner. With a journal, the lines of the file under way wait for its end (see
// protocol.h); without one, each goes out at once.
class Channel {
public:
    void open(std::FILE* pipe, std::unique_ptr<SharedMemory> journal_memory)
    {
        pipe_ = pipe;
        memory_ = std::move(journal_memory);
        if (memory_)
            journal_.emplace(memory_->bytes());
    }

    void begin_file()
    {
        ++file_;
        index_ = 0;
        pending_.clear();
        if (journal_)
            journal_->begin_file(file_);
    }

    void line(const std::string& text)
    {
        // A line the journal cannot hold goes out at once, with all before it.
        if (!note(text))
            write_pending();
    }

    // The file's last line, if any, and its end, in one write.
    void end_file(const std::string& last_line)
    {
        if (!last_line.empty())
            note(last_line);
        raw(std::string(protocol::done_line));
    }

    // The file's lines so far, at once.
    void flush() { write_pending(); }

    // Bytes after the file's lines so far, at once.
    void raw(const std::string& bytes)
    {
        pending_ += bytes;
        write_pending();
    }

private:
    bool note(const std::string& text)
    {
        pending_ += text;
        const bool noted = journal_ && journal_->append(index_, text);
        ++index_;
        return noted;
    }

    void write_pending()
    {
        if (pending_.empty())
            return;
        // Flushed at once: whatever the runner has read when this process dies is all it will know.
        std::fwrite(pending_.data(), 1, pending_.size(), pipe_);
        std::fflush(pipe_);
        pending_.clear();
    }

    std::FILE* pipe_ = nullptr;
    std::unique_ptr<SharedMemory> memory_;
    std::optional<protocol::JournalWriter> journal_;
    std::uint64_t file_ = 0;
    std::uint32_t index_ = 0;
    std::string pending_;
};

Channel to_runner;
const WorkerHooks* worker_hooks = nullptr;

void send(const std::string& line)
{
    to_runner.line(line);
}

void announce_temp_file(const std::filesystem::path& path)
{
    send(protocol::temp_line(path));
    if (worker_hooks && worker_hooks->on_temp_file)
        worker_hooks->on_temp_file(path);
}

bool read_line(std::FILE* in, std::string& line)
{
    line.clear();
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (c == '\n')
            return true;
        line += static_cast<char>(c);
    }
    return !line.empty();
}

// Why no file can be converted, when the kernel offers a sandbox that could not be entered: a
// worker that reads drawings unconfined where confinement was expected fails them instead.
std::string sandbox_failure;

// Where the PNG and PDF that only Inkscape can make are made, when the run hands them off: by the
// one worker that keeps Inkscape running, so that no other starts one of its own.
struct HandOffs {
    bool in_play = false;
    bool kept_here = false;
};

void convert(const protocol::FileRequest& request, const WorkerHooks& hooks, InkscapeExporter& inkscape,
             const HandOffs& hand_offs)
{
    std::size_t reported = 0;
    std::string last_outcome;
    const std::vector<PlannedOutput> outputs = request.choices.planned();
    to_runner.begin_file();
    try {
        if (!sandbox_failure.empty())
            throw std::runtime_error("the sandbox could not be set up (" + sandbox_failure + ")");
        if (hooks.before_file)
            hooks.before_file(request.svg, [](const std::string& bytes) { to_runner.raw(bytes); });
        const auto hand_off = [&] {
            if (inkscape.started())
                return false;
            // Started now, the file back in the runner's hands: Inkscape starts while this worker
            // draws what the renderer can.
            if (hand_offs.kept_here)
                inkscape.warm_up();
            return true;
        };
        const bool made = export_file(request.svg, request.out_base, request.choices, [&](const StepOutcome& outcome) {
            // Nothing runs between the last outcome and the end of the file: the two go out together.
            if (++reported == outputs.size()) {
                last_outcome = protocol::outcome_line(outcome);
                return;
            }
            send(protocol::outcome_line(outcome));
            // Inkscape takes seconds a file: what is done before it shows before it starts.
            if (may_start_inkscape(outputs[reported].step))
                to_runner.flush();
        }, &inkscape, request.subfolder, hand_offs.in_play ? std::function<bool()>(hand_off) : std::function<bool()>());
        if (!made) {
            to_runner.raw(std::string(protocol::handed_off_line));
            return;
        }
    } catch (const std::exception& e) {
        const bool for_memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
        std::string reason = for_memory ? std::string(out_of_memory_reason) : e.what();
        const std::vector<std::string> left_behind = take_left_behind();
        for (const std::string& left : left_behind)
            reason += "; a temporary file is left behind: " + left;
        for (std::size_t i = reported; i < outputs.size(); ++i)
            send(protocol::outcome_line(for_memory && left_behind.empty() ? failed_for_memory(outputs[i].step, reason)
                                                                          : failed(outputs[i].step, reason)));
    }
    to_runner.end_file(last_outcome);
}


// Confines this process, and the Inkscape it starts, to what the runner handed over (sandbox.h),
// before the first drawing is read; Inkscape keeps its profile and temporary files in the private
// folder.
void confine(SandboxRules rules, const std::optional<std::filesystem::path>& inkscape_location)
{
    if (inkscape_location) {
        std::error_code error;
        rules.program_folders.push_back(inkscape_location->parent_path());
        const std::filesystem::path real = std::filesystem::canonical(*inkscape_location, error);
        if (!error)
            rules.program_folders.push_back(real.parent_path());
    }
    // Inkscape draws filters on OpenMP threads, which by default spin while they wait for each
    // other: beside the run's other workers, which keep every core busy, that made an export of
    // filtered clones ten times slower. Waiting threads sleep instead.
    std::vector<std::pair<std::string, std::string>> environment{{"OMP_WAIT_POLICY", "PASSIVE"}};
    if (!rules.private_folder.empty()) {
        std::error_code error;
        const std::filesystem::path profile = rules.private_folder / "inkscape";
        std::filesystem::create_directory(profile, error);
        environment.push_back({"INKSCAPE_PROFILE_DIR", path_utf8(profile)});
        environment.push_back({"TMPDIR", path_utf8(rules.private_folder)});
        const std::filesystem::path exports = rules.private_folder / "exports";
        if (std::filesystem::create_directory(exports, error) || std::filesystem::is_directory(exports, error))
            set_inkscape_private_folder(exports);
    }
    set_tool_environment(std::move(environment));
    const SandboxOutcome outcome = enter_sandbox(rules);
    if (outcome.state == SandboxOutcome::State::Failed)
        sandbox_failure = outcome.reason;
}

int parse_descriptor(std::string_view text)
{
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    return error == std::errc() && end == text.data() + text.size() ? fd : -1;
}

}  // namespace

int run_worker(int argc, char** argv, const WorkerHooks& hooks)
{
    std::optional<std::filesystem::path> inkscape_location;
    bool inkscape_shell = false, warm_up = false;
    HandOffs hand_offs;
    std::unique_ptr<SharedMemory> journal;
    SandboxRules sandbox;
    const std::vector<std::string> arguments = utf8_arguments(argc, argv);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        constexpr std::string_view location_option = "--inkscape=", journal_option = "--journal=",
                                   read_option = "--sandbox-read=", write_option = "--sandbox-write=",
                                   private_option = "--private-folder=";
        if (argument == "--sandbox-temp-files")
            sandbox.system_temp_files = true;
        if (argument.substr(0, location_option.size()) == location_option)
            inkscape_location = path_from_utf8(argument.substr(location_option.size()));
        else if (argument.substr(0, read_option.size()) == read_option)
            sandbox.read_folders.push_back(parse_descriptor(argument.substr(read_option.size())));
        else if (argument.substr(0, write_option.size()) == write_option)
            sandbox.write_folders.push_back(parse_descriptor(argument.substr(write_option.size())));
        else if (argument.substr(0, private_option.size()) == private_option)
            sandbox.private_folder = path_from_utf8(argument.substr(private_option.size()));
        else if (argument == "--inkscape-shell")
            inkscape_shell = true;
        else if (argument == "--inkscape-warm-up")
            warm_up = true;
        else if (argument == "--inkscape-hand-off")
            hand_offs.in_play = true;
        else if (argument.substr(0, journal_option.size()) == journal_option)
            journal = SharedMemory::open(argument.substr(journal_option.size()), protocol::journal_bytes);
    }
    tune_worker_memory();
    confine(std::move(sandbox), inkscape_location);
    InkscapeExporter inkscape(inkscape_location, inkscape_shell);
    if (warm_up)
        inkscape.warm_up();
    // The runner spreads what it hands off once the keepers' Inkscapes are up.
    if (hand_offs.in_play)
        inkscape.on_shell_ready([] { to_runner.raw(std::string(protocol::inkscape_ready_line)); });
    ignore_broken_pipes();
    // Past a size limit an output fails with "File too large" instead of the worker dying.
    ignore_file_size_signal();

    std::FILE* from_runner = nullptr;
    std::FILE* pipe = claim_stdout(&from_runner);
    if (!pipe)
        return 1;
    to_runner.open(pipe, std::move(journal));
    worker_hooks = &hooks;
    set_temp_file_observer(announce_temp_file);

    std::string line;
    while (read_line(from_runner, line)) {
        if (line + "\n" == protocol::keeps_inkscape_line) {
            hand_offs.kept_here = true;
            continue;
        }
        const std::optional<protocol::FileRequest> request = protocol::parse_request(protocol::split(line));
        if (!request)
            return 2;
        convert(*request, hooks, inkscape, hand_offs);
        release_free_memory();
    }
    return 0;
}

}  // namespace vopplet
