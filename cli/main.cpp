// SPDX-License-Identifier: MIT
// svgvopplet-cli: the window's conversion from a terminal or a script, with the same listing, the
// same log lines on standard output and an exit status that tells whether every output was written.
#include "fsutil.h"
#include "outcome.h"
#include "text.h"
#include "running.h"
#include "runner.h"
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
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int exit_all_written = 0;
constexpr int exit_some_failed = 1;
constexpr int exit_usage = 2;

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
    "                     [--jobs N] [--recursive] [--skip-up-to-date]\n"
    "\n"
    "Converts every *.svg file directly inside FOLDER (with --recursive, in its subfolders too), as the\n"
    "SVG Vopplet window does: a copy of each drawing and each chosen format below FOLDER/converted/, one\n"
    "folder per format.\n"
    "\n"
    "  --scale N        1 to 10 (default 1): the drawing's own size times N\n"
    "  --size SIZE      one size instead of a scale: 2x or 1.5x (a scale), 64 or 64px (the longer\n"
    "                   side in pixels), w64 (the width), h64 (the height), 150dpi (96 dpi is 1x);\n"
    "                   the other side follows the drawing's proportions\n"
    "  --sizes LIST     several sizes, comma-separated (16,32,64 or 1x,2x,3x): one output of each\n"
    "                   format per size, named logo-16.png, logo@2x.png, ...; 1x keeps logo.png\n"
    "  --dpi N          the same as --size Ndpi\n"
    "  --formats LIST   comma-separated, any of " + vopplet::format_keys(", ") + " (default png, pdf, eps and ai;\n"
    "                   empty: copies only; zip: each drawing's outputs in one zip)\n"
    "  --quality N      JPEG's and WebP's, 1 to 100 (default 92); WebP at 100 is lossless\n"
    "  --background C   #rrggbb: what JPEG lays the drawing on (default white), and PNG and WebP\n"
    "                   too when given (default transparent)\n"
    "  --jobs N         drawings converted at once (default: one per core)\n"
    "  --recursive, -r  the drawings in every subfolder too, mirrored below each format folder\n"
    "                   (converted/PNG Format/social/x.png); links to folders are not followed\n"
    "  --skip-up-to-date\n"
    "                   leave alone a drawing whose outputs are all up to date: made by this version\n"
    "                   with the same settings from the drawing as it is now, and not changed since;\n"
    "                   what each output was made with is kept in FOLDER/converted/.svgvopplet-record,\n"
    "                   and a summary line follows the log\n"
    "  --help           this text\n"
    "\n"
    "The log goes to standard output. Exit status: 0 when every output was written, 1 when one failed,\n"
    "a subfolder could not be read or the run was interrupted, 2 for bad usage or a folder that cannot\n"
    "be converted. On a terminal, standard error names the drawing the log waits for when one takes\n"
    "more than two seconds.\n";
}

struct Options {
    fs::path folder;
    vopplet::SizeList sizes;
    std::string size_option;  // the option that chose the sizes, if any: only one may
    vopplet::FormatFlags flags = vopplet::FormatFlags::defaults();
    int quality = vopplet::default_jpeg_quality;
    std::optional<vopplet::Rgb> background;
    unsigned jobs = 0;
    bool recursive = false;
    bool skip_up_to_date = false;
};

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
std::string parse(const std::vector<std::string>& arguments, Options& options, bool& help)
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
        if (!options_ended && (argument == "-r" || argument == "--recursive")) {
            options.recursive = true;
            continue;
        }
        if (!options_ended && argument.rfind("--", 0) == 0) {
            if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
                value = argument.substr(equals + 1);
                argument.resize(equals);
            }
            if (argument == "--help") {
                help = true;
                return {};
            }
            if (argument == "--skip-up-to-date") {
                if (value)
                    return "--skip-up-to-date takes no value";
                options.skip_up_to_date = true;
                continue;
            }
            const bool size_argument =
                argument == "--scale" || argument == "--size" || argument == "--sizes" || argument == "--dpi";
            if (!size_argument && argument != "--formats" && argument != "--jobs" && argument != "--quality" &&
                argument != "--background")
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
            } else if (argument == "--size" || argument == "--sizes" || argument == "--dpi") {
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
                const std::optional<vopplet::FormatFlags> flags = vopplet::parse_formats(*value);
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
            } else {
                const std::optional<long> jobs = parse_number(*value, 1, 1024);
                if (!jobs)
                    return "--jobs takes a whole number from 1 to 1024, not '" + *value + "'";
                options.jobs = static_cast<unsigned>(*jobs);
            }
            continue;
        }
        if (have_folder)
            return "only one folder can be given";
        options.folder = vopplet::path_from_utf8(argument);
        have_folder = true;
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

