// SPDX-License-Identifier: MIT
// The confinement the kernel puts a worker in, and with it every program the worker starts
// (Inkscape): it may read the chosen folder, the system's own files and a private temporary folder,
// and write only below the output root and in that private folder, whatever a drawing names. On
// Linux it is Landlock; elsewhere, and on a kernel without it, there is none, and the program's own
// checks are all that stands between a drawing and the user's other files.
//
// GLib-free, like the rest of the platform floor but processes: the Windows check compiles it.
#pragma once

#include "platformkind.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vopplet {

// Set (to anything but "0" or empty) in the environment, the program behaves as on a kernel without
// Landlock: there to show, on any machine, what a run does without the sandbox.
inline constexpr const char* no_sandbox_variable = "SVGVOPPLET_NO_LANDLOCK";

// What this machine offers: Landlock's ABI version (0: none), and in words why there is none.
struct SandboxSupport {
    int abi = 0;
    std::string missing;  // empty when abi > 0
    bool available() const { return abi > 0; }
};
// Asked of the kernel itself (Linux); none on other systems, and none while no_sandbox_variable is set.
SandboxSupport sandbox_support(Platform platform = host_platform());

// The line at the head of a run's log (and on the command line's standard error) on a machine
// without the sandbox; none where there is one.
std::optional<std::string> sandbox_notice(Platform platform = host_platform());

// Folders a runner holds open for its workers' sandboxes, so that what a worker may read or write is
// the folder as it was when the run began: a link put in its place later widens nothing. Each is
// handed to a worker as a descriptor (see processes.h: hand_sandbox_folders).
class HeldFolders {
public:
    // read: the chosen folder, and the folder of any file of the run outside it (each followed if it
    // is a link: the user chose it). write: the output root, which lies in the chosen folder and is
    // never taken through a link. A folder that cannot be opened is left out, so nothing is allowed
    // there.
    HeldFolders(const std::vector<std::filesystem::path>& read, const std::filesystem::path& write);
    ~HeldFolders();
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;

    const std::vector<int>& read() const { return read_; }
    int write() const { return write_; }

private:
    std::vector<int> read_;
    int write_ = -1;
};

// What a worker is confined to: descriptors of folders (held open, as handed over), and paths of
// folders it opens itself.
struct SandboxRules {
    std::vector<int> read_folders;                      // the chosen folder: read only
    std::vector<int> write_folders;                     // the output root: read, write, make and remove
    std::filesystem::path private_folder;               // the worker's own: as the output root
    std::vector<std::filesystem::path> program_folders;  // where Inkscape is installed: read and run
    bool system_temp_files = false;  // files (not folders) in /tmp, as Inkscape's EPS export needs
};

// What entering the sandbox came to: enforced, or not available (the kernel has none: the run
// goes on as before), or failed (the kernel has one but it could not be set up: the reason).
struct SandboxOutcome {
    enum class State { Enforced, NotAvailable, Failed };
    State state = State::NotAvailable;
    int abi = 0;
    std::string reason;
};

// Restricts this process, and everything it starts from now on, to rules. It also sets
// no_new_privs (Linux), so that nothing it starts gains privileges through a set-user-ID program,
// with or without Landlock. Call once, before the first drawing is read.
SandboxOutcome enter_sandbox(const SandboxRules& rules, Platform platform = host_platform());

}  // namespace vopplet
