// SPDX-License-Identifier: MIT
// What one attempted output came to, and the log lines a run is made of.
#pragma once

#include "outputtree.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

struct StepOutcome {
    Step step = Step::Svg;
    bool ok = false;
    // Success: the output relative to the output root ("PNG Format/logo.png"), followed by a note in
    // parentheses when the output lacks something (" (text on a path not drawn: install Inkscape)");
    // failure: the reason.
    std::string detail;
    // A failure for want of memory, or one that a lack of it explains (a worker or Inkscape that
    // crashed under its memory limit): a runner that gave this worker less than it could tries
    // the file again with more.
    bool for_memory = false;
    // A success that made nothing: the output was already there, made from this very input with
    // the same settings (see uptodate.h).
    bool up_to_date = false;
    // Not made because the run was stopped before it: no fault of the drawing's (see OrderedLog).
    bool stopped = false;
    // Which of the sizes of the choices that planned it the output is made at (PlannedOutput).
    std::size_t size = 0;
};

// Where a run's or a file's log lines go, and its outcomes as they come.
using LineSink = std::function<void(const std::string&)>;
using OutcomeSink = std::function<void(const StepOutcome&)>;

StepOutcome succeeded(Step step, std::string relative_path);
StepOutcome failed(Step step, std::string reason);
// succeeded(), marked as up_to_date.
StepOutcome already_up_to_date(Step step, std::string relative_path);
// failed(), marked as for_memory.
StepOutcome failed_for_memory(Step step, std::string reason);

// The reason of an output that did not get the memory it needed.
inline constexpr std::string_view out_of_memory_reason = "out of memory";

// The outcome with the temporary files its step could not remove: a file left behind breaks the
// promise of no partial file, so the step fails saying so, even one whose output was written. Each
// of left is a reason naming the file; none leaves the outcome as it is.
StepOutcome with_left_behind(StepOutcome outcome, const std::vector<std::string>& left);

// "✓ PNG  -> PNG Format/logo.png" or "✗ PNG  : reason"; tags are padded to four characters. An
// output left as it was: "= PNG  -> PNG Format/logo.png (up to date)".
std::string status_line(const StepOutcome& outcome);

// Whether a success carries a note in parentheses after its output's name: every output's name ends
// in its extension (the copy's in the drawing's own ".svg"), so only a note ends in ')'.
bool has_note(const StepOutcome& outcome);

// The one line for a file whose outputs a stop left unmade, however many there were.
inline constexpr std::string_view stopped_file_line = "- stopped before this file was finished";

// "[3/12] logo.svg", or "[3/12] social/logo.svg" for a drawing of the subfolder "social"
// (the platform's separator between them).
std::string progress_line(std::size_t number, std::size_t total, const std::filesystem::path& svg_path,
                          const std::filesystem::path& subfolder = {});

// "✗ folder not read, so its drawings are left out: [Errno 13] Permission denied: '/art/private'":
// how the front ends tell of a subfolder a run over a tree could not list (RunPlan::unread).
std::string unread_folder_line(const std::string& reason);

inline constexpr std::string_view end_marker = "=== Selesai ===";
inline constexpr std::string_view stopped_marker = "=== Dihentikan ===";

// Text from a file name or a message, made fit for one log line: line breaks and other control
// characters become \n, \t, \x1b and the like, bytes that are not UTF-8 become \xff, so a name can
// neither split its line nor fake another.
std::string escape_for_log(std::string_view text);

}  // namespace vopplet
