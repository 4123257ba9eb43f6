// SPDX-License-Identifier: MIT
// How a command that went wrong is named to the user. Arguments are quoted as Python's repr()
// quotes a string, so the sentences read like the familiar subprocess errors and a quote,
// backslash or line break inside an argument can neither end the quoting nor hide.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

// 'text' in single quotes, or "text" when it holds a single quote and no double quote; the quote
// in use and backslashes are escaped, and so is every character that does not print (\n, \x01,
// \u200b). Bytes that are not UTF-8 show as \udcXX, the way Python decodes them from a path.
std::string repr_quoted(std::string_view utf8);

// "['open', '/data/svgs/converted']"
std::string argument_list_text(const std::vector<std::string>& args);

// "Command '['open', '/x']' returned non-zero exit status 1."
std::string exit_status_sentence(const std::vector<std::string>& args, long long status);

// "Command '['open', '/x']' died with signal SIGTERM (15)."; a signal without a known name is
// given by its number alone.
std::string signal_sentence(const std::vector<std::string>& args, int signal);

// "Command 'open' was not found."
std::string missing_command_sentence(std::string_view command);

}  // namespace vopplet
