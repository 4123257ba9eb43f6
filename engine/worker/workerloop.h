// SPDX-License-Identifier: MIT
// The body of a worker process: reads file requests from standard input, converts each with
// export_file and reports every outcome back, until its input ends.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace vopplet {

struct WorkerHooks {
    // Called before each file is converted; a test worker makes its faults here. `send` writes raw
    // bytes to the runner, for faults in the protocol itself.
    std::function<void(const std::filesystem::path& svg, const std::function<void(const std::string&)>& send)>
        before_file;
    // Called when a temporary file has been announced, just before it is made.
    std::function<void(const std::filesystem::path& temp)> on_temp_file;
};

// The worker's command line: "--inkscape=PATH" says which Inkscape to use (the runner looks it up
// once per run; without it there is none), "--inkscape-shell" to drive it through its shell where
// it has one, "--inkscape-warm-up" to start that shell at once, since nearly every file will need
// it. With "--inkscape-hand-off", a file whose PNG or PDF only Inkscape can make is handed back to
// the runner (protocol.h) unless this worker was told that it keeps Inkscape; then it is handed back
// once more, the first time, while its Inkscape starts, so that the renderer's drawings go on
// meanwhile. Arguments it does not know are left to the caller.
int run_worker(int argc, char** argv, const WorkerHooks& hooks = {});

}  // namespace vopplet
