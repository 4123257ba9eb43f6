// SPDX-License-Identifier: MIT
// A worker that fails on request, on the file whose name is given:
//   --abort-on NAME   aborts, as librsvg does on a Rust panic
//   --hang-on NAME    never finishes
//   --oom-on NAME     asks for more memory than the runner's limit allows
//   --grab-on NAME    reserves the address space --grab-mib says (MiB), failing the file as out of
//                     memory when the limit refuses it; --crash-grabbing makes the refusal a
//                     crash instead, as a C library's unchecked allocation would
//   --grab-at-png-on NAME   the same, as the PNG's temporary file is about to be made, once the SVG
//                           copy is done
//   --xfsz-on NAME    dies of SIGXFSZ, as a process past a file-size limit does
//   --remove-folder-on NAME   deletes the input folder, as a user might during a run
//   --link-folder-on NAME   moves the input folder out, beside the folder above it, and puts a link
//                     to it in its place, as someone might to have a run read elsewhere
//   --cut-line-on NAME   dies in the middle of announcing a temporary file named like the
//                        input, as if killed half-way through the write
//   --abort-writing-png-on NAME   aborts once its SVG copy is done and the PNG's temporary file
//                                 is made
//   --announce-others-on NAME   announces, as temporary files, whole lines naming the input and a
//                               file named like a temporary one beside it (directly, and through
//                               a format folder and back up), then dies: what a worker whose
//                               memory a drawing has damaged might say
//   --grow-on NAME    appends to the input before converting it, as an editor saving it during the
//                     run would
//   --retime-on NAME  sets the input's change time a minute back before converting it, its bytes
//                     left as they are (back, so that the outputs made after it are newer than it)
//   --link-parts-on NAME   once a temporary file in "EPS Format" has been made, puts in its place a
//                     link to the file --victim names, as a stranger who may write in the output
//                     folder might while Inkscape works
//   --replace-at-eps-on NAME, --replace-at-dxf-on NAME   renames NAME.new over the drawing once it
//                     has been checked, when the first temporary file for its EPS (or DXF) is
//                     announced
//   --read-outside-on NAME   reads the file --outside names (a file outside the folder) before
//                     converting, and fails the file with the reason when that read is refused
// Every other file is converted as by the real worker.
//
// What stands for the user (moving or removing the folder, saving the drawing again) is done by a
// process started before the worker confines itself, as the user's own programs are not confined.
#include "fsutil.h"
#include "protocol.h"
#include "workerloop.h"

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// The user, acting on the folder on the worker's request: one command a line, one byte back when done.
class Outsider {
public:
    void start()
    {
#ifndef _WIN32
        int to[2], from[2];
        if (pipe(to) != 0 || pipe(from) != 0)
            return;
        if (fork() == 0) {
            // Holds none of the worker's pipes, so the runner sees the worker's end as before.
            const int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd)
                dup2(null, fd);
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != to[0] && fd != from[1])
                    close(fd);
            serve(to[0], from[1]);
            _exit(0);
        }
        close(to[0]);
        close(from[1]);
        to_ = to[1];
        from_ = from[0];
