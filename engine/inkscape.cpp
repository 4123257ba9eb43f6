#include "inkscape.h"

#include "fsutil.h"
#include "platform.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>

namespace fs = std::filesystem;

namespace vopplet {

std::optional<fs::path> find_inkscape()
{
    const auto exists = [](const fs::path& path) {
        std::error_code ignored;
        return fs::exists(path, ignored);
    };
    return locate_inkscape(host_platform(), inkscape_windows_candidates, exists, find_program_in_path);
}

std::vector<std::string> inkscape_arguments(const fs::path& location, const fs::path& src, const fs::path& dst,
                                            std::string_view ext, int dpi)
{
    std::vector<std::string> arguments{
        path_utf8(location),
        path_utf8(src),
        "--export-filename=" + path_utf8(dst),
        "--export-type=" + std::string(ext),
        "--export-area-drawing",
    };
    if (dpi != base_dpi) {
        arguments.push_back("--export-dpi");
        arguments.push_back(std::to_string(dpi));
    }
    return arguments;
}

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ProcessPtr = std::unique_ptr<GSubprocess, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, decltype(&g_error_free)>;
using ContextPtr = std::unique_ptr<GMainContext, decltype(&g_main_context_unref)>;
using SourcePtr = std::unique_ptr<GSource, decltype(&g_source_unref)>;

// Makes context the thread's default for as long as it lives, so the wait's callbacks run here
// and never on the default context that the GUI thread may be iterating.
class ThreadDefaultContext {
public:
    explicit ThreadDefaultContext(GMainContext* context) : context_(context)
    {
        g_main_context_push_thread_default(context_);
    }
    ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_); }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

private:
    GMainContext* context_;
};

// Waits for process to end, at most limit; past that it is killed (and still waited for, so it
// never outlives the export). True when it ended by itself.
bool wait_bounded(GSubprocess* process, std::chrono::milliseconds limit)
{
    ContextPtr context(g_main_context_new(), &g_main_context_unref);
    ThreadDefaultContext scope(context.get());

    bool ended = false;
    g_subprocess_wait_async(
        process, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer flag) {
            g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
            *static_cast<bool*>(flag) = true;
        },
        &ended);

    bool timed_out = false;
    const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, G_MAXUINT);
    SourcePtr timer(g_timeout_source_new(static_cast<guint>(milliseconds)), &g_source_unref);
    g_source_set_callback(
        timer.get(),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer.get(), context.get());

    while (!ended && !timed_out)
        g_main_context_iteration(context.get(), TRUE);
    g_source_destroy(timer.get());
    if (ended)
        return true;

    g_subprocess_force_exit(process);
    // The pending wait holds &ended: let it finish before the frame goes.
    while (!ended)
        g_main_context_iteration(context.get(), TRUE);
    return false;
}

// True when the program ran to a zero exit status within limit; false when it is not there.
bool run_to_success(const std::vector<std::string>& arguments, std::chrono::milliseconds limit)
{
    std::vector<const gchar*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    // No pipes: Inkscape's chatter goes to the null device, so a full pipe can never stall it.
    std::unique_ptr<GSubprocessLauncher, GObjectUnref> launcher(g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    // Inkscape ends with whoever started it: a killed worker must leave nothing writing.
    prepare_tool_launcher(launcher.get());
    GError* raw_error = nullptr;
    ProcessPtr process(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw_error));
    if (!process) {
        ErrorPtr error(raw_error, &g_error_free);
        if (g_error_matches(error.get(), G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT))
            return false;
        throw InkscapeStartError(error ? error->message : "cannot start " + arguments.front());
    }
    return wait_bounded(process.get(), limit) && g_subprocess_get_successful(process.get());
}

}  // namespace

bool inkscape_export(const fs::path& src, const fs::path& dst, std::string_view ext, int dpi,
                     std::chrono::milliseconds wait_limit)
{
    const std::optional<fs::path> location = find_inkscape();
    if (!location)
        return false;

    // Inkscape 1.2 exits with 0 on a missing input (writing nothing) and on a truncated one
    // (writing 0 bytes), so only a non-empty file that this very run wrote counts. A fresh name
    // keeps an earlier run's output from passing for this one's, and keeps the extension, which
    // Inkscape would otherwise replace with the type's.
    TempFile output(fs::absolute(dst));
    output.close();

    // Absolute paths: a file or folder named "-x" must not reach Inkscape as an option.
    const std::vector<std::string> arguments =
        inkscape_arguments(*location, fs::absolute(src), output.path(), ext, dpi);
    if (!run_to_success(arguments, wait_limit))
        return false;

    std::error_code error;
    const auto size = fs::file_size(output.path(), error);
    if (error || size == 0)
        return false;
    output.commit();
    return true;
}

}  // namespace vopplet
