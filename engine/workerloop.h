// The body of a worker process: reads file requests from standard input, converts each with
// export_file and reports every outcome back, until its input ends.
#pragma once

#include <filesystem>
#include <functional>

namespace vopplet {

struct WorkerHooks {
    // Called before each file is converted; a test worker makes its faults here.
    std::function<void(const std::filesystem::path& svg)> before_file;
};

int run_worker(const WorkerHooks& hooks = {});

}  // namespace vopplet
