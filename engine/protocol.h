// SPDX-License-Identifier: MIT
// The conversation between a runner and its worker processes: one line per message, fields
// separated by tabs, with backslash, tab, CR and LF escaped, so any file name travels intact.
//
//   runner -> worker   F <scale> <flags: four 0/1> <svg path> <output root>   convert one file
//   worker -> runner   T <path>                                        a temporary file is about to be made
//                      O <step> <0/1> <detail>                         one step's outcome
//                      D                                               the file is done
#pragma once

#include "outcome.h"
#include "outputtree.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet::protocol {

std::string encode(std::string_view field);
std::string decode(std::string_view field);

// A line's fields, decoded; the line has no newline.
std::vector<std::string> split(std::string_view line);
// Fields encoded and joined, with the newline.
std::string join(const std::vector<std::string>& fields);

struct FileRequest {
    int scale = 1;
    FormatFlags flags;
    std::filesystem::path svg;
    std::filesystem::path out_base;
};
std::string request_line(const FileRequest& request);
std::optional<FileRequest> parse_request(const std::vector<std::string>& fields);

std::string temp_line(const std::filesystem::path& path);
std::string outcome_line(const StepOutcome& outcome);
std::optional<StepOutcome> parse_outcome(const std::vector<std::string>& fields);
inline constexpr std::string_view done_line = "D\n";

}  // namespace vopplet::protocol
