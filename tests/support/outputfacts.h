// SPDX-License-Identifier: MIT
// What independent readers (Pillow, ezdxf, Python's zipfile: outputfacts.py) find in an output.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Empty when the readers can be run, else why not (for GTEST_SKIP).
std::string output_readers_missing();

// outputfacts.py's "key value" lines; "member" lines (zips) are collected in members, in order, as
// "name<TAB>stored|deflated<TAB>bytes". With a reference PNG, the raster's mean_difference from it,
// the PNG laid on background ("#rrggbb") when one is given. Throws when the reader fails.
struct OutputFacts {
    std::map<std::string, std::string> values;
    std::vector<std::string> members;
    const std::string& operator[](const std::string& key) const;
    double number(const std::string& key) const;
};
OutputFacts output_facts(const std::filesystem::path& file, const std::filesystem::path& reference = {},
                         const std::string& background = {});

// Whether `unzip -t` finds every member of the zip whole.
bool unzip_tests_whole(const std::filesystem::path& zip);

}  // namespace testsupport
