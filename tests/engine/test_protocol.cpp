// SPDX-License-Identifier: MIT
// The runner-worker protocol's text layer: any byte of a file name or a reason crosses the pipe and
// comes back as it was, and nothing in a field can end a field or a line early. The conversation
// itself (journals, dying workers) is in test_runner.cpp.
#include "protocol.h"

#include "fsutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace protocol = vopplet::protocol;
using Strings = std::vector<std::string>;

// What must never appear in an encoded field: it would split the field or the line.
void expect_plain(const std::string& encoded)
{
    EXPECT_EQ(encoded.find_first_of(std::string("\t\n\r", 3)), std::string::npos) << encoded;
}

TEST(ProtocolFields, EveryByteValueRoundTripsAloneAndAmongOthers)
{
    std::string all;
    for (int value = 0; value < 256; ++value) {
        const std::string alone(1, static_cast<char>(value));
        const std::string encoded = protocol::encode(alone);
        expect_plain(encoded);
        EXPECT_EQ(protocol::decode(encoded), alone) << "byte " << value;
        const std::string among = "a" + alone + "b" + alone;
        EXPECT_EQ(protocol::decode(protocol::encode(among)), among) << "byte " << value;
        all += alone;
    }
    expect_plain(protocol::encode(all));
    EXPECT_EQ(protocol::decode(protocol::encode(all)), all);
}

TEST(ProtocolFields, EscapesAtTheirEdgesRoundTrip)
{
    const Strings cases = {
        "",          "\\",       "\\\\",        "ends in a backslash\\", "\\t is not a tab", "\\n",
        "\t",        "\t\t",     "\r\n",        "\n\\",                  "a\\\tb",           "\\\\\\",
        "trailing\t", "\tleading", std::string(1, '\0') + "nul",
    };
    for (const std::string& field : cases) {
        const std::string encoded = protocol::encode(field);
        expect_plain(encoded);
        EXPECT_EQ(protocol::decode(encoded), field) << encoded;
    }
}

TEST(ProtocolLines, JoinedFieldsSplitBackIntoTheSameFields)
{
    const std::vector<Strings> lines = {
        {"T", "/art/converted/PNG Format/.part-abc12345.png"},
        {"O", "2", "0", "[Errno 28] No space left on device:\t'/x'\nsecond line\\"},
        {"X", "", "", ""},
        {"F", "1", "1010", "a\tb\\\r.svg", "/out/"},
    };
    for (const Strings& fields : lines) {
        const std::string line = protocol::join(fields);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        const std::string body = line.substr(0, line.size() - 1);
        EXPECT_EQ(body.find_first_of("\n\r"), std::string::npos) << body;
        EXPECT_EQ(protocol::split(body), fields) << body;
    }
}

TEST(ProtocolLines, RequestsAndOutcomesComeBackWhole)
{
    std::string error;
    // A scale as --scale gives it, a run's several sizes, and some of them as a file whose other
    // names an earlier file has is sent.
    const std::vector<vopplet::SizeList> size_lists = {
        7, *vopplet::SizeList::parse("16, w200,h48,1.5x,1x,150dpi", error),
        vopplet::SizeList::named({{vopplet::Size::scale(2), "@2x"}, {vopplet::Size::dpi(72.5), "-72.5dpi"}}),
        vopplet::SizeList::named({})};
    for (const vopplet::SizeList& sizes : size_lists) {
        const protocol::FileRequest request{{vopplet::FormatFlags{vopplet::Step::Png, vopplet::Step::Eps}, sizes},
                                            vopplet::path_from_utf8("/art/we\tird\n\\name\r.svg"),
                                            vopplet::path_from_utf8("/art/converted"), {}};
        std::string line = protocol::request_line(request);
        line.pop_back();
        const std::optional<protocol::FileRequest> back = protocol::parse_request(protocol::split(line));
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->choices, request.choices) << line;
        EXPECT_EQ(back->svg, request.svg);
        EXPECT_EQ(back->out_base, request.out_base);
    }
    // A size the worker cannot read, or a suffix that could lead out of a format folder, is no
    // request at all.
    for (const std::string sizes : {"7", "2x=@2x,", "0x=", "2x=/../x", "2x=..", "2x=@2X", "w=-w"})
        EXPECT_FALSE(protocol::parse_request({"F", sizes, "1010", "/art/a.svg", "/art/converted"})) << sizes;

    for (const vopplet::StepOutcome& outcome :
         {vopplet::failed(vopplet::Step::Eps, "gagal\t(cek\nInkscape?)\\"), vopplet::succeeded(vopplet::Step::Ai, "AI Format\\x.ai")}) {
        std::string text = protocol::outcome_line(outcome);
        text.pop_back();
        const std::optional<vopplet::StepOutcome> parsed = protocol::parse_outcome(protocol::split(text));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->step, outcome.step);
        EXPECT_EQ(parsed->ok, outcome.ok);
        EXPECT_EQ(parsed->detail, outcome.detail);
    }
}

}  // namespace
