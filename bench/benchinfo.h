// SPDX-License-Identifier: MIT
// What every benchmark prints around its figures: the machine it ran on and how to run it again.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <time.h>
#endif

namespace benchinfo {

[[noreturn]] inline void fail(const char* program, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    std::exit(2);
}

// The one option the side-by-side benchmarks take: "--rounds N", default 3.
inline int rounds_option(const char* program, int argc, char** argv)
{
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            fail(program, std::string("unknown argument ") + argv[i] + " (usage: " + program + " [--rounds N])");
    }
    return rounds;
}

// "--rounds N" and "--only PART", PART one of parts (each benchmark's own corpora or cases); rounds
// starts as the benchmark's default and only empty (every part). Anything else ends the program
// with its usage.
inline void rounds_and_only_options(const char* program, int argc, char** argv, const std::vector<std::string>& parts,
                                    int& rounds, std::string& only)
{
    std::string choices;
    for (const std::string& part : parts)
        choices += (choices.empty() ? "" : "|") + part;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--only" && i + 1 < argc && std::find(parts.begin(), parts.end(), argv[i + 1]) != parts.end())
            only = argv[++i];
        else
            fail(program, "unknown argument " + argument + " (usage: " + program + " [--rounds N] [--only " + choices +
                              "])");
    }
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "2 cores, load average 0.42": figures taken while other work ran are not the program's alone.
inline std::string machine_note()
{
    std::string note = std::to_string(std::thread::hardware_concurrency()) + " cores";
    std::ifstream loadavg("/proc/loadavg");
    std::string one_minute;
    if (loadavg >> one_minute)
        note += ", load average " + one_minute;
    return note;
}

// CPU time the calling thread has used, in ms; negative where the system gives no such clock here.
// Set against a stall's wall time it tells the thread's own work from waiting for a free core.
inline double thread_cpu_ms()
{
#if defined(__linux__)
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
#else
    return -1;
#endif
}

// The same plain loop timed on each core in turn, in seconds (empty where threads cannot be pinned
// here). On shared machines one core has been seen running at well under half the other's speed
// for minutes, and a ratio taken across cores then measures the cores, not the program.
inline std::vector<double> core_speeds()
{
    std::vector<double> seconds;
#if defined(__linux__)
    cpu_set_t original;
    if (sched_getaffinity(0, sizeof original, &original) != 0)
        return seconds;
    const unsigned cores = std::thread::hardware_concurrency();
    for (unsigned core = 0; core < cores && core < CPU_SETSIZE; ++core) {
        if (!CPU_ISSET(core, &original))
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            continue;
        timespec begin{}, end{};
        clock_gettime(CLOCK_MONOTONIC, &begin);
        volatile unsigned long sink = 0;
        for (unsigned long i = 0; i < 500'000'000UL; ++i)
            sink = sink + i * 7;
        clock_gettime(CLOCK_MONOTONIC, &end);
        seconds.push_back(static_cast<double>(end.tv_sec - begin.tv_sec) +
                          static_cast<double>(end.tv_nsec - begin.tv_nsec) / 1e9);
    }
    sched_setaffinity(0, sizeof original, &original);
#endif
    return seconds;
}

// Keeps the calling thread, and the processes it starts meanwhile, on one core: the n-th of those
// it may use, counted round. On shared machines one core can run at half the other's speed for
// minutes, so two variants compared should run on the same one. Does nothing where threads cannot
// be pinned here.
class CorePin {
public:
    explicit CorePin(unsigned n)
    {
#if defined(__linux__)
        if (sched_getaffinity(0, sizeof original_, &original_) != 0)
            return;
        std::vector<unsigned> allowed;
        for (unsigned core = 0; core < CPU_SETSIZE; ++core)
            if (CPU_ISSET(core, &original_))
                allowed.push_back(core);
        if (allowed.empty())
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(allowed[n % allowed.size()], &one);
        pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
#else
        (void)n;
#endif
    }
    CorePin(const CorePin&) = delete;
    CorePin& operator=(const CorePin&) = delete;
    ~CorePin() { release(); }

    // The thread may run anywhere again; what it started stays where it was.
    void release()
    {
#if defined(__linux__)
        if (pinned_)
            sched_setaffinity(0, sizeof original_, &original_);
#endif
        pinned_ = false;
    }

private:
    bool pinned_ = false;
#if defined(__linux__)
    cpu_set_t original_{};
#endif
};

// "  the same loop on each core, before: 0.15 s, 0.15 s", and a warning when they differ by more
// than a tenth.
inline void print_core_speeds(const char* when)
{
    const std::vector<double> seconds = core_speeds();
    if (seconds.empty())
        return;
    std::printf("  the same loop on each core, %s:", when);
    for (std::size_t i = 0; i < seconds.size(); ++i)
        std::printf("%s %.2f s", i ? "," : "", seconds[i]);
    const auto [fastest, slowest] = std::minmax_element(seconds.begin(), seconds.end());
    if (*slowest > 1.1 * *fastest)
        std::printf("\n  UNEVEN: the slowest core takes %.1fx the fastest's time, so a ratio of two variants that\n"
                    "  run on one core each tells which core each landed on",
                    *slowest / *fastest);
    std::printf("\n");
}

inline void print_reproduce(const char* target, int argc, char** argv)
{
    std::printf("\nReproduce (Release build):\n  cd %s && cmake -S . -B %s -DCMAKE_BUILD_TYPE=Release && "
                "cmake --build %s --target %s && ./%s/bench/%s",
                VOPPLET_SOURCE_DIR, VOPPLET_BUILD_DIR_REL, VOPPLET_BUILD_DIR_REL, target, VOPPLET_BUILD_DIR_REL,
                target);
    for (int i = 1; i < argc; ++i)
        std::printf(" %s", argv[i]);
    std::printf("\n");
}

}  // namespace benchinfo
