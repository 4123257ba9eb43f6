// SPDX-License-Identifier: MIT
#include "inkscape.h"

#include "handles.h"

#include "dxfunits.h"
#include "fsutil.h"
#include "pdfpage.h"
#include "text.h"
#include "files.h"
#include "programs.h"
#include "running.h"
#include "processes.h"

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace fs = std::filesystem;

namespace vopplet {

std::optional<fs::path> find_inkscape()
{
    const auto exists = [](const fs::path& path) {
        std::error_code ignored;
        return fs::exists(path, ignored);
    };
    return locate_inkscape(host_platform(), inkscape_windows_candidates(), exists, find_program_in_path);
}

std::optional<std::string> inkscape_version(const fs::path& location, std::chrono::milliseconds limit)
{
    const std::string program = path_utf8(location);
    const gchar* argv[] = {program.c_str(), "--version", nullptr};
    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    // It ends with whoever started it, as every Inkscape this program starts does.
    prepare_tool_launcher(launcher.get());
    GObjectPtr<GSubprocess> process(g_subprocess_launcher_spawnv(launcher.get(), argv, nullptr));
    if (!process)
        return std::nullopt;

    // Its own loop, so that nothing else this thread waits for runs meanwhile.
    BoundedWait wait(limit);
    GObjectPtr<GAsyncResult> result;
    g_subprocess_communicate_async(
        process.get(), nullptr, nullptr,
        [](GObject*, GAsyncResult* done, gpointer data) {
            static_cast<GObjectPtr<GAsyncResult>*>(data)->reset(G_ASYNC_RESULT(g_object_ref(done)));
        },
        &result);
    const bool answered = wait.until([&] { return result != nullptr; });
    if (!answered) {
        g_subprocess_force_exit(process.get());
        // The pending call holds &result.
        wait.finish([&] { return result != nullptr; });
    }
    GBytes* raw_output = nullptr;
    const bool read =
        g_subprocess_communicate_finish(process.get(), result.get(), &raw_output, nullptr, nullptr);
    GBytesPtr output(raw_output);
    if (!read || !answered || !g_subprocess_get_successful(process.get()) || !output)
        return std::nullopt;

    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(output.get(), &size));
    const std::string_view text(data ? data : "", data ? size : 0);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (line.find("Inkscape") != std::string_view::npos)
            return std::string(line.substr(0, 200));
        start = end + 1;
    }
    return std::nullopt;
}

namespace {
fs::path& private_folder_path()
{
    static fs::path folder;
    return folder;
}
}  // namespace

void set_inkscape_private_folder(fs::path folder)
{
    private_folder_path() = std::move(folder);
}

std::string dpi_text(double dpi)
{
    // Four places are finer than any drawing shows; the trailing zeros go, so a whole resolution
    // is written as it always was.
    // to_chars, not printf: a worker's locale must not turn the point into a comma.
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, dpi, std::chars_format::fixed, 4);
    std::string out = error == std::errc() ? std::string(text, end) : std::to_string(static_cast<long long>(dpi));
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    return out;
}

namespace {

bool sized_in_pixels(std::string_view ext, const PageExport* page)
{
    return page && ext == "png";
}

// What Inkscape is told as its resolution: a page PDF's effects may be finer than its size asks.
double export_dpi(std::string_view ext, double dpi, const PageExport* page)
{
    return page && ext == "pdf" && page->effects_dpi > 0 ? page->effects_dpi : dpi;
}

}  // namespace

std::vector<std::string> inkscape_arguments(const fs::path& location, const fs::path& src, const fs::path& dst,
                                            std::string_view ext, double dpi, const PageExport* page)
{
    if (ext == "dxf")
        return {path_utf8(location), path_utf8(src), "--export-filename=" + path_utf8(dst),
                "--export-extension=" + std::string(dxf_extension_id), "--actions=" + std::string(outline_actions)};
    std::vector<std::string> arguments{
        path_utf8(location),
        path_utf8(src),
        "--export-filename=" + path_utf8(dst),
        "--export-type=" + std::string(ext),
        page ? "--export-area-page" : "--export-area-drawing",
    };
    if (sized_in_pixels(ext, page)) {
        arguments.push_back("--export-width=" + std::to_string(page->width));
        arguments.push_back("--export-height=" + std::to_string(page->height));
        arguments.push_back("--export-background-opacity=0");
    } else if (const double raster = export_dpi(ext, dpi, page); raster != base_dpi) {
        arguments.push_back("--export-dpi");
        arguments.push_back(dpi_text(raster));
    }
    return arguments;
}

