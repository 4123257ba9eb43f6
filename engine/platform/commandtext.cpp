// SPDX-License-Identifier: MIT
#include "commandtext.h"

#include "running.h"

#include <glib.h>

#include <cstdio>

namespace vopplet {

// Builds the messages that report a failed command, quoting arguments in the style of Python's
// repr(). Arguments and command names go through repr_quoted, which decodes UTF-8 one character at
// a time and uses prints to decide what may appear as it is and hex_escape for the rest.
// argument_list_text joins the quoted arguments, the exit status and signal sentences wrap that
// list, and a missing command is quoted alone.
static bool prints(gunichar c)
{
    // The plain space belongs to the space separators refused below, so without this early answer
    // it would show as \x20.
    if (c == ' ')
        return true;
    switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SPACE_SEPARATOR:
        return false;
    default:
        return true;
    }
}

static std::string hex_escape(gunichar c)
{
    char buffer[16];
    if (c <= 0xff)
        std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
    else if (c <= 0xffff)
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
    else
        std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(c));
    return buffer;
}

std::string repr_quoted(std::string_view utf8)
{
    const bool has_single = utf8.find('\'') != std::string_view::npos;
    const bool has_double = utf8.find('"') != std::string_view::npos;
    // Text with both kinds of quote falls back to single quotes, and the loop then escapes the
    // single ones only.
    const char quote = has_single && !has_double ? '"' : '\'';

    std::string out(1, quote);
    for (std::size_t at = 0; at < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[at]);
        // GLib refuses a NUL byte as a character, so ASCII is taken as it is.
        gunichar c = byte;
        std::size_t length = 1;
        if (byte >= 0x80) {
            c = g_utf8_get_char_validated(utf8.data() + at, static_cast<gssize>(utf8.size() - at));
            if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
                out += hex_escape(0xdc00 + byte);
                ++at;
                continue;
            }
            // Length in bytes, 2 for é, so that the whole sequence is copied and stepped over.
            length = static_cast<std::size_t>(g_utf8_next_char(utf8.data() + at) - (utf8.data() + at));
        }
        if (c == static_cast<gunichar>(quote) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (prints(c)) {
            out.append(utf8.substr(at, length));
        } else {
            out += hex_escape(c);
        }
        at += length;
    }
    out += quote;
    return out;
}

std::string argument_list_text(const std::vector<std::string>& args)
{
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += repr_quoted(args[i]);
    }
    return out + "]";
}

static std::string command_part(const std::vector<std::string>& args)
{
    return "Command '" + argument_list_text(args) + "'";
}

std::string exit_status_sentence(const std::vector<std::string>& args, long long status)
{
    return command_part(args) + " returned non-zero exit status " + std::to_string(status) + ".";
}

std::string signal_sentence(const std::vector<std::string>& args, int signal)
{
    const std::string name = signal_name(signal);
    const std::string number = std::to_string(signal);
    return command_part(args) + " died with signal " + (name.empty() ? number : name + " (" + number + ")") + ".";
}

std::string missing_command_sentence(std::string_view command)
{
    return "Command " + repr_quoted(command) + " was not found.";
}

}  // namespace vopplet
