// Stands in for Inkscape where the real one cannot be made to misbehave on demand. Built under the
// name "inkscape" alone in its folder, so a test puts it on PATH by itself.
//
// VOPPLET_FAKE_INKSCAPE picks what it does (unset: "write"):
//   write    writes "stand-in <type>\n" to the --export-filename= path and exits with 0
//   fail     writes the same, then exits with 1
//   nothing  exits with 0 and writes nothing
//   empty    truncates the output to 0 bytes and exits with 0
//   hang     writes the output, then sleeps for an hour
// When VOPPLET_FAKE_INKSCAPE_RECORD names a file, every call appends its argument list there, one
// item per line, and an empty line after the last.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::string option_value(int argc, char** argv, std::string_view option)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.substr(0, option.size()) == option)
            return std::string(argument.substr(option.size()));
    }
    return {};
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main(int argc, char** argv)
{
    if (const std::string record = environment("VOPPLET_FAKE_INKSCAPE_RECORD"); !record.empty()) {
        std::ofstream out(record, std::ios::binary | std::ios::app);
        for (int i = 0; i < argc; ++i)
            out << argv[i] << '\n';
        out << '\n';
    }

    std::string mode = environment("VOPPLET_FAKE_INKSCAPE");
    if (mode.empty())
        mode = "write";
    const std::string output = option_value(argc, argv, "--export-filename=");
    const std::string type = option_value(argc, argv, "--export-type=");

    if (mode == "nothing")
        return 0;
    if (mode == "empty") {
        std::ofstream truncate(output, std::ios::binary | std::ios::trunc);
        return truncate ? 0 : 3;
    }
    {
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << "stand-in " << type << '\n';
        if (!out)
            return 3;
    }
    if (mode == "fail")
        return 1;
    if (mode == "hang")
        std::this_thread::sleep_for(std::chrono::hours(1));
    return 0;
}