namespace {


// Waits for process to end, at most limit; past that it is killed (and still waited for, so it
// never outlives the export). True when it ended by itself.
bool wait_bounded(GSubprocess* process, std::chrono::milliseconds limit)
{
    BoundedWait wait(limit);
    bool ended = false;
    g_subprocess_wait_async(
        process, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer flag) {
            g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
            *static_cast<bool*>(flag) = true;
        },
        &ended);
    if (wait.until([&] { return ended; }))
        return true;
    g_subprocess_force_exit(process);
    // The pending wait holds &ended.
    wait.finish([&] { return ended; });
    return false;
}

// True when the program ran to a zero exit status within limit; false when it is not there.
// `crash` is set to how it ended when it crashed by itself.
bool run_to_success(const std::vector<std::string>& arguments, std::chrono::milliseconds limit,
                    std::string* crash = nullptr)
{
    std::vector<const gchar*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    // No pipes: Inkscape's chatter goes to the null device, so a full pipe can never stall it.
    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    // Inkscape ends with whoever started it: a killed worker must leave nothing writing.
    prepare_tool_launcher(launcher.get());
    GError* raw_error = nullptr;
    GObjectPtr<GSubprocess> process(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw_error));
    if (!process) {
        GErrorPtr error(raw_error);
        if (g_error_matches(error.get(), G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT))
            return false;
        throw InkscapeStartError(error ? error->message : "cannot start " + arguments.front());
    }
    if (!wait_bounded(process.get(), limit))
        return false;
    if (crash) {
        const ChildEnd end = process_end(process.get());
        if (ended_by_crash(end, host_platform()))
            *crash = ended_text(end);
    }
    return g_subprocess_get_successful(process.get());
}

}  // namespace

namespace {

// Looked at through the folder the temporary file was made in, not by its path: when the output
// folder is moved during the export, Inkscape writes to wherever the path now leads, and the file
// that would be renamed into place is still the empty one made here.
// Inkscape is handed the temporary file's path, which must not depend on the working folder; its
// type's extension, since Inkscape replaces any other with it.
OutputTarget absolute_target(const OutputTarget& dst)
{
    return dst.folder() ? dst : OutputTarget(fs::absolute(dst.path()));
}

// Inkscape opens its output by path and follows whatever link lies there: it writes into the
// worker's private folder (0700, outside the output tree, where nobody else can put a link), and
// only the worker puts the file into the output's folder, through its own temporary file there.
// A process that was given no private folder (a test, a benchmark converting in its own process)
// makes its own on first need and removes it when it ends.
class OwnPrivateFolder {
public:
    const fs::path& get()
    {
        if (path_.empty()) {
            GError* error = nullptr;
            gchar* made = g_dir_make_tmp("svgvopplet-XXXXXX", &error);
            GErrorPtr owner(error);
            if (!made)
                throw std::runtime_error(std::string("no private folder for Inkscape's output: ") +
                                         (error ? error->message : "unknown error"));
            path_ = made;
            g_free(made);
        }
        return path_;
    }
    ~OwnPrivateFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }

private:
    fs::path path_;
};

const fs::path& private_folder()
{
    if (!private_folder_path().empty())
        return private_folder_path();
    static OwnPrivateFolder own;
    return own.get();
}

// Where Inkscape is to write, in the private folder, with the type's extension.
OutputTarget private_target(std::string_view ext)
{
    return OutputTarget(private_folder() / ("inkscape." + std::string(ext)));
}

// What Inkscape wrote, copied into the output's folder under a temporary name and renamed onto it.
void commit_copy(const TempFile& written, const OutputTarget& dst)
{
    UniqueFile in(written.reopen());
    if (!in)
        throw_errno(errno, written.path());
    TempFile copy(absolute_target(dst));
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;)
        if (std::fwrite(buffer, 1, got, copy.file()) != got)
            throw_errno(errno ? errno : EIO, copy.target());
    if (std::ferror(in.get()))
        throw_errno(errno ? errno : EIO, written.path());
    copy.close();
    copy.commit();
}

// A PNG is whole from its signature to its IEND chunk, which ends every PNG and is always the same.
bool wrote_whole_file(const TempFile& output, std::string_view ext)
{
    UniqueFile written(output.reopen());
    const StepSpec* format = spec_for_type(ext);
    return written && format && format->is_whole && format->is_whole(written.get());
}

