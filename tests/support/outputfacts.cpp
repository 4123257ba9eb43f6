// SPDX-License-Identifier: MIT
#include "outputfacts.h"

#include "testsupport.h"

#include <sstream>
#include <stdexcept>

namespace testsupport {

// Runs an external Python script over an output file and turns what it prints into values a test
// can look up. output_facts builds the shell command, captures its text and splits it into keys
// and values; operator[] and number then read single entries, and a missing key throws instead of
// passing as empty. output_readers_missing answers from the configured interpreter path alone,
// without starting it.
std::string output_readers_missing()
{
    if (std::string(VOPPLET_READER_PYTHON).empty())
        return "no Python 3 with Pillow and ezdxf (python3-pil, python3-ezdxf)";
    return {};
}

const std::string& OutputFacts::operator[](const std::string& key) const
{
    const auto found = values.find(key);
    if (found == values.end())
        throw std::runtime_error("the reader found no " + key);
    return found->second;
}

double OutputFacts::number(const std::string& key) const
{
    return std::stod((*this)[key]);
}

OutputFacts output_facts(const std::filesystem::path& file, const std::filesystem::path& reference,
                         const std::string& background)
{
    std::string command = shell_quote(VOPPLET_READER_PYTHON) + " " + shell_quote(VOPPLET_OUTPUT_FACTS) + " " +
                          shell_quote(file);
    if (!reference.empty())
        command += " " + shell_quote(reference);
    if (!background.empty())
        command += " " + shell_quote(background);
    // Error output is merged in so that the exception below carries the script's own message.
    const CommandResult result = run_command(command + " 2>&1");
    if (result.status != 0)
        throw std::runtime_error("the reader failed on " + file.string() + ": " + result.output);
    OutputFacts facts;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        // Only the first space splits, so a value may hold more: "title My Logo" gives key "title"
        // and value "My Logo".
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string key = line.substr(0, space);
        if (key == "member")
            facts.members.push_back(line.substr(space + 1));
        else
            facts.values[key] = line.substr(space + 1);
    }
    return facts;
}

bool unzip_tests_whole(const std::filesystem::path& zip)
{
    // Any non-zero exit counts as not whole, including unzip's warnings and a shell that finds no
    // unzip.
    return run_command("unzip -tq " + shell_quote(zip) + " >/dev/null 2>&1").status == 0;
}

}  // namespace testsupport
