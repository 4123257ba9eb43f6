// SPDX-License-Identifier: MIT
// Stands in for Inkscape where the real one cannot be made to misbehave on demand. Built under the
// name "inkscape" alone in its folder, so a test puts it on PATH by itself.
//
// VOPPLET_FAKE_INKSCAPE picks what an export does (unset: "write"):
//   write      writes "stand-in <type>\n%%EOF\n" to the output and succeeds
//   fail       writes the same, then exits with 1 (one process per export only)
//   nothing    succeeds and writes nothing
//   empty      truncates the output to 0 bytes and succeeds
//   truncated  writes "stand-in <type>\n" without the %%EOF trailer and succeeds, as after a full disk
//   hang       writes the output, then sleeps for an hour
//   crash      aborts
//   moved      first renames the folder above the output's folder to the same name + ".moved" and
//              makes the output's folder anew at the old path, as a user moving the output tree
//              away during the run and another worker making it again would; then "write"
// VOPPLET_FAKE_INKSCAPE_ON names the one source file (by its name) that gets that mode; every
// other export is "write". Unset: every export gets it.
//
// With --shell it is Inkscape's interactive shell: a banner, then "> " at the start of a line
// whenever it is ready, reading command lines of actions separated by ';' (file-open:,
// export-filename:, export-type:, export-dpi:, export-area-drawing, export-do, file-close).
// VOPPLET_FAKE_INKSCAPE_SHELL=none makes it an Inkscape without a shell (it exits with 1 at once),
// =silent one that never shows a prompt.
//
// --version prints "Inkscape " and VOPPLET_FAKE_INKSCAPE_VERSION (unset: "1.0 (stand-in)").
//
// When VOPPLET_FAKE_INKSCAPE_RECORD names a file, every start appends its argument list there, and
// in the shell every command line is appended too, its actions one per line; an empty line ends
// each entry. When VOPPLET_FAKE_INKSCAPE_PIDS names a file, every start appends its process id.
// When VOPPLET_FAKE_INKSCAPE_EXPORTS names a file, every export in the shell appends
// "<process id> <source file's name>" there, so that each export can be told apart by its shell.
// VOPPLET_FAKE_INKSCAPE_EXPORT_MS makes every export in the shell take that many milliseconds, as
// a drawing that takes Inkscape a while. When VOPPLET_FAKE_INKSCAPE_ENV names a file, every start
// appends "OMP_WAIT_POLICY=" and that variable's value there ("unset" when it has none).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void record(const std::vector<std::string>& items)
{
    if (const std::string file = environment("VOPPLET_FAKE_INKSCAPE_RECORD"); !file.empty()) {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        for (const std::string& item : items)
            out << item << '\n';
        out << '\n';
    }
}

std::string base_name(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One export; returns the process's exit status when it should end now, else -1.
int export_one(const std::string& source, const std::string& output, const std::string& type)
{
    std::string mode = environment("VOPPLET_FAKE_INKSCAPE");
    const std::string only = environment("VOPPLET_FAKE_INKSCAPE_ON");
    if (mode.empty() || (!only.empty() && base_name(source) != only))
        mode = "write";

    if (mode == "crash")
        std::abort();
    if (mode == "moved") {
        const std::filesystem::path folder = std::filesystem::path(output).parent_path();
        const std::filesystem::path tree = folder.parent_path();
        std::filesystem::rename(tree, tree.string() + ".moved");
        std::filesystem::create_directories(folder);
    }
    if (mode == "nothing")
        return -1;
    if (mode == "empty") {
        std::ofstream truncate(output, std::ios::binary | std::ios::trunc);
        return truncate ? -1 : 3;
    }
    {
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << "stand-in " << type << '\n';
        if (mode != "truncated")
            out << "%%EOF\n";
        if (!out)
            return 3;
    }
    if (mode == "fail")
        return 1;
    if (mode == "hang")
        std::this_thread::sleep_for(std::chrono::hours(1));
    return -1;
}

std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(line.substr(start, at - start));
    parts.push_back(line.substr(start));
    return parts;
}

int shell()
{
    const std::string kind = environment("VOPPLET_FAKE_INKSCAPE_SHELL");
    if (kind == "none") {
        std::cerr << "Unknown option --shell\n";
        return 1;
    }
    if (kind == "silent") {
        for (std::string line; std::getline(std::cin, line);) {
        }
        return 0;
    }
    std::cout << "Stand-in interactive shell mode.\n> " << std::flush;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "quit")
            return 0;
        std::vector<std::string> actions = split(line, ';');
        record(actions);
        std::string source, output, type;
        for (const std::string& action : actions) {
            const std::size_t colon = action.find(':');
            const std::string name = action.substr(0, colon);
            const std::string argument = colon == std::string::npos ? "" : action.substr(colon + 1);
            if (name == "file-open")
                source = argument;
            else if (name == "export-filename")
                output = argument;
            else if (name == "export-type")
                type = argument;
            else if (name == "export-do") {
                if (const std::string ms = environment("VOPPLET_FAKE_INKSCAPE_EXPORT_MS"); !ms.empty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms.c_str())));
                if (const std::string exports = environment("VOPPLET_FAKE_INKSCAPE_EXPORTS"); !exports.empty())
                    std::ofstream(exports, std::ios::app) << getpid() << ' ' << base_name(source) << '\n';
                if (const int status = export_one(source, output, type); status >= 0)
                    return status;
            }
        }
        std::cout << line << "\n> " << std::flush;
    }
    return 0;
}

std::string option_value(int argc, char** argv, std::string_view option)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.substr(0, option.size()) == option)
            return std::string(argument.substr(option.size()));
    }
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    record(std::vector<std::string>(argv, argv + argc));
    if (const std::string pids = environment("VOPPLET_FAKE_INKSCAPE_PIDS"); !pids.empty())
        std::ofstream(pids, std::ios::app) << getpid() << '\n';
    if (const std::string file = environment("VOPPLET_FAKE_INKSCAPE_ENV"); !file.empty()) {
        const char* policy = std::getenv("OMP_WAIT_POLICY");
        std::ofstream(file, std::ios::app) << "OMP_WAIT_POLICY=" << (policy ? policy : "unset") << '\n';
    }
    if (argc == 2 && std::string_view(argv[1]) == "--shell")
        return shell();
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        const std::string version = environment("VOPPLET_FAKE_INKSCAPE_VERSION");
        std::cout << "Inkscape " << (version.empty() ? "1.0 (stand-in)" : version) << '\n';
        return 0;
    }
    const int status = export_one(argc > 1 ? argv[1] : "", option_value(argc, argv, "--export-filename="),
                                  option_value(argc, argv, "--export-type="));
    return status < 0 ? 0 : status;
}