std::optional<std::string> contents(const TempFile& output)
{
    UniqueFile file(output.reopen());
    if (!file)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        bytes.append(buffer, got);
    if (std::ferror(file.get()))
        return std::nullopt;
    return bytes;
}

// A page export's PDF is Inkscape's page at 96 dpi, which must be the renderer's page at scale 1;
// at a larger scale it is enlarged to the renderer's page (pdfpage.h), in a second temporary file.
bool commit_page_pdf(TempFile& output, const OutputTarget& dst, const PageExport& page, double dpi)
{
    const std::optional<std::string> bytes = contents(output);
    const std::optional<PdfPageSize> size = bytes ? pdf_page_size(*bytes) : std::nullopt;
    const double factor = dpi / base_dpi;
    const auto near = [](double a, double b) { return std::abs(a - b) <= 0.01; };
    if (!size || !near(size->width * factor, page.page_width) || !near(size->height * factor, page.page_height))
        return false;
    if (dpi == base_dpi) {
        commit_copy(output, dst);
        return true;
    }
    const std::optional<std::string> update = pdf_scaling_update(*bytes, factor);
    if (!update)
        return false;
    TempFile scaled(absolute_target(dst));
    if (std::fwrite(bytes->data(), 1, bytes->size(), scaled.file()) != bytes->size() ||
        std::fwrite(update->data(), 1, update->size(), scaled.file()) != update->size())
        throw_errno(errno ? errno : EIO, scaled.target());
    scaled.close();
    scaled.commit();
    return true;
}

}  // namespace

bool inkscape_export(const fs::path& src, const OutputTarget& dst, std::string_view ext, double dpi,
                     std::chrono::milliseconds wait_limit, const std::function<void()>& check_input)
{
    const std::optional<fs::path> location = find_inkscape();
    if (!location)
        return false;

    // Inkscape 1.2 exits with 0 on a missing input (writing nothing) and on a truncated one
    // (writing 0 bytes), so only a non-empty file that this very run wrote counts. A fresh name
    // keeps an earlier run's output from passing for this one's, and keeps the extension, which
    // Inkscape would otherwise replace with the type's.
    TempFile output(private_target(ext), "." + std::string(ext));
    output.close();

    // Absolute paths: a file or folder named "-x" must not reach Inkscape as an option.
    const std::vector<std::string> arguments =
        inkscape_arguments(*location, fs::absolute(src), output.path(), ext, dpi);
    if (check_input)
        check_input();
    if (!run_to_success(arguments, wait_limit))
        return false;

    if (!wrote_whole_file(output, ext))
        return false;
    if (check_input)
        check_input();
    commit_copy(output, dst);
    return true;
}

