// SPDX-License-Identifier: MIT
#include "outcome.h"

#include "fsutil.h"

#include <glib.h>

#include <cstdio>

namespace vopplet {

// Builds the result of one export step and turns results into log lines. The small constructors
// fill a StepOutcome whose detail holds the output's relative path on success and the reason on
// failure. with_left_behind may then turn a success into a failure before status_line renders it.
// Details, file names and reasons pass through escape_for_log on their way into a line, so a name
// holding a newline cannot split it.
StepOutcome succeeded(Step step, std::string relative_path)
{
    return {step, true, std::move(relative_path)};
}

StepOutcome failed(Step step, std::string reason)
{
    return {step, false, std::move(reason)};
}

StepOutcome already_up_to_date(Step step, std::string relative_path)
{
    StepOutcome outcome = succeeded(step, std::move(relative_path));
    outcome.up_to_date = true;
    return outcome;
}

StepOutcome failed_for_memory(Step step, std::string reason)
{
    return {step, false, std::move(reason), true};
}

StepOutcome with_left_behind(StepOutcome outcome, const std::vector<std::string>& left)
{
    if (left.empty())
        return outcome;
    // The success path in detail is dropped here, since a failed outcome carries a reason instead.
    std::string reason = outcome.ok ? "written, but" : outcome.detail + ";";
    for (const std::string& one : left)
        reason += " a temporary file is left behind: " + one + ";";
    // Each round ends in ";", so the last one is cut: "written, but a temporary file is left
    // behind: X".
    reason.pop_back();
    return failed(outcome.step, std::move(reason));
}

bool has_note(const StepOutcome& outcome)
{
    // The empty check must come before back(), which is undefined on an empty string.
    return outcome.ok && !outcome.up_to_date && !outcome.detail.empty() && outcome.detail.back() == ')';
}

std::string status_line(const StepOutcome& outcome)
{
    std::string tag(step_spec(outcome.step).tag);
    // Pads short tags so the arrows line up; without the test, resize would cut a tag longer than
    // four.
    if (tag.size() < 4)
        tag.resize(4, ' ');
    if (outcome.up_to_date)
        return "= " + tag + " -> " + escape_for_log(outcome.detail) + " (up to date)";
    return (outcome.ok ? "\u2713 " : "\u2717 ") + tag + (outcome.ok ? " -> " : " : ") + escape_for_log(outcome.detail);
}

std::string progress_line(std::size_t number, std::size_t total, const std::filesystem::path& svg_path,
                          const std::filesystem::path& subfolder)
{
    return "[" + std::to_string(number) + "/" + std::to_string(total) + "] " +
           escape_for_log(shown_relative(subfolder, svg_path.filename()));
}

std::string unread_folder_line(const std::string& reason)
{
    return "\u2717 folder not read, so its drawings are left out: " + escape_for_log(reason);
}

std::string escape_for_log(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* const end = p + text.size();
    char escaped[12];
    while (p < end) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x80) {
            if (byte == '\n')
                out += "\\n";
            else if (byte == '\r')
                out += "\\r";
            else if (byte == '\t')
                out += "\\t";
            else if (byte < 0x20 || byte == 0x7f)
                out.append(escaped, std::snprintf(escaped, sizeof escaped, "\\x%02x", byte));
            else
                out += static_cast<char>(byte);
            ++p;
            continue;
        }
        // The remaining length keeps the decoder inside text; -1 means invalid bytes, -2 a
        // sequence cut off at the end.
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out.append(escaped, std::snprintf(escaped, sizeof escaped, "\\x%02x", byte));
            // Steps over one byte only, so a valid character right after a stray byte is still
            // decoded.
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        // C1 controls and the Unicode line and paragraph separators break lines in text views too,
        // and so do the two marks Qt's text documents keep for frames. The bidirectional embeddings,
        // overrides and isolates would let a name reorder the rest of its line.
        if (c < 0xa0 || c == 0x2028 || c == 0x2029 || c == 0xfdd0 || c == 0xfdd1 || (c >= 0x202a && c <= 0x202e) ||
            (c >= 0x2066 && c <= 0x2069))
            out.append(escaped, std::snprintf(escaped, sizeof escaped, "\\u%04x", c));
        else
            out.append(p, next);
        p = next;
    }
    return out;
}

}  // namespace vopplet
