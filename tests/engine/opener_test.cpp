// SPDX-License-Identifier: MIT
// The texts and platform rules behind "Open Output Folder": argument quoting, the sentences for a
// failed, signalled or missing command, the opener chosen for each platform, signal names and how
// a child's end is read on each platform. Running the opener from the window is tested in
// tests/frontend/tst_openfolder.cpp.
#include "commandtext.h"
#include "programs.h"
#include "running.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

using namespace vopplet;

namespace {

struct QuoteCase {
    const char* name;
    std::string text;
    std::string quoted;
};

class ReprQuoted : public testing::TestWithParam<QuoteCase> {};

TEST_P(ReprQuoted, QuotesLikePython)
{
    EXPECT_EQ(repr_quoted(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReprQuoted,
    testing::Values(
        QuoteCase{"plain", "/data/svgs/converted", "'/data/svgs/converted'"},
        QuoteCase{"empty", "", "''"},
        QuoteCase{"single_quote", "it's", "\"it's\""},
        QuoteCase{"double_quote", "say \"hi\"", "'say \"hi\"'"},
        QuoteCase{"both_quotes", "it's \"x\"", "'it\\'s \"x\"'"},
        QuoteCase{"backslash", "C:\\data\\converted", "'C:\\\\data\\\\converted'"},
        QuoteCase{"backslash_in_double_quotes", "a\\'b", "\"a\\\\'b\""},
        QuoteCase{"non_ascii", "gambar ünï 图形 😀", "'gambar ünï 图形 😀'"},
        QuoteCase{"controls", "a\nb\tc\rd\x01\x7f", "'a\\nb\\tc\\rd\\x01\\x7f'"},
        QuoteCase{"nul", std::string("a\0b", 3), "'a\\x00b'"},
        QuoteCase{"unprinted_unicode", "a\u00a0b\u200bc\u2028 \u3000", "'a\\xa0b\\u200bc\\u2028 \\u3000'"},
        QuoteCase{"private_and_unassigned", "\U000f0000\u0378\ue000\u00ad", "'\\U000f0000\\u0378\\ue000\\xad'"},
        QuoteCase{"invalid_utf8", "a\xff" "b\xc3", "'a\\udcffb\\udcc3'"}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

TEST(CommandSentence, NamesStatusAndArguments)
{
    EXPECT_EQ(exit_status_sentence({"open", "/data/svgs/converted"}, 1),
              "Command '['open', '/data/svgs/converted']' returned non-zero exit status 1.");
    EXPECT_EQ(exit_status_sentence({"xdg-open", "/it's/converted"}, 255),
              "Command '['xdg-open', \"/it's/converted\"]' returned non-zero exit status 255.");
    EXPECT_EQ(exit_status_sentence({"C:\\Vopplet\\vopplet-open.exe", "C:\\d\\converted"}, 3221225477LL),
              "Command '['C:\\\\Vopplet\\\\vopplet-open.exe', 'C:\\\\d\\\\converted']' returned non-zero exit "
              "status 3221225477.");
}

struct SignalCase {
    int number;
    std::string name;  // empty: none shared by every POSIX system
    std::string described;
};

class SignalSentence : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalSentence, NamesTheSignal)
{
    const SignalCase& c = GetParam();
    EXPECT_EQ(signal_name(c.number), c.name);
    EXPECT_EQ(signal_sentence({"xdg-open", "/p"}, c.number), "Command '['xdg-open', '/p']' died with signal " + c.described + ".");
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalSentence,
                         testing::Values(SignalCase{15, "SIGTERM", "SIGTERM (15)"},
                                         SignalCase{9, "SIGKILL", "SIGKILL (9)"},
                                         SignalCase{11, "SIGSEGV", "SIGSEGV (11)"},
                                         SignalCase{2, "SIGINT", "SIGINT (2)"},
                                         SignalCase{1, "SIGHUP", "SIGHUP (1)"},
                                         SignalCase{6, "SIGABRT", "SIGABRT (6)"},
                                         SignalCase{13, "SIGPIPE", "SIGPIPE (13)"},
                                         SignalCase{0, "", "0"}, SignalCase{64, "", "64"}));

#ifndef _WIN32
// Numbers that differ between Linux, macOS and the BSDs (SIGBUS is 7 on Linux, 10 on macOS, where 7
// is SIGEMT): named from this system's own constants.
INSTANTIATE_TEST_SUITE_P(HostNumbers, SignalSentence,
                         testing::Values(SignalCase{SIGBUS, "SIGBUS", "SIGBUS (" + std::to_string(SIGBUS) + ")"},
                                         SignalCase{SIGUSR1, "SIGUSR1", "SIGUSR1 (" + std::to_string(SIGUSR1) + ")"},
                                         SignalCase{SIGXFSZ, "SIGXFSZ", "SIGXFSZ (" + std::to_string(SIGXFSZ) + ")"},
                                         SignalCase{SIGXCPU, "SIGXCPU", "SIGXCPU (" + std::to_string(SIGXCPU) + ")"},
                                         SignalCase{SIGTRAP, "SIGTRAP", "SIGTRAP (" + std::to_string(SIGTRAP) + ")"},
                                         SignalCase{SIGCHLD, "SIGCHLD", "SIGCHLD (" + std::to_string(SIGCHLD) + ")"}));
#endif

TEST(MissingCommand, NamesTheCommand)
{
    EXPECT_EQ(missing_command_sentence("xdg-open"), "Command 'xdg-open' was not found.");
    EXPECT_EQ(missing_command_sentence("C:\\Program Files\\vopplet-open"),
              "Command 'C:\\\\Program Files\\\\vopplet-open' was not found.");
}

TEST(FolderOpener, OneCommandPerPlatform)
{
    struct Row {
        Platform platform;
        const char* command;
        bool beside_program;
    };
    for (const Row& row : {Row{Platform::Linux, "xdg-open", false}, Row{Platform::OtherUnix, "xdg-open", false},
                           Row{Platform::MacOS, "open", false}, Row{Platform::Windows, "vopplet-open", true}}) {
        const FolderOpener opener = folder_opener(row.platform);
        EXPECT_EQ(opener.command, row.command);
        EXPECT_EQ(opener.beside_program, row.beside_program) << row.command;
    }
}

TEST(ChildEnd, ReadPerPlatform)
{
    struct Row {
        Platform platform;
        bool crashed;
        int code;
        bool by_signal;
        long long number;
    };
    const Row rows[] = {
        {Platform::Linux, false, 0, false, 0},
        {Platform::Linux, false, 4, false, 4},
        {Platform::Linux, true, 15, true, 15},
        {Platform::MacOS, true, 9, true, 9},
        {Platform::OtherUnix, false, 255, false, 255},
        // An access violation: Windows has no signal; the status is the unsigned NTSTATUS.
        {Platform::Windows, true, static_cast<int>(0xC0000005u), false, 3221225477LL},
        {Platform::Windows, false, 1, false, 1},
    };
    for (const Row& row : rows) {
        const ChildEnd end = child_end(row.crashed, row.code, row.platform);
        EXPECT_EQ(end.by_signal, row.by_signal) << row.code;
        EXPECT_EQ(end.number, row.number) << row.code;
    }
}

// Windows' crash codes are read in hex everywhere (its documentation, its event log, a search):
// a large decimal number helps nobody look up what happened.
TEST(ChildEnd, TextPerPlatform)
{
    struct Row {
        Platform platform;
        ChildEnd end;
        std::string_view text;
    };
    const Row rows[] = {
        {Platform::Linux, {false, 3}, "exit status 3"},
        {Platform::Windows, {false, 3}, "exit status 3"},
        {Platform::Windows, {false, 0xC0000005LL}, "exit status 0xC0000005: access violation"},
        {Platform::Windows, {false, 0xC00000FDLL}, "exit status 0xC00000FD: stack overflow"},
        {Platform::Windows, {false, 0xE0434352LL}, "exit status 0xE0434352"},
        // Elsewhere a large status is only a number: POSIX statuses stop at 255 anyway.
        {Platform::Linux, {false, 3221225477LL}, "exit status 3221225477"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ended_text(row.end, row.platform), row.text) << row.end.number;
}

}  // namespace
