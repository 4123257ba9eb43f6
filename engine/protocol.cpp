// SPDX-License-Identifier: MIT
#include "protocol.h"

#include "fsutil.h"

namespace vopplet::protocol {

// Turns file requests, temporary-file notices and step outcomes into single text lines and back.
// Writers pass raw fields to join, which escapes each one and adds the tabs and the newline.
// Readers give a line without its newline to split, then hand the decoded fields to a parser,
// which checks the message letter and the field count before it uses the rest.
std::string encode(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (char c : field) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string decode(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash that ends the field stays as it is, which keeps the look-ahead below within
        // range.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        // Both characters are consumed together, so an escaped backslash followed by n gives a
        // backslash and n, not a newline.
        switch (field[++i]) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: out += field[i];
        }
    }
    return out;
}

std::vector<std::string> split(std::string_view line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // Cut at raw tabs first, decode after: a decoded tab must not split its field. An empty
        // line gives one empty field.
        fields.push_back(decode(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start)));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

std::string join(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += '\t';
        line += encode(fields[i]);
    }
    line += '\n';
    return line;
}

std::string request_line(const FileRequest& request)
{
    // One digit per key, in the order of the keys; parse_request reads them by position, so both
    // processes must agree on that order.
    std::string flags;
    for (std::string_view key : FormatFlags::keys)
        flags += request.flags[key] ? '1' : '0';
    return join({"F", std::to_string(request.scale), flags, path_utf8(request.svg), path_utf8(request.out_base)});
}

std::optional<FileRequest> parse_request(const std::vector<std::string>& fields)
{
    if (fields.size() != 5 || fields[0] != "F" || fields[2].size() != FormatFlags::keys.size())
        return std::nullopt;
    FileRequest request;
    try {
        request.scale = std::stoi(fields[1]);
    } catch (const std::exception&) {
        // Text without a leading number and a value beyond int both end here.
        return std::nullopt;
    }
    for (std::size_t i = 0; i < FormatFlags::keys.size(); ++i)
        request.flags.set(FormatFlags::keys[i], fields[2][i] == '1');
    request.svg = path_from_utf8(fields[3]);
    request.out_base = path_from_utf8(fields[4]);
    return request;
}

std::string temp_line(const std::filesystem::path& path)
{
    return join({"T", path_utf8(path)});
}

std::string outcome_line(const StepOutcome& outcome)
{
    return join({"O", std::string(step_spec(outcome.step).tag), outcome.ok ? "1" : "0", outcome.detail});
}

std::optional<StepOutcome> parse_outcome(const std::vector<std::string>& fields)
{
    if (fields.size() != 4 || fields[0] != "O")
        return std::nullopt;
    // An unknown tag matches no step and rejects the whole message.
    for (const StepSpec& spec : output_steps)
        if (spec.tag == fields[1])
            return StepOutcome{spec.step, fields[2] == "1", fields[3]};
    return std::nullopt;
}

}  // namespace vopplet::protocol
