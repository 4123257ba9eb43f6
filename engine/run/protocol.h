// SPDX-License-Identifier: MIT
// The conversation between a runner and its worker processes: one line per message, fields
// separated by tabs, with backslash, tab, CR and LF escaped, so any file name travels intact.
//
//   runner -> worker   F <choices: sizes, flags> <svg path> <output root> [<subfolder>]
//                                                                      convert one file; its outputs
//                                                                      below each format folder's
//                                                                      subfolder ('/' between levels)
//                      (the choices' fields, see OutputChoices: the file's sizes with their
//                      names' suffixes, see SizeList::encode; a 0/1 for each format that may
//                      be chosen, in the table's order)
//                      K                                               this worker keeps Inkscape: it makes
//                                                                      the PNG and PDF only Inkscape can
//                                                                      make, which the others hand off
//                                                                      (one worker or several, told at any
//                                                                      time)
//   worker -> runner   T <path>                                        a temporary file is about to be made
//                      O <step> <0/1/m> <detail>                       one step's outcome (m: failed for memory)
//                      D                                               the file is done
//                      H                                               the file is handed off, nothing of it
//                                                                      made: only Inkscape can make its PNG
//                                                                      or PDF, and Inkscape is not running
//                                                                      here (a worker that keeps Inkscape
//                                                                      has just started it)
//                      S                                               this worker's Inkscape is up and
//                                                                      exports from now on (once, amid the
//                                                                      file's lines, not one of them)
//
// Hand-offs are in play only for a worker started with --inkscape-hand-off (workerloop.h).
//
// Where the platform lets the two share memory, the worker also notes each T and O line of the file
// under way in a journal there, and writes them to the pipe only with the file's D, in one write:
// a write to a pipe, and the wake-up of its reader, cost more than an icon's outputs. When the
// worker dies first, the runner takes from the journal the lines the pipe did not bring.
#pragma once

#include "choices.h"
#include "outcome.h"
#include "outputtree.h"

#include <filesystem>
#include <cstdint>
#include <optional>
#include <span>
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
    OutputChoices choices;  // its fields are the choices' own (OutputChoices::request_fields)
    std::filesystem::path svg;
    std::filesystem::path out_base;
    std::filesystem::path subfolder;  // none: the format folders themselves (the line has no such field)
};
std::string request_line(const FileRequest& request);
std::optional<FileRequest> parse_request(const std::vector<std::string>& fields);

std::string temp_line(const std::filesystem::path& path);
std::string outcome_line(const StepOutcome& outcome);
std::optional<StepOutcome> parse_outcome(const std::vector<std::string>& fields);
inline constexpr std::string_view done_line = "D\n";
inline constexpr std::string_view handed_off_line = "H\n";
inline constexpr std::string_view keeps_inkscape_line = "K\n";
inline constexpr std::string_view inkscape_ready_line = "S\n";

inline constexpr std::size_t journal_bytes = std::size_t{256} << 10;

// The worker's side of the journal. Lines are numbered from 0 within each file.
class JournalWriter {
public:
    explicit JournalWriter(std::span<std::uint8_t> memory);
    // Empties the journal for the worker's next file: 1 for its first, then counting.
    void begin_file(std::uint64_t file);
    // Notes a whole line, newline included; false, noting nothing, when it does not fit.
    bool append(std::uint32_t index, std::string_view line);

private:
    std::span<std::uint8_t> memory_;
};

struct JournalEntry {
    std::uint32_t index;
    std::string line;  // without its newline
};

// The lines the worker noted for its file number `file`, in order; none when the journal holds
// another file's. What a worker left there is not trusted: anything out of bounds ends the list.
std::vector<JournalEntry> read_journal(std::span<const std::uint8_t> memory, std::uint64_t file);

}  // namespace vopplet::protocol
