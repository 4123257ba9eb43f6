// SPDX-License-Identifier: MIT
// svgvopplet-cli: the window's conversion from a terminal or a script, with the same listing, the
// same log lines on standard output and an exit status that tells whether every output was written.
#include "fsutil.h"
#include "outcome.h"
#include "text.h"
#include "running.h"
#include "refusals.h"
#include "runner.h"
#include "timeleft.h"
#include "uptodate.h"
#include "sandbox.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int exit_all_written = 0;
constexpr int exit_some_failed = 1;
constexpr int exit_usage = 2;

constexpr int exit_interrupted = 128;  // plus the signal's number, as shells report it

// "png, pdf, eps and ai": the keys --formats takes.
std::string format_choices()
{
    std::string keys = vopplet::format_keys(", ");
    if (const std::size_t last = keys.rfind(", "); last != std::string::npos)
        keys.replace(last, 2, " and ");
    return keys;
}

// The formats' part of it comes from the table of formats.
std::string usage_text()
{
    return "usage: svgvopplet-cli FOLDER [--scale N | --size SIZE | --sizes LIST | --dpi N]\n"
    "                     [--formats " + vopplet::format_keys(",") + "] [--quality N] [--background #rrggbb]\n"
    "                     [--output DIR] [--jobs N] [--recursive] [--skip-up-to-date] [--quiet]\n"
    "\n"
    "Converts every *.svg file directly inside FOLDER (with --recursive, in its subfolders too), as the\n"
    "SVG Vopplet window does: a copy of each drawing and each chosen format below FOLDER/converted/\n"
    "(with --output, DIR/converted/), one folder per format.\n"
    "\n"
    "  --scale N        1 to 10 (default 1): the drawing's own size times N\n"
    "  --size SIZE      one size instead of a scale: 2x or 1.5x (a scale), 64 or 64px (the longer\n"
    "                   side in pixels), w64 (the width), h64 (the height), 150dpi (96 dpi is 1x);\n"
    "                   the other side follows the drawing's proportions\n"
    "  --sizes LIST     several sizes, comma-separated (16,32,64 or 1x,2x,3x): one output of each\n"
    "                   format per size, named logo-16.png, logo@2x.png, ...; 1x keeps logo.png\n"
    "  --dpi N          the same as --size Ndpi\n"
    "  --formats LIST   comma-separated, any of " + vopplet::format_keys(", ") + " in any case (default\n"
    "                   png, pdf, eps and ai; empty: copies only; zip: each drawing's outputs in one zip)\n"
    "  --quality N      JPEG's and WebP's, 1 to 100 (default 92); WebP at 100 is lossless\n"
    "  --background C   #rrggbb: what JPEG lays the drawing on (default white), and PNG and WebP\n"
    "                   too when given (default transparent)\n"
    "  --output DIR, -o DIR\n"
    "                   the outputs go to DIR/converted/ instead of FOLDER/converted/ (DIR is made\n"
    "                   when missing): for a FOLDER on read-only media or a share\n"
    "  --jobs N         drawings converted at once (default: one per core)\n"
    "  --recursive, -r  the drawings in every subfolder too, mirrored below each format folder\n"
    "                   (converted/PNG Format/social/x.png); links to folders are not followed\n"
    "  --skip-up-to-date\n"
    "                   leave alone a drawing whose outputs are all up to date: made by this version\n"
    "                   with the same settings from the drawing as it is now, and not changed since;\n"
    "                   what each output was made with is kept in converted/.svgvopplet-record,\n"
    "                   and a summary line follows the log\n"
    "  --quiet, -q      standard output gets only the failures, each after its file's line, and\n"
    "                   standard error nothing but errors\n"
    "  --help, -h       this text\n"
    "  --version, -V    the program's version\n"
    "\n"
    "The log goes to standard output, a summary of the run to standard error. Exit status: 0 when\n"
    "every output was written, 1 when one failed, a subfolder could not be read or the run was\n"
    "stopped, 2 for bad usage or a folder that cannot be converted, 130 after Ctrl+C and 143 after\n"
    "SIGTERM (the run stopped cleanly first). On a terminal, standard error shows the run's progress\n"
    "on one line.\n";
}

