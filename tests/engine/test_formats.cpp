// SPDX-License-Identifier: MIT
// The table of output formats and the rules derived from it: the --formats list, which runs need
// Inkscape and start it ahead, and that no two rows would write to one place. What each format's
// producer makes is left to the export, Inkscape and runner tests.
#include "formats.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace {

using vopplet::FormatFlags;
using vopplet::Step;

struct FormatsCase {
    const char* list;
    std::optional<FormatFlags> flags;
};

TEST(FormatsList, NamesTheTablesKeysAndNothingElse)
{
    const FormatsCase cases[] = {
        {"", FormatFlags()},
        {"png", FormatFlags{Step::Png}},
        {"ai,png", FormatFlags{Step::Png, Step::Ai}},
        {"png,pdf,eps,ai", FormatFlags{Step::Png, Step::Pdf, Step::Eps, Step::Ai}},
        {"png,png", FormatFlags{Step::Png}},
        {"png,", FormatFlags{Step::Png}},  // a comma at the end starts no key
        {",png", std::nullopt},
        {"png,,pdf", std::nullopt},
        {"PNG", std::nullopt},
        {"svg", std::nullopt},  // the copy is always made, not chosen
        {"png pdf", std::nullopt},
        {"gif", std::nullopt},
        {"zip,dxf,webp,jpg", FormatFlags{Step::Jpg, Step::Webp, Step::Dxf, Step::Zip}},
    };
    for (const FormatsCase& c : cases)
        EXPECT_EQ(vopplet::parse_formats(c.list), c.flags) << '"' << c.list << '"';
    EXPECT_EQ(vopplet::parse_formats(vopplet::format_keys(",")), FormatFlags::all());
}

struct InkscapeCase {
    const char* label;
    FormatFlags flags;
    bool may_need;  // the run looks Inkscape up
    bool warm_up;   // its workers start it before the first file
    bool ai_by_inkscape;  // an AI file, were it made: Inkscape's PDF unless the run makes one
};

TEST(InkscapeRule, FollowsWhoMakesEachChosenFormat)
{
    const InkscapeCase cases[] = {
        {"copies only", FormatFlags(), false, false, true},
        {"PNG: Inkscape only for what the renderer cannot draw", FormatFlags{Step::Png}, true, false, true},
        {"PNG and PDF", FormatFlags{Step::Png, Step::Pdf}, true, false, false},
        {"EPS", FormatFlags{Step::Eps}, true, true, true},
        {"AI without the PDF", FormatFlags{Step::Ai}, true, true, true},
        {"AI from the run's PDF", FormatFlags{Step::Pdf, Step::Ai}, true, false, false},
        {"all four", FormatFlags::all(), true, true, false},
    };
    for (const InkscapeCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(vopplet::may_need_inkscape(c.flags), c.may_need);
        EXPECT_EQ(vopplet::warms_up_inkscape(c.flags), c.warm_up);
        EXPECT_EQ(vopplet::made_by_inkscape(Step::Ai, c.flags), c.ai_by_inkscape);
        EXPECT_TRUE(vopplet::made_by_inkscape(Step::Eps, c.flags));
        for (Step step : {Step::Svg, Step::Png, Step::Pdf})
            EXPECT_FALSE(vopplet::made_by_inkscape(step, c.flags));
    }
}

TEST(FormatTable, GivesEachFormatAPlaceOfItsOwn)
{
    std::set<std::string_view> keys, tags, folders, extensions;
    for (const vopplet::StepSpec& spec : vopplet::output_steps) {
        SCOPED_TRACE(std::string(spec.tag));
        EXPECT_TRUE(tags.insert(spec.tag).second);
        EXPECT_TRUE(folders.insert(spec.folder).second);
        EXPECT_TRUE(spec.produce);
        if (spec.key.empty())
            continue;
        EXPECT_TRUE(keys.insert(spec.key).second);
        EXPECT_TRUE(extensions.insert(spec.extension).second);
        EXPECT_EQ(spec.extension.substr(0, 1), ".");
        // What Inkscape might make of a chosen format must be checked whole before it is kept.
        EXPECT_TRUE(spec.is_whole || spec.maker == vopplet::Maker::Copy || spec.maker == vopplet::Maker::Pixels ||
                    spec.maker == vopplet::Maker::Bundle);
        EXPECT_EQ(vopplet::spec_for_type(vopplet::inkscape_type(spec.step)), &spec);
    }
    // The copy comes first and once; every other output once a size, in the table's order.
    EXPECT_EQ(vopplet::sized_steps(vopplet::planned_steps(FormatFlags{Step::Ai, Step::Png}), 2),
              (std::vector<Step>{Step::Svg, Step::Png, Step::Png, Step::Ai, Step::Ai}));
}

}  // namespace
