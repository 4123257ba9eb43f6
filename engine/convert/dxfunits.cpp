// SPDX-License-Identifier: MIT
#include "dxfunits.h"

#include "text.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace vopplet {

namespace {

// Rescales a DXF's coordinates to millimetres in one pass over its lines. The text is split into
// views that keep their own line ends, then read two lines at a time as code and value. The
// section under way decides which pairs change; the others are copied out as they were. A code or
// coordinate that does not parse gives up the whole conversion, so no half-scaled file comes out.
// The views point into the caller's text, which must stay alive meanwhile.
constexpr int millimetres_code = 4;  // $INSUNITS

// A DXF is pairs of lines: a group code, then its value.
struct Line {
    std::string_view text;  // without its line end
    std::string_view end;   // "\n", "\r\n" or "" at the end of the file
};

// Joining every text and end in order gives the input back exactly. A newline at the very end adds
// no empty line after it.
std::vector<Line> split_lines(std::string_view text)
{
    std::vector<Line> lines;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        std::string_view end = newline == std::string_view::npos ? std::string_view() : text.substr(newline, 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            // The line has already lost its '\r', so its size is where the end starts: "AB\r\n"
            // gives "AB" and the two characters from 2.
            end = newline == std::string_view::npos ? text.substr(line.size(), 1) : text.substr(line.size(), 2);
        }
        lines.push_back({line, end});
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    return lines;
}

std::optional<int> group_code(std::string_view text)
{
    text = trimmed_blanks(text);
    int code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    // Must be a number to its last character: "70x" is no code.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return code;
}

// Codes 10-18, 20-28 and 30-37 are the x, y and z of points, in drawing units.
bool is_coordinate(int code)
{
    return (code >= 10 && code <= 18) || (code >= 20 && code <= 28) || (code >= 30 && code <= 37);
}

std::optional<std::string> scaled(std::string_view value, double factor)
{
    value = trimmed_blanks(value);
    double number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // from_chars also accepts "inf" and "nan", which are no coordinates.
    if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(number))
        return std::nullopt;
    // Written the way Inkscape writes its numbers: the shortest text that reads back the same.
    char text[64];
    const auto [out, out_error] = std::to_chars(text, text + sizeof text, number * factor);
    if (out_error != std::errc())
        return std::nullopt;
    std::string written(text, out);
    // Keeps a whole result a real number in the text: 96 times 0.25 is written "24", then becomes
    // "24.0".
    if (written.find_first_of(".e") == std::string::npos)
        written += ".0";
    return written;
}

}  // namespace

bool is_whole_dxf(std::string_view dxf)
{
    const std::vector<Line> lines = split_lines(dxf);
    // A count, not an index: blank lines after the EOF record are left out of it.
    std::size_t last = lines.size();
    while (last > 0 && trimmed_blanks(lines[last - 1].text).empty())
        --last;
    return last >= 2 && group_code(lines[last - 2].text) == 0 && trimmed_blanks(lines[last - 1].text) == "EOF";
}

std::optional<std::string> dxf_in_millimetres(std::string_view dxf, double millimetres_per_unit)
{
    if (!is_whole_dxf(dxf))
        return std::nullopt;
    const std::vector<Line> lines = split_lines(dxf);
    std::string out;
    out.reserve(dxf.size() + dxf.size() / 8);
    std::string_view section;    // the section under way: HEADER, ENTITIES, ...
    bool in_units = false;       // the value after $INSUNITS is next
    bool units_written = false;
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        const Line& code_line = lines[i];
        const Line& value_line = lines[i + 1];
        const std::optional<int> code = group_code(code_line.text);
        if (!code)
            return std::nullopt;
        const std::string_view value = trimmed_blanks(value_line.text);
        std::string replaced;
        bool replace = false;
        // Code 2 names other things too; it names a section only straight after a 0/SECTION pair.
        if (*code == 2 && i >= 2 && group_code(lines[i - 2].text) == 0 && trimmed_blanks(lines[i - 1].text) == "SECTION")
            section = value;
        // Runs before this pair is itself copied out, so the variable lands inside the header,
        // ahead of ENDSEC.
        if (section == "HEADER" && *code == 0 && value == "ENDSEC" && !units_written) {
            // A header without the variable gets it, so that no program takes the numbers for inches.
            const std::string_view end = code_line.end;
            out.append("  9").append(end).append("$INSUNITS").append(end);
            out.append(" 70").append(end).append("     4").append(end);
            units_written = true;
        }
        if (section == "HEADER" && *code == 9) {
            // Any other variable's name clears the flag, so a 70 that belongs to that variable
            // keeps its value.
            in_units = value == "$INSUNITS";
        } else if (in_units && *code == 70) {
            replaced = "     " + std::to_string(millimetres_code);
            replace = true;
            in_units = false;
            // Keeps ENDSEC from adding the variable a second time.
            units_written = true;
        } else if (is_coordinate(*code) && (section == "ENTITIES" || section == "BLOCKS" || section == "HEADER")) {
            const std::optional<std::string> number = scaled(value, millimetres_per_unit);
            if (!number)
                return std::nullopt;
            replaced = *number;
            replace = true;
        }
        // Line ends and the code's own text are copied untouched; only a value's text is ever
        // replaced.
        out.append(code_line.text).append(code_line.end);
        out.append(replace ? std::string_view(replaced) : value_line.text).append(value_line.end);
        if (*code == 0 && value == "EOF") {
            for (std::size_t rest = i + 2; rest < lines.size(); ++rest)
                out.append(lines[rest].text).append(lines[rest].end);
            return out;
        }
    }
    // is_whole_dxf pairs lines from the end, this loop from the start: with an odd line too many,
    // EOF is never met as a value.
    return std::nullopt;
}

}  // namespace vopplet
