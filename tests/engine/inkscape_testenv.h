// SPDX-License-Identifier: MIT
// A test fixture that decides which Inkscape, if any, the search path offers: the real one, the
// stand-in built beside the tests (told what to do through its environment), or none. The Windows
// install folders are not tried meanwhile, so an installed Inkscape cannot take the stand-in's
// place. PATH, the stand-in's variables, Inkscape's profile folder, the install folders and the
// working folder are put back after every test.
#pragma once

#include "inkscape.h"
#include "programs.h"
#include "testsupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

class InkscapeEnvTest : public testing::Test {
protected:
    static constexpr const char* mode_variable = "VOPPLET_FAKE_INKSCAPE";
    static constexpr const char* record_variable = "VOPPLET_FAKE_INKSCAPE_RECORD";

    void SetUp() override
    {
        for (const char* name : {"PATH", mode_variable, record_variable, "INKSCAPE_PROFILE_DIR",
                                 "VOPPLET_FAKE_INKSCAPE_PIDS", "VOPPLET_FAKE_INKSCAPE_EXPORTS",
                                 "VOPPLET_FAKE_INKSCAPE_EXPORT_MS", "VOPPLET_FAKE_INKSCAPE_ENV", "OMP_WAIT_POLICY"}) {
            const char* value = g_getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        saved_cwd_ = std::filesystem::current_path();
        vopplet::set_inkscape_windows_candidates(std::vector<std::filesystem::path>{});
    }

    void TearDown() override
    {
        vopplet::set_inkscape_windows_candidates(std::nullopt);
        std::filesystem::current_path(saved_cwd_);
        for (const auto& [name, value] : saved_) {
            if (value)
                g_setenv(name.c_str(), value->c_str(), TRUE);
            else
                g_unsetenv(name.c_str());
        }
    }

    static void set_path(const std::string& path) { g_setenv("PATH", path.c_str(), TRUE); }

    static std::filesystem::path stand_in_program() { return VOPPLET_FAKE_INKSCAPE; }

    // What the stand-in writes for a good export of the type.
    static std::string stand_in_output(const std::string& type) { return "stand-in " + type + "\n%%EOF\n"; }

    // PATH holds the stand-in's folder alone; every call it gets is recorded.
    void use_stand_in(const std::string& mode)
    {
        set_path(stand_in_program().parent_path().string());
        g_setenv(mode_variable, mode.c_str(), TRUE);
        std::filesystem::remove(record_file());
        g_setenv(record_variable, record_file().string().c_str(), TRUE);
    }

    // PATH names only an empty folder, so no Inkscape is anywhere on it.
    void use_no_inkscape()
    {
        const std::filesystem::path empty = scratch_ / "empty-path";
        std::filesystem::create_directories(empty);
        set_path(empty.string());
    }

    // The machine's own Inkscape, where the program would look for it; false when there is none.
    bool use_real_inkscape()
    {
        for (const auto& [name, value] : saved_)
            if (name == "PATH" && value)
                set_path(*value);
        g_unsetenv(mode_variable);
        g_unsetenv(record_variable);
        vopplet::set_inkscape_windows_candidates(std::nullopt);
        const std::optional<std::filesystem::path> found = vopplet::find_inkscape();
        std::error_code error;
        return found && std::filesystem::canonical(*found, error) != std::filesystem::canonical(stand_in_program());
    }

    // The argument lists the stand-in was called with, in order.
    std::vector<std::vector<std::string>> recorded_calls() const
    {
        std::vector<std::vector<std::string>> calls;
        std::ifstream in(record_file(), std::ios::binary);
        std::vector<std::string> call;
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) {
                calls.push_back(call);
                call.clear();
            } else {
                call.push_back(line);
            }
        }
        return calls;
    }

private:
    std::filesystem::path record_file() const { return scratch_ / "calls.txt"; }

    testsupport::TempDir scratch_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::filesystem::path saved_cwd_;
};

#define SKIP_WITHOUT_REAL_INKSCAPE()                                                              \
    do {                                                                                         \
        if (!use_real_inkscape())                                                                \
            GTEST_SKIP() << "Inkscape is not on PATH; scripts/setup.sh installs it (Debian: inkscape)"; \
    } while (false)