std::optional<std::string> shell_command(const fs::path& src, const fs::path& dst, std::string_view ext, double dpi,
                                         const PageExport* page)
{
    const std::string source = path_utf8(src), target = path_utf8(dst);
    for (const std::string* path : {&source, &target}) {
        if (!g_utf8_validate(path->data(), static_cast<gssize>(path->size()), nullptr))
            return std::nullopt;
        for (char c : *path)
            if (c == ';' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return std::nullopt;
    }
    if (ext == "dxf")
        return "file-open:" + source + ";" + std::string(outline_actions) + ";export-filename:" + target +
               ";export-type:dxf;export-do;file-close\n";
    std::string command = "file-open:" + source + ";export-filename:" + target + ";export-type:" + std::string(ext) +
                          (page ? ";export-area-page;" : ";export-area-drawing;");
    if (sized_in_pixels(ext, page))
        command += "export-width:" + std::to_string(page->width) + ";export-height:" + std::to_string(page->height) +
                   ";export-background-opacity:0;";
    else if (export_dpi(ext, dpi, page) != base_dpi)
        command += "export-dpi:" + dpi_text(export_dpi(ext, dpi, page)) + ";";
    command += "export-do;";
    if (page)
        command += sized_in_pixels(ext, page) ? "export-area-page:false;export-width:0;export-height:0;"
                                              : "export-area-page:false;";
    // A page PDF's finer effects are not for the exports that follow.
    if (page && export_dpi(ext, dpi, page) != dpi)
        command += "export-dpi:" + dpi_text(dpi) + ";";
    return command + "file-close\n";
}

// Inkscape's interactive shell: it prints "> " at the start of a line whenever it is ready for
// the next command line, so the prompt after a command says that command (the export) is done.
class InkscapeShell {
public:
    explicit InkscapeShell(GObjectPtr<GSubprocess> process) : process_(std::move(process)) {}

    ~InkscapeShell()
    {
        // Stopped, not told its input has ended: at the end of its input the shell writes its
        // command history into the user's Inkscape profile, in place of the user's own, and one
        // stopped while writing it leaves a temporary file there. Every export it was given has
        // been waited for, so nothing of ours is cut short.
        g_subprocess_force_exit(process_.get());
        g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
    InkscapeShell(const InkscapeShell&) = delete;
    InkscapeShell& operator=(const InkscapeShell&) = delete;

    // Starts Inkscape's shell without waiting for it; null when it cannot be started at all.
    static std::unique_ptr<InkscapeShell> spawn(const fs::path& location, bool for_dxf = false)
    {
        const std::vector<std::string> arguments = shell_arguments(location, for_dxf);
        std::vector<const gchar*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
        prepare_tool_launcher(launcher.get());
        GObjectPtr<GSubprocess> process(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), nullptr));
        if (!process)
            return nullptr;
        return std::make_unique<InkscapeShell>(std::move(process));
    }

    // Whether its first prompt has come, waiting for it at most limit the first time.
    bool ready(std::chrono::milliseconds limit)
    {
        if (!started_)
            started_ = wait_for_prompt(limit);
        return started_;
    }

    // Sends one command line; false when no prompt followed within limit (Inkscape is then killed)
    // or Inkscape went away.
    bool run(const std::string& command, std::chrono::milliseconds limit)
    {
        GOutputStream* in = g_subprocess_get_stdin_pipe(process_.get());
        if (!g_output_stream_write_all(in, command.data(), command.size(), nullptr, nullptr, nullptr) ||
            !g_output_stream_flush(in, nullptr, nullptr))
            return false;
        return wait_for_prompt(limit);
    }

    // How it ended when it crashed by itself during the last command; empty otherwise.
    const std::string& crash() const { return crash_; }

private:
    bool wait_for_prompt(std::chrono::milliseconds limit)
    {
        BoundedWait wait(limit);
        const std::size_t wanted = prompts_ + 1;
        bool ended = false;
        while (prompts_ < wanted && !ended && !wait.passed()) {
            Read read;
            read.shell = this;
            g_input_stream_read_async(g_subprocess_get_stdout_pipe(process_.get()), read.buffer, sizeof read.buffer,
                                      G_PRIORITY_DEFAULT, nullptr, on_read, &read);
            if (!wait.until([&] { return read.done; })) {
                // The pending read holds &read: a dead Inkscape ends it.
                g_subprocess_force_exit(process_.get());
                wait.finish([&] { return read.done; });
            }
            ended = read.got <= 0;
        }
        if (prompts_ >= wanted)
            return true;
        // An output that ended is a shell that ended, soon if not yet: how, tells whether it
        // crashed, as Inkscape does when its memory runs out.
        crash_.clear();
        if (ended && !wait.passed() && wait_bounded(process_.get(), std::chrono::seconds(5))) {
            const ChildEnd end = process_end(process_.get());
            if (ended_by_crash(end, host_platform()))
                crash_ = ended_text(end);
        }
        g_subprocess_force_exit(process_.get());
        return false;
    }

    struct Read {
        InkscapeShell* shell = nullptr;
        char buffer[4096];
        gssize got = 0;
        bool done = false;
    };

    static void on_read(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* read = static_cast<Read*>(data);
        read->got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        read->done = true;
        if (read->got > 0)
            read->shell->count_prompts(std::string_view(read->buffer, static_cast<std::size_t>(read->got)));
    }

    void count_prompts(std::string_view data)
    {
        for (char c : data) {
            if (last_ == '\n' && c == '>')
                seen_angle_ = true;
            else if (seen_angle_ && c == ' ')
                ++prompts_, seen_angle_ = false;
            else
                seen_angle_ = false;
            last_ = c;
        }
    }

    GObjectPtr<GSubprocess> process_;
    std::string crash_;
    bool started_ = false;
    std::size_t prompts_ = 0;
    char last_ = '\0';
    bool seen_angle_ = false;
};