struct Options {
    fs::path folder;
    vopplet::SizeList sizes;
    std::string size_option;  // the option that chose the sizes, if any: only one may
    vopplet::FormatFlags flags = vopplet::FormatFlags::defaults();
    int quality = vopplet::default_jpeg_quality;
    std::optional<vopplet::Rgb> background;
    fs::path output;
    unsigned jobs = 0;
    bool recursive = false;
    bool skip_up_to_date = false;
    bool quiet = false;
};

enum class Asked { Run, Help, Version };

std::optional<long> parse_number(std::string_view text, long low, long high)
{
    long value = 0;
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Returns the error text, empty when the arguments are good.
std::string parse(const std::vector<std::string>& arguments, Options& options, Asked& asked)
{
    bool have_folder = false;
    bool options_ended = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        std::optional<std::string> value;
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        // Short options one at a time; a folder whose name starts with '-' follows "--".
        if (!options_ended && argument.size() > 1 && argument[0] == '-' && argument[1] != '-') {
            if (argument == "-h" || argument == "-V") {
                asked = argument == "-h" ? Asked::Help : Asked::Version;
                return {};
            }
            if (argument == "-r" || argument == "-q") {
                (argument == "-r" ? options.recursive : options.quiet) = true;
                continue;
            }
            if (argument.rfind("-o", 0) != 0)
                return "unknown option " + argument;
            // "-o DIR" or "-oDIR"
            value = argument.substr(2);
            if (value->empty()) {
                if (i + 1 == arguments.size())
                    return "-o needs a value";
                value = arguments[++i];
            }
            argument = "--output";
        } else if (!options_ended && argument.rfind("--", 0) == 0) {
            if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
                value = argument.substr(equals + 1);
                argument.resize(equals);
            }
            if (argument == "--help" || argument == "--version") {
                asked = argument == "--help" ? Asked::Help : Asked::Version;
                return {};
            }
            if (argument == "--skip-up-to-date" || argument == "--recursive" || argument == "--quiet") {
                if (value)
                    return argument + " takes no value";
                (argument == "--skip-up-to-date" ? options.skip_up_to_date
                 : argument == "--recursive"     ? options.recursive
                                                 : options.quiet) = true;
                continue;
            }
        } else {
            if (have_folder)
                return "only one folder can be given";
            options.folder = vopplet::path_from_utf8(argument);
            have_folder = true;
            continue;
        }
        const bool size_argument =
            argument == "--scale" || argument == "--size" || argument == "--sizes" || argument == "--dpi";
        if (!size_argument && argument != "--formats" && argument != "--jobs" && argument != "--output" &&
            argument != "--quality" && argument != "--background")
            return "unknown option " + argument;
        if (!value) {
            if (i + 1 == arguments.size())
                return argument + " needs a value";
            value = arguments[++i];
        }
        if (size_argument) {
            if (!options.size_option.empty() && options.size_option != argument)
                return "give only one of --scale, --size, --sizes and --dpi, not " + options.size_option + " and " +
                       argument;
            options.size_option = argument;
        }
        if (argument == "--scale") {
            const std::optional<long> scale = parse_number(*value, 1, 10);
            if (!scale)
                return "--scale takes a whole number from 1 to 10, not '" + *value + "'";
            options.sizes = static_cast<int>(*scale);
        } else if (size_argument) {
            if (argument == "--size" && value->find(',') != std::string::npos)
                return "--size takes one size; several go to --sizes, as in --sizes " + *value;
            std::string error;
            const std::optional<vopplet::SizeList> sizes =
                vopplet::SizeList::parse(argument == "--dpi" ? *value + "dpi" : *value, error);
            if (!sizes || (argument == "--dpi" && value->find(',') != std::string::npos))
                return argument == "--dpi" ? "--dpi takes a number above 0, as 150 or 300, not '" + *value + "'"
                                           : argument + ": " + error;
            options.sizes = *sizes;
        } else if (argument == "--formats") {
            std::string lower = *value;
            std::transform(lower.begin(), lower.end(), lower.begin(), vopplet::ascii_lower);
            const std::optional<vopplet::FormatFlags> flags = vopplet::parse_formats(lower);
            if (!flags)
                return "--formats takes a comma-separated list of " + format_choices() + ", not '" + *value + "'";
            options.flags = *flags;
        } else if (argument == "--quality") {
            std::string error;
            const std::optional<int> quality = vopplet::parse_quality(*value, error);
            if (!quality)
                return "--quality: " + error;
            options.quality = *quality;
        } else if (argument == "--background") {
            std::string error;
            options.background = vopplet::parse_background(*value, error);
            if (!error.empty())
                return "--background: " + error;
        } else if (argument == "--output") {
            if (value->empty())
                return "--output takes a folder";
            options.output = vopplet::path_from_utf8(*value);
        } else {
            const std::optional<long> jobs = parse_number(*value, 1, 1024);
            if (!jobs)
                return "--jobs takes a whole number from 1 to 1024, not '" + *value + "'";
            options.jobs = static_cast<unsigned>(*jobs);
        }
    }
    if (!have_folder)
        return "no folder given";
    return {};
}

