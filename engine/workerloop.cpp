// SPDX-License-Identifier: MIT
#include "workerloop.h"

#include "export.h"
#include "fsutil.h"
#include "inkscape.h"
#include "platform.h"
#include "protocol.h"

#include <cstdio>
#include <new>
#include <string>

namespace vopplet {

namespace {

// Answers requests strictly one at a time: run_worker reads a line, parses it, has convert report
// each planned step and a closing done line, and only then reads the next. One InkscapeExporter
// serves all the files. Outcomes, temporary-file announcements and a hook's raw bytes all leave
// through send, which writes to this stream, so run_worker claims it before it registers the
// observer or converts anything.
std::FILE* to_runner = nullptr;

void send(const std::string& line)
{
    // Flushed at once: whatever the runner has read when this process dies is all it will know.
    std::fwrite(line.data(), 1, line.size(), to_runner);
    std::fflush(to_runner);
}

void announce_temp_file(const std::filesystem::path& path)
{
    send(protocol::temp_line(path));
}

// Drops the line break and gives true even for a blank line. A last line without a break still
// counts: "a\nb" yields "a", then "b", then false.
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

void convert(const protocol::FileRequest& request, const WorkerHooks& hooks, InkscapeExporter& inkscape)
{
    std::size_t reported = 0;
    std::string last_outcome;
    // Planned outside the try block, since the handler needs the list to name the steps that never
    // reported.
    const std::vector<Step> steps = planned_steps(request.flags);
    try {
        if (hooks.before_file)
            hooks.before_file(request.svg, send);
        export_file(request.svg, request.out_base, request.flags, request.scale, [&](const StepOutcome& outcome) {
            // Nothing runs between the last outcome and the end of the file: the two go out together.
            if (++reported == steps.size())
                last_outcome = protocol::outcome_line(outcome);
            else
                send(protocol::outcome_line(outcome));
        }, &inkscape);
    } catch (const std::exception& e) {
        std::string reason = dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what();
        for (const std::string& left : take_left_behind())
            reason += "; a temporary file is left behind: " + left;
        // The runner gets one outcome for each planned step even after an exception: with three
        // steps and one reported, steps 1 and 2 (from 0) are sent as failed with the same reason.
        for (std::size_t i = reported; i < steps.size(); ++i)
            send(protocol::outcome_line(failed(steps[i], reason)));
    }
    // Where an exception came before the last step's outcome, last_outcome is empty and the done
    // line goes out alone.
    send(last_outcome + std::string(protocol::done_line));
}

}  // namespace

int run_worker(int argc, char** argv, const WorkerHooks& hooks)
{
    std::optional<std::filesystem::path> inkscape_location;
    bool inkscape_shell = false, warm_up = false;
    const std::vector<std::string> arguments = utf8_arguments(argc, argv);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        constexpr std::string_view location_option = "--inkscape=";
        // The "=" is part of the prefix, so "--inkscape-shell" and "--inkscape-warm-up" do not
        // match here.
        if (argument.substr(0, location_option.size()) == location_option)
            inkscape_location = path_from_utf8(argument.substr(location_option.size()));
        else if (argument == "--inkscape-shell")
            inkscape_shell = true;
        else if (argument == "--inkscape-warm-up")
            warm_up = true;
    }
    tune_worker_memory();
    InkscapeExporter inkscape(inkscape_location, inkscape_shell);
    if (warm_up)
        inkscape.warm_up();
    ignore_broken_pipes();

    std::FILE* from_runner = nullptr;
    to_runner = claim_stdout(&from_runner);
    if (!to_runner)
        return 1;
    set_temp_file_observer(announce_temp_file);

    std::string line;
    while (read_line(from_runner, line)) {
        const std::optional<protocol::FileRequest> request = protocol::parse_request(protocol::split(line));
        // A line that does not parse ends the process with 2, leaving later requests unread; 1
        // means there was no output stream, 0 that the input ended.
        if (!request)
            return 2;
        convert(*request, hooks, inkscape);
        release_free_memory();
    }
    return 0;
}

}  // namespace vopplet
