// SPDX-License-Identifier: MIT
// Runs a program inside the sandbox a worker enters, as the worker starts Inkscape:
//   sandboxed_run READ_FOLDER WRITE_FOLDER PROGRAM [ARGUMENT...]
// READ_FOLDER stands for the chosen folder and WRITE_FOLDER for the output root; PROGRAM's folder
// may be run from. Exits with 125 when the sandbox cannot be entered, 126 when PROGRAM cannot be
// started, else with PROGRAM's status.
#include "sandbox.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    vopplet::SandboxRules rules;
    rules.read_folders.push_back(open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC));
    rules.write_folders.push_back(open(argv[2], O_PATH | O_DIRECTORY | O_CLOEXEC));
    rules.program_folders.push_back(std::filesystem::path(argv[3]).parent_path());
    const vopplet::SandboxOutcome outcome = vopplet::enter_sandbox(rules);
    if (outcome.state == vopplet::SandboxOutcome::State::Failed) {
        std::fprintf(stderr, "sandboxed_run: %s\n", outcome.reason.c_str());
        return 125;
    }
    execv(argv[3], argv + 3);
    std::perror(argv[3]);
    return 126;
}