#endif
    }

    void run(const std::string& command, const std::filesystem::path& path) const
    {
#ifndef _WIN32
        const std::string line = command + "\t" + path.string() + "\n";
        char done = 0;
        if (to_ >= 0 && write(to_, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
            (void)!read(from_, &done, 1);
#else
        act(command, path);
#endif
    }

private:
    static void act(const std::string& command, const std::filesystem::path& path)
    {
        std::error_code ignored;
        if (command == "remove-folder") {
            std::filesystem::remove_all(path, ignored);
        } else if (command == "link-folder") {
            const std::filesystem::path moved = path.parent_path().parent_path() / ("moved-" + path.filename().string());
            std::filesystem::rename(path, moved, ignored);
            std::filesystem::create_directory_symlink(moved, path, ignored);
        } else if (command == "replace") {
            std::filesystem::rename(path.string() + ".new", path, ignored);
        } else if (command == "link-when-made") {
            // The file is made just after it is announced; Inkscape then takes a second or more.
            for (int i = 0; i < 500 && !std::filesystem::exists(std::filesystem::symlink_status(path, ignored)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::filesystem::path link = path.string() + ".lnk";
            std::filesystem::create_symlink(victim(), link, ignored);
            std::filesystem::rename(link, path, ignored);
        } else if (command == "grow") {
            std::FILE* input = std::fopen(path.string().c_str(), "ab");
            if (input) {
                std::fputs("<!-- saved again -->\n", input);
                std::fclose(input);
            }
        }
    }

#ifndef _WIN32
    static void serve(int in, int out)
    {
        std::string line;
        for (char c; read(in, &c, 1) == 1;) {
            if (c != '\n') {
                line += c;
                continue;
            }
            const std::size_t tab = line.find('\t');
            const std::string command = tab == std::string::npos ? line : line.substr(0, tab);
            const bool at_once = command == "link-when-made";
            if (at_once)
                (void)!write(out, "k", 1);
            if (tab != std::string::npos)
                act(command, line.substr(tab + 1));
            line.clear();
            if (!at_once)
                (void)!write(out, "k", 1);
        }
    }
#endif

    int to_ = -1;
    int from_ = -1;

public:
    static std::filesystem::path& victim()
    {
        static std::filesystem::path path;
        return path;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    Outsider outsider;
    std::filesystem::path outside;
    std::map<std::string, std::string> faults;  // file name -> fault
    std::size_t grab_mib = 0;
    bool crash_grabbing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--outside" && i + 1 < argc)
            outside = argv[++i];
        else if (argument == "--victim" && i + 1 < argc)
            Outsider::victim() = argv[++i];
        else if (argument == "--grab-mib" && i + 1 < argc)
            grab_mib = std::strtoull(argv[++i], nullptr, 10);
        else if (argument == "--crash-grabbing")
            crash_grabbing = true;
        else if (i + 1 < argc && argument.rfind("--", 0) == 0 && argument.find("-on") != std::string::npos)
            faults[argv[i + 1]] = argument, ++i;
    }

    outsider.start();

    // Reserved in blocks, not touched: the address-space limit refuses what passes it.
    const auto grab = [&] {
        std::vector<void*> blocks;
        bool refused = false;
        for (std::size_t got = 0; got < grab_mib && !refused; got += 64) {
            void* block = std::malloc(std::size_t{64} << 20);
            refused = !block;
            if (block)
                blocks.push_back(block);
        }
        for (void* b : blocks)
            std::free(b);
        if (refused && crash_grabbing)
            std::abort();
        if (refused)
            throw std::bad_alloc();
    };

    vopplet::WorkerHooks hooks;
    std::string current_fault;
    std::filesystem::path current_svg;
    bool replaced = false;
    hooks.on_temp_file = [&](const std::filesystem::path& temp) {
        if (current_fault == "--link-parts-on" && temp.parent_path().filename() == "EPS Format")
            outsider.run("link-when-made", temp);  // answered at once, done later
        if (((current_fault == "--replace-at-eps-on" && temp.extension() == ".eps") ||
             (current_fault == "--replace-at-dxf-on" && temp.extension() == ".dxf")) &&
            !replaced) {
            replaced = true;
            outsider.run("replace", current_svg);
        }
        if (current_fault == "--grab-at-png-on" && temp.extension() == ".png")
            grab();
        if (current_fault == "--abort-writing-png-on" && temp.extension() == ".png") {
            std::FILE* partial = std::fopen(temp.string().c_str(), "wb");
            if (partial) {
                std::fputs("\x89PNG", partial);
                std::fclose(partial);
            }
            std::abort();
        }
    };
    hooks.before_file = [&](const std::filesystem::path& svg, const std::function<void(const std::string&)>& send) {
        const auto fault = faults.find(svg.filename().string());
        current_fault = fault == faults.end() ? std::string() : fault->second;
        current_svg = svg;
        replaced = false;
        if (fault == faults.end())
            return;
        if (fault->second == "--abort-on")
            std::abort();
        if (fault->second == "--cut-line-on") {
            // What a name cut short could be: here the input itself.
            send(vopplet::protocol::temp_line(svg).substr(0, 2 + vopplet::path_utf8(svg).size()));
            std::abort();
        }
        if (fault->second == "--announce-others-on") {
            send(vopplet::protocol::temp_line(svg));
            send(vopplet::protocol::temp_line(svg.parent_path() / ".part-decoy123.png"));
            // Spelled as if below a format folder, but climbing back out of it.
            send(vopplet::protocol::temp_line(svg.parent_path() / "converted" / "PNG Format" / ".." / ".." /
                                              ".part-decoy123.png"));
            std::abort();
        }
        if (fault->second == "--hang-on")
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
#ifdef SIGXFSZ
        if (fault->second == "--xfsz-on") {
            // The worker ignores it; one built otherwise would not.
            std::signal(SIGXFSZ, SIG_DFL);
            std::raise(SIGXFSZ);
        }
#endif
        if (fault->second == "--grab-on")
            grab();
        if (fault->second == "--grow-on")
            outsider.run("grow", svg);
        if (fault->second == "--read-outside-on") {
            std::FILE* file = std::fopen(outside.string().c_str(), "rb");
            if (!file)
                throw std::runtime_error("cannot read '" + outside.string() + "': " + std::strerror(errno));
            std::fclose(file);
        }
        if (fault->second == "--retime-on") {
            std::error_code ignored;
            std::filesystem::last_write_time(
                svg, std::filesystem::last_write_time(svg, ignored) - std::chrono::minutes(1), ignored);
        }
        if (fault->second == "--remove-folder-on")
            outsider.run("remove-folder", svg.parent_path());
        if (fault->second == "--link-folder-on")
            outsider.run("link-folder", svg.parent_path());
        if (fault->second == "--oom-on") {
            // Reserved, not touched: under the limit the request itself fails, long before the
            // machine would feel it; without a limit it would simply succeed.
            std::vector<void*> blocks;
            for (int i = 0; i < 1024; ++i) {
                void* block = std::malloc(std::size_t{256} << 20);
                if (!block) {
                    for (void* b : blocks)
                        std::free(b);
                    throw std::bad_alloc();
                }
                blocks.push_back(block);
            }
            for (void* b : blocks)
                std::free(b);
        }
    };
    return vopplet::run_worker(argc, argv, hooks);
}
