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
// Every other file is converted as by the real worker.
#include "fsutil.h"
#include "protocol.h"
#include "workerloop.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    std::map<std::string, std::string> faults;  // file name -> fault
    std::size_t grab_mib = 0;
    bool crash_grabbing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--grab-mib" && i + 1 < argc)
            grab_mib = std::strtoull(argv[++i], nullptr, 10);
        else if (argument == "--crash-grabbing")
            crash_grabbing = true;
        else if (i + 1 < argc && argument.rfind("--", 0) == 0 && argument.find("-on") != std::string::npos)
            faults[argv[i + 1]] = argument, ++i;
    }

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
    hooks.on_temp_file = [&](const std::filesystem::path& temp) {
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
        if (fault->second == "--grow-on") {
            std::FILE* input = std::fopen(svg.string().c_str(), "ab");
            if (input) {
                std::fputs("<!-- saved again -->\n", input);
                std::fclose(input);
            }
        }
        if (fault->second == "--retime-on") {
            std::error_code ignored;
            std::filesystem::last_write_time(
                svg, std::filesystem::last_write_time(svg, ignored) - std::chrono::minutes(1), ignored);
        }
        if (fault->second == "--remove-folder-on")
            std::filesystem::remove_all(svg.parent_path());
        if (fault->second == "--link-folder-on") {
            const std::filesystem::path folder = svg.parent_path();
            const std::filesystem::path moved = folder.parent_path().parent_path() / ("moved-" + folder.filename().string());
            std::filesystem::rename(folder, moved);
            std::filesystem::create_directory_symlink(moved, folder);
        }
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
