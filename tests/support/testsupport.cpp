// SPDX-License-Identifier: MIT
// Folders, files and commands for tests and benchmarks; nothing here needs more than the C++
// library and the engine's file helpers, so the Windows check builds it too. Reading outputs back
// is in testsupport_outputs.cpp.
#include "testsupport.h"

#include "fsutil.h"
#include "text.h"
#ifdef VOPPLET_WORKER
#include "runner.h"
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
// Gives tests scratch folders, small files, shell commands and a file size cap. TempDir and
// FileSizeLimit tie their effect to an object's lifetime and undo it in the destructor.
// run_command hands its line to the shell as it is, so paths have to go through shell_quote first.
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace testsupport {

namespace {
// Tests and benchmarks run from the build tree, where no worker sits beside them.
const bool worker_set = [] {
#ifdef VOPPLET_WORKER
    // Runs during static initialisation, so the path is in place before main starts a test.
    vopplet::set_default_worker_program(VOPPLET_WORKER);
#endif
    return true;
}();
}  // namespace

TempDir::TempDir()
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("vopplet-test-" + std::to_string(random()));
        // False means the name is already taken, so another number is tried; other failures throw.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir()
{
    // Errors are swallowed because a destructor must not throw. Permissions are added before the
    // iterator steps into a folder, so a locked one can still be opened, and nofollow leaves the
    // targets of symlinks alone.
    std::error_code ignored;
    // Tests may leave read-only entries behind; make them writable so the tree can go.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow,
                        ignored);
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary);
    out << contents;
    if (!out)
        throw std::runtime_error("cannot write " + vopplet::path_utf8(path));
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string host_separators(std::string text)
{
    std::replace(text.begin(), text.end(), '/', vopplet::path_separator(vopplet::host_platform()));
    return text;
}

std::string red_square_svg(int width, int height)
{
    // Halves are integer divisions: a width of 5 gives a square 2 wide, and a width of 1 gives
    // none.
    return "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) + "' height='" +
           std::to_string(height) + "'><rect width='" + std::to_string(width / 2) + "' height='" +
           std::to_string(height / 2) + "' fill='#ff0000'/></svg>";
}

CommandResult run_command(const std::string& command_line)
{
    CommandResult result;
    std::FILE* pipe = popen(command_line.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run: " + command_line);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, got);
    const int status = pclose(pipe);
#ifdef _WIN32
    result.status = status;
#else
    // pclose returns a wait status, not the exit code: on Linux exit 1 arrives as 256 and is
    // unpacked to 1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return result;
}

std::string shell_quote(const fs::path& path)
{
    // Inside single quotes the shell expands nothing; a quote in the name closes the string, adds
    // an escaped quote and reopens it, so o'k becomes 'o'\''k'.
    std::string quoted = "'";
    for (char c : vopplet::path_utf8(path)) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::vector<std::string> entry_names(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(vopplet::path_utf8(it->path().filename()));
    // Directory order is unspecified; the sort is by bytes, so "f10" comes before "f9".
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ would kill the process; ignored, it lets an oversized write fail with
    // EFBIG instead.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit drops, since an unprivileged process could not raise the hard one again.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
}
#endif

}  // namespace testsupport
