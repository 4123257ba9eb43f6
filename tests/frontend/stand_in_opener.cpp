// SPDX-License-Identifier: MIT
// Stands in for the desktop's folder opener in the front-end tests. Appends one record to the
// file named by VOPPLET_OPENER_LOG: the number of arguments and then each argument, every field
// ended by a NUL byte. When VOPPLET_OPENER_HOLD names a file, it then waits for that file to
// appear (a minute at most), as a slow file manager keeps its opener busy. Then exits with
// VOPPLET_OPENER_STATUS (0 when unset) or, when VOPPLET_OPENER_SIGNAL is set, raises that signal.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

// The arguments as UTF-8; Windows hands narrow argv over in the ANSI code page, which would
// lose the non-ASCII names the tests use.
static std::vector<std::string> arguments(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        out.push_back(text);
    }
    LocalFree(wide);
    return out;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

int main(int argc, char** argv)
{
    if (const char* log = std::getenv("VOPPLET_OPENER_LOG")) {
        const std::vector<std::string> args = arguments(argc, argv);
        std::ofstream out(log, std::ios::binary | std::ios::app);
        out << args.size() << '\0';
        for (const std::string& arg : args)
            out << arg << '\0';
    }
    if (const char* hold = std::getenv("VOPPLET_OPENER_HOLD")) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::error_code error;
        while (!std::filesystem::exists(std::filesystem::path(hold), error) &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (const char* signal = std::getenv("VOPPLET_OPENER_SIGNAL"))
        std::raise(std::atoi(signal));
    const char* status = std::getenv("VOPPLET_OPENER_STATUS");
    return status ? std::atoi(status) : 0;
}