// While the log waits for a file, one line on a terminal's standard error says which, rewritten
// in place and cleared when the run ends. It is cleared before log lines are written and drawn
// again after they are out, so that a terminal showing both streams never has the two on one row.
class StatusLine {
public:
    explicit StatusLine(bool terminal) : terminal_(terminal) {}

    void progress(const vopplet::RunProgress& progress)
    {
        if (!terminal_)
            return;
        // Short enough for an 80-column terminal up to 9,999 files: a wrapped line is not rewritten
        // by a carriage return.
        text_ = progress.waiting_for.empty()
                    ? std::string()
                    : std::to_string(progress.done) + "/" + std::to_string(progress.total) +
                          " files done, waiting for " + vopplet::shortened_name(progress.waiting_for, 32) + " (" +
                          waited_text(progress.waited) + ")";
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
    // Columns, near enough: the name is escaped as in the log, so every code point takes one.
    static std::size_t columns(const std::string& text)
    {
        return static_cast<std::size_t>(
            std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    }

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
    std::string text_;   // what the last progress says
    std::string shown_;  // what the terminal shows
    bool lines_pending_ = false;
};

vopplet::BatchRunner* running = nullptr;

extern "C" void on_interrupt(int)
{
    // Only an atomic store: safe in a signal handler. The run then ends as a stopped one, with its
    // workers killed and no partial file left.
    if (running)
        running->stop();
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    bool help = false;
    // Under a file-size limit (ulimit -f) a write past it must fail and be reported, the log's
    // included, instead of killing the program before it says anything.
    vopplet::ignore_file_size_signal();
    vopplet::use_utf8_console();
    if (const std::string error = parse(vopplet::utf8_arguments(argc, argv), options, help); !error.empty()) {
        std::cerr << "svgvopplet-cli: " << error << "\n\n" << usage_text();
        return exit_usage;
    }
    if (help) {
        std::cout << usage_text();
        return 0;
    }

    const vopplet::RunPlan plan = vopplet::plan_run(options.folder, options.recursive);
    switch (plan.refusal) {
    case vopplet::RunPlan::Refusal::NotAFolder:
        std::cerr << "Pilih folder yang valid!\n";
        return exit_usage;
    case vopplet::RunPlan::Refusal::NoSvgFiles:
        std::cerr << "Folder tidak berisi file .svg\n";
        return exit_usage;
    case vopplet::RunPlan::Refusal::NoOutputRoot:
        std::cerr << plan.reason << "\n";
        return exit_usage;
    case vopplet::RunPlan::Refusal::None:
        break;
    }

    vopplet::RunnerOptions runner_options;
    runner_options.jobs = options.jobs;
    runner_options.subfolders = options.recursive;
    runner_options.skip_up_to_date = options.skip_up_to_date;
    vopplet::BatchRunner runner(runner_options);
    running = &runner;
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);

    // Lines are written out in the batches the runner hands them over in, not one by one: a reader
    // at the other end of a pipe or terminal is woken once per batch. Each batch still goes out
    // before the runner waits, so what is shown is never behind what is done.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    StatusLine status(vopplet::standard_error_is_terminal());
    // Said once, at the log's head and where a user running it in a pipeline still sees it.
    if (const std::optional<std::string> notice = vopplet::sandbox_notice()) {
        std::cerr << "svgvopplet-cli: " << *notice << "\n";
        std::fwrite(notice->data(), 1, notice->size(), stdout);
        std::fputc('\n', stdout);
    }
    // Subfolders that could not be listed head the log: their drawings are not in this run.
    for (const std::string& reason : plan.unread) {
        const std::string line = vopplet::unread_folder_line(reason);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    const vopplet::RunSummary summary = runner.run(
        plan.files, plan.out_base, {options.flags, options.sizes, options.quality, options.background},
        [&status](const std::string& line) {
            status.before_log_line();
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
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
    if (options.skip_up_to_date) {
        const std::string line = vopplet::up_to_date_summary(summary) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    // A log that could not be written (a closed or broken pipe) is a run nobody was told about.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::cerr << "svgvopplet-cli: the log could not be written to standard output\n";
        return exit_some_failed;
    }
    return summary.stopped || summary.with_failures > 0 || !plan.unread.empty() ? exit_some_failed : exit_all_written;
}