std::vector<std::string> shell_arguments(const fs::path& location, bool for_dxf)
{
    std::vector<std::string> arguments{path_utf8(location), "--shell"};
    if (for_dxf)
        arguments.push_back("--export-extension=" + std::string(dxf_extension_id));
    return arguments;
}

bool offers_shell(const fs::path& location, std::chrono::milliseconds limit)
{
    const std::unique_ptr<InkscapeShell> shell = InkscapeShell::spawn(location);
    return shell && shell->ready(limit);
}

InkscapeExporter::InkscapeExporter(std::optional<fs::path> location, bool use_shell, std::chrono::milliseconds wait_limit,
                                   std::chrono::milliseconds shell_start_limit)
    : location_(std::move(location)), use_shell_(use_shell && location_), wait_limit_(wait_limit),
      shell_start_limit_(shell_start_limit), dxf_use_shell_(use_shell_)
{
}

void InkscapeExporter::warm_up()
{
    if (use_shell_ && !shell_)
        shell_ = InkscapeShell::spawn(*location_);
}

InkscapeExporter::~InkscapeExporter() = default;

bool InkscapeExporter::export_file(const fs::path& src, const OutputTarget& dst, std::string_view ext, double dpi,
                                   const PageExport* page, const std::function<void()>& check_input)
{
    if (!location_)
        return false;
    if (check_input)
        check_input();
    TempFile output(private_target(ext), "." + std::string(ext));
    output.close();
    const std::optional<std::string> command =
        use_shell_ ? shell_command(fs::absolute(src), output.path(), ext, dpi, page) : std::nullopt;
    bool ran = false;
    last_crash_.clear();
    if (command) {
        warm_up();
        if (!shell_ || !shell_->ready(shell_start_limit_)) {
            // No shell here (an older Inkscape, a wrapper, a stand-in): one process per export
            // from now on, this export included.
            shell_.reset();
            use_shell_ = false;
        }
        if (shell_ready_notice_)
            std::exchange(shell_ready_notice_, nullptr)();
    }
    if (command && use_shell_) {
        ran = shell_->run(*command, wait_limit_);
        if (!ran) {
            last_crash_ = shell_->crash();
            shell_.reset();  // hung or died: the next export gets a new one
        }
    } else {
        ran = run_to_success(inkscape_arguments(*location_, fs::absolute(src), output.path(), ext, dpi, page),
                             wait_limit_, &last_crash_);
    }
    if (!ran || !wrote_whole_file(output, ext))
        return false;
    if (check_input)
        check_input();
    if (page && ext == "pdf")
        return commit_page_pdf(output, dst, *page, dpi);
    commit_copy(output, dst);
    return true;
}

bool InkscapeExporter::export_dxf(const fs::path& src, const OutputTarget& dst, double millimetres_per_unit,
                                  const std::function<void()>& check_input)
{
    if (!location_)
        return false;
    if (check_input)
        check_input();
    TempFile output(private_target("dxf"), ".dxf");
    output.close();
    const std::optional<std::string> command =
        dxf_use_shell_ ? shell_command(fs::absolute(src), output.path(), "dxf", base_dpi) : std::nullopt;
    bool ran = false;
    last_crash_.clear();
    if (command) {
        if (!dxf_shell_)
            dxf_shell_ = InkscapeShell::spawn(*location_, true);
        if (!dxf_shell_ || !dxf_shell_->ready(shell_start_limit_)) {
            dxf_shell_.reset();
            dxf_use_shell_ = false;
        }
    }
    if (command && dxf_use_shell_) {
        ran = dxf_shell_->run(*command, wait_limit_);
        if (!ran) {
            last_crash_ = dxf_shell_->crash();
            dxf_shell_.reset();
        }
    } else {
        ran = run_to_success(inkscape_arguments(*location_, fs::absolute(src), output.path(), "dxf", base_dpi),
                             wait_limit_, &last_crash_);
    }
    if (!ran)
        return false;
    const std::optional<std::string> written = contents(output);
    const std::optional<std::string> in_millimetres =
        written ? dxf_in_millimetres(*written, millimetres_per_unit) : std::nullopt;
    if (!in_millimetres)
        return false;
    if (check_input)
        check_input();
    TempFile converted(absolute_target(dst));
    if (std::fwrite(in_millimetres->data(), 1, in_millimetres->size(), converted.file()) != in_millimetres->size())
        throw_errno(errno ? errno : EIO, converted.target());
    converted.close();
    converted.commit();
    return true;
}

}  // namespace vopplet
