// SPDX-License-Identifier: MIT
// Which system the program runs on. Every rule that differs between systems takes the platform as a
// parameter, so that the Windows rules run in tests on any machine; this header is all that a file
// needs to say which one it means.
#pragma once


namespace vopplet {

enum class Platform { Windows, MacOS, Linux, OtherUnix };

constexpr Platform host_platform()
{
#if defined(_WIN32)
    return Platform::Windows;
#elif defined(__APPLE__)
    return Platform::MacOS;
#elif defined(__linux__)
    return Platform::Linux;
#else
    return Platform::OtherUnix;
#endif
}

constexpr char path_separator(Platform platform)
{
    return platform == Platform::Windows ? '\\' : '/';
}

}  // namespace vopplet