// "1 min 5 s": whole seconds, as the line is rewritten once a second.
std::string waited_text(std::chrono::milliseconds waited)
{
    const long long seconds = std::max<long long>(waited.count(), 0) / 1000;
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

// Columns, near enough: names are escaped as in the log, so every code point takes one.
std::size_t columns(const std::string& text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// "412/1,000 files · 3 failed · about 9 s left", then what the log waits for when it waits:
// " · waiting for big.svg (1 min 5 s)", or " · starting Inkscape…" while the first export waits
// for Inkscape to start. Short enough for an 80-column terminal: a wrapped line is not rewritten by
// a carriage return, so the time left goes first when the whole would not fit.
std::string progress_text(const vopplet::RunProgress& progress, std::optional<std::int64_t> ms_left)
{
    constexpr std::size_t width = 79;
    const std::string dot = " \u00b7 ";
    const std::string counts = vopplet::grouped(progress.done) + "/" + vopplet::grouped(progress.total) + " files" +
                               dot + vopplet::grouped(progress.with_failures) + " failed";
    std::string waiting;
    if (progress.starting_inkscape)
        waiting = dot + "starting Inkscape\u2026";
    else if (!progress.waiting_for.empty())
        waiting = dot + "waiting for " + vopplet::shortened_name(progress.waiting_for, 24) + " (" +
                  waited_text(progress.waited) + ")";
    const std::string left = ms_left ? dot + vopplet::time_left_text(*ms_left) : std::string();
    const std::string whole = counts + left + waiting;
    return columns(whole) <= width ? whole : counts + waiting;
}

// On a terminal's standard error, one line tells how the run goes, rewritten in place and cleared
// when the run ends. It is cleared before log lines are written and drawn again after they are
// out, so that a terminal showing both streams never has the two on one row.
class StatusLine {
public:
    explicit StatusLine(bool terminal) : terminal_(terminal) { clock_.start = Clock::now(); }

    void progress(const vopplet::RunProgress& progress)
    {
        if (!terminal_)
            return;
        const auto now = Clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - clock_.start).count();
        vopplet::note_pace(pace_, {elapsed, static_cast<std::int64_t>(progress.done), progress.bytes_done});
        // Files done by the hundred a second need not be drawn each: ten times a second is as fast as
        // anyone reads, and a wait's report comes once a second.
        if (progress.waiting_for.empty() && now - clock_.drawn < std::chrono::milliseconds(100))
            return;
        clock_.drawn = now;
        text_ = progress_text(progress, vopplet::estimate_ms_left(pace_, static_cast<std::int64_t>(progress.total),
                                                                   progress.bytes_total));
        if (!lines_pending_)
            draw(text_);
    }

    void before_log_line()
    {
        if (!terminal_)
            return;
        lines_pending_ = true;
        draw({});
    }

    void after_lines_out()
    {
        lines_pending_ = false;
        if (terminal_)
            draw(text_);
    }

    void end()
    {
        text_.clear();
        if (terminal_)
            draw({});
    }

private:
    using Clock = std::chrono::steady_clock;

    void draw(const std::string& text)
    {
        if (text == shown_)
            return;
        std::string out;
        if (!shown_.empty())
            out = "\r" + std::string(columns(shown_), ' ') + "\r";
        out += text;
        std::fwrite(out.data(), 1, out.size(), stderr);
        std::fflush(stderr);
        shown_ = text;
    }

    const bool terminal_;
    struct {
        Clock::time_point start, drawn;
    } clock_;
    std::vector<vopplet::PacePoint> pace_;
    std::string text_;   // what the last progress says
    std::string shown_;  // what the terminal shows
    bool lines_pending_ = false;
};

// What reaches standard output: the whole log, or with --quiet its failures alone, each after the
// line of the file it belongs to.
class LogOut {
public:
    explicit LogOut(bool quiet) : quiet_(quiet) {}

    void line(const std::string& line)
    {
        if (quiet_) {
            if (line.rfind("[", 0) == 0) {
                file_line_ = line;
                return;
            }
            if (line.rfind("\u2717", 0) != 0)
                return;
            if (!file_line_.empty())
                write(std::exchange(file_line_, {}));
        }
        write(line);
    }

private:
    static void write(const std::string& line)
    {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }

    const bool quiet_;
    std::string file_line_;  // the file whose lines come now, until a failure of it is written
};

vopplet::BatchRunner* running = nullptr;
volatile std::sig_atomic_t interrupted_by = 0;

extern "C" void on_interrupt(int signal)
{
    // Only atomic stores: safe in a signal handler. The run then ends as a stopped one, with its
    // workers killed and no partial file left.
    interrupted_by = signal;
    if (running)
        running->stop();
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    Asked asked = Asked::Run;
    // Under a file-size limit (ulimit -f) a write past it must fail and be reported, the log's
    // included, instead of killing the program before it says anything.
    vopplet::ignore_file_size_signal();
    vopplet::use_utf8_console();
    if (const std::string error = parse(vopplet::utf8_arguments(argc, argv), options, asked); !error.empty()) {
        // The reason alone: the whole usage would bury it.
        std::cerr << "svgvopplet-cli: " << error << "; try --help\n";
        return exit_usage;
    }
    if (asked == Asked::Help) {
        std::cout << usage_text();
        return 0;
    }
    if (asked == Asked::Version) {
        std::cout << vopplet::program_version() << "\n" << vopplet::renderer_versions() << "\n";
        return 0;
    }

    const vopplet::RunPlan plan = vopplet::plan_run(options.folder, options.recursive, options.output);
    if (plan.refusal != vopplet::RunPlan::Refusal::None) {
        std::cerr << vopplet::refusal_text(plan, vopplet::FrontEnd::CommandLine).message << "\n";
        return exit_usage;
    }

    vopplet::RunnerOptions runner_options;
    runner_options.jobs = options.jobs;
    runner_options.subfolders = options.recursive;
    runner_options.skip_up_to_date = options.skip_up_to_date;
    runner_options.input_folder = plan.input_folder;
    vopplet::BatchRunner runner(runner_options);
    running = &runner;
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);

    // Lines are written out in the batches the runner hands them over in, not one by one: a reader
    // at the other end of a pipe or terminal is woken once per batch. Each batch still goes out
    // before the runner waits, so what is shown is never behind what is done.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    StatusLine status(!options.quiet && vopplet::standard_error_is_terminal());
    LogOut out(options.quiet);
    // Said once, at the log's head and where a user running it in a pipeline still sees it.
    if (const std::optional<std::string> notice = vopplet::sandbox_notice()) {
        std::cerr << "svgvopplet-cli: " << *notice << "\n";
        out.line(*notice);
    }
    // Subfolders that could not be listed head the log: their drawings are not in this run.
    for (const std::string& reason : plan.unread)
        out.line(vopplet::unread_folder_line(reason));
    const vopplet::RunSummary summary = runner.run(
        plan.files, plan.out_base, {options.flags, options.sizes, options.quality, options.background},
        [&status, &out](const std::string& line) {
            status.before_log_line();
            out.line(line);
        },
        [&status](const vopplet::RunProgress& progress) { status.progress(progress); },
        [&status] {
            std::fflush(stdout);
            status.after_lines_out();
        });
    status.end();
    running = nullptr;
    // What was converted and what was left as it was, after the log: without skipping, the log
    // ends with its end marker as it always has.
    if (options.skip_up_to_date && !options.quiet) {
        const std::string line = vopplet::up_to_date_summary(summary) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    // A log that could not be written (a closed or broken pipe) is a run nobody was told about.
    const bool log_written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!options.quiet)
        std::cerr << vopplet::run_summary(summary, options.skip_up_to_date) << "\n";
    if (!log_written) {
        std::cerr << "svgvopplet-cli: the log could not be written to standard output\n";
        return exit_some_failed;
    }
    if (interrupted_by != 0)
        return exit_interrupted + interrupted_by;
    return summary.stopped || summary.with_failures > 0 || !plan.unread.empty() ? exit_some_failed : exit_all_written;
}
