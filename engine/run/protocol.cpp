// SPDX-License-Identifier: MIT
#include "protocol.h"

#include "fsutil.h"

#include <atomic>
#include <cstring>

namespace vopplet::protocol {

// Carries requests and results as lines of text, and keeps a journal of such lines in a block of
// memory. A message is a list of fields, the first a tag (F, T or O); join escapes the fields and
// ends the line, split undoes that for a line without its newline, and the parse functions check
// the fields. The journal is written by begin_file and then append, and read_journal gives back
// the lines noted for one file number.
std::string encode(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (char c : field) {
        switch (c) {
        // The backslash must be escaped too, or a path with "\temp" in it would come back with a
        // tab in place of "\t".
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
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        switch (field[++i]) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        // Covers the doubled backslash, and drops the backslash of an unknown escape: "\x" gives
        // "x".
        default: out += field[i];
        }
    }
    return out;
}

// Cuts at real tabs first and decodes afterwards, so a tab inside a field, escaped by encode,
// never splits it. An empty line gives one empty field, and a tab at the end gives an empty last
// one.
std::vector<std::string> split(std::string_view line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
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
    std::vector<std::string> fields{"F"};
    for (std::string& field : request.choices.request_fields())
        fields.push_back(std::move(field));
    fields.push_back(path_utf8(request.svg));
    fields.push_back(path_utf8(request.out_base));
    // Left out rather than sent empty: parse_request tells the two forms apart by the number of
    // fields.
    if (!request.subfolder.empty())
        fields.push_back(generic_subfolder(request.subfolder));
    return join(fields);
}

std::optional<FileRequest> parse_request(const std::vector<std::string>& fields)
{
    // After the choices, the svg and the output root; the subfolder only when there is one.
    constexpr std::size_t paths = 1 + OutputChoices::request_field_count;
    // The count is tested first, which keeps every index below in range. paths is also the index
    // of the svg: with 5 choice fields it would be 6, and a request would have 8 or 9 fields.
    if ((fields.size() != paths + 2 && fields.size() != paths + 3) || fields[0] != "F")
        return std::nullopt;
    std::optional<OutputChoices> choices =
        OutputChoices::from_request_fields(std::span(fields).subspan(1, OutputChoices::request_field_count));
    if (!choices)
        return std::nullopt;
    FileRequest request{std::move(*choices), path_from_utf8(fields[paths]), path_from_utf8(fields[paths + 1]), {}};
    if (fields.size() == paths + 3)
        request.subfolder = path_from_utf8(fields[paths + 2]);
    return request;
}

std::string temp_line(const std::filesystem::path& path)
{
    return join({"T", path_utf8(path)});
}

std::string outcome_line(const StepOutcome& outcome)
{
    // Success goes before for_memory, which matters only for a failure. Size and the stopped mark
    // are not sent; OrderedLog sets them from the outcome's place and its reason.
    return join({"O", std::string(step_spec(outcome.step).tag), outcome.ok ? "1" : outcome.for_memory ? "m" : "0", outcome.detail});
}

std::optional<StepOutcome> parse_outcome(const std::vector<std::string>& fields)
{
    if (fields.size() != 4 || fields[0] != "O")
        return std::nullopt;
    // An unknown tag refuses the whole line, while a state other than "1" or "m" reads as a plain
    // failure.
    for (const StepSpec& spec : output_steps)
        if (spec.tag == fields[1])
            return StepOutcome{spec.step, fields[2] == "1", fields[3], fields[2] == "m"};
    return std::nullopt;
}

// The journal's layout: a header (file number, entry count, bytes used by entries) and then the
// entries, each an index, a length and the line. The count is stored last, so a worker that dies
// in the middle of a note leaves the journal as it was before it.
namespace {

// The writer works on this struct in place, so the memory must be aligned for it and hold at least
// its 16 bytes.
struct JournalHeader {
    std::uint64_t file;
    std::uint32_t count;
    std::uint32_t used;
};
constexpr std::size_t entry_head = 8;

// Entries follow each other without padding, so a number may lie at an unaligned address; memcpy
// reads it all the same.
std::uint32_t load_u32(const std::uint8_t* at)
{
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

JournalWriter::JournalWriter(std::span<std::uint8_t> memory) : memory_(memory) {}

// The count goes to zero before the new number is stored. The other way round, a worker dying in
// between would leave the previous file's entries under the new number.
void JournalWriter::begin_file(std::uint64_t file)
{
    auto* header = reinterpret_cast<JournalHeader*>(memory_.data());
    std::atomic_ref<std::uint32_t>(header->count).store(0, std::memory_order_release);
    header->used = 0;
    std::atomic_ref<std::uint64_t>(header->file).store(file, std::memory_order_release);
}

bool JournalWriter::append(std::uint32_t index, std::string_view line)
{
    auto* header = reinterpret_cast<JournalHeader*>(memory_.data());
    // With 100 bytes of memory and 56 used, 28 are left after the header: a line of 20 bytes just
    // fits with its 8 byte head, and one of 21 is refused with the journal unchanged.
    const std::size_t room = memory_.size() - sizeof(JournalHeader) - header->used;
    if (line.size() + entry_head > room)
        return false;
    std::uint8_t* at = memory_.data() + sizeof(JournalHeader) + header->used;
    const auto length = static_cast<std::uint32_t>(line.size());
    std::memcpy(at, &index, 4);
    std::memcpy(at + 4, &length, 4);
    std::memcpy(at + entry_head, line.data(), line.size());
    header->used += static_cast<std::uint32_t>(entry_head + line.size());
    std::atomic_ref<std::uint32_t>(header->count).fetch_add(1, std::memory_order_release);
    return true;
}

std::vector<JournalEntry> read_journal(std::span<const std::uint8_t> memory, std::uint64_t file)
{
    std::vector<JournalEntry> entries;
    if (memory.size() < sizeof(JournalHeader))
        return entries;
    JournalHeader header;
    std::memcpy(&header, memory.data(), sizeof header);
    // A journal begun for another file says nothing about this one, so the result is empty.
    if (header.file != file)
        return entries;
    std::size_t at = sizeof(JournalHeader);
    for (std::uint32_t i = 0; i < header.count; ++i) {
        // at never passes the end of the memory, so this subtraction can't wrap. A broken entry
        // ends the reading, and the entries before it are kept.
        if (memory.size() - at < entry_head)
            break;
        const std::uint32_t index = load_u32(memory.data() + at), length = load_u32(memory.data() + at + 4);
        at += entry_head;
        // Refusing a length of zero also keeps line.back() below valid.
        if (length == 0 || memory.size() - at < length)
            break;
        std::string line(reinterpret_cast<const char*>(memory.data() + at), length);
        at += length;
        if (line.back() != '\n')
            break;
        line.pop_back();
        entries.push_back({index, std::move(line)});
    }
    return entries;
}

}  // namespace vopplet::protocol
