// SPDX-License-Identifier: MIT
// The platform layer's own lower-casing (it must build without GLib for the Windows check) against
// GLib's, which the Windows rule used before: for every letter that GLib maps to a single code
// point, both agree. Where they differ, the platform layer follows Unicode's simple mapping, as
// Windows compares names: one code point for one (GLib gives U+0130 a combining dot), Σ by itself
// and not by its place in a word (GLib writes ς at a word's end), and the Roman numerals and circled
// letters, which GLib does not count as letters, lower-cased too.
#include "text.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

std::string utf8(gunichar c)
{
    char buffer[8];
    return std::string(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
}

TEST(LowerCase, AgreesWithGlibOnEveryLetterGlibMapsOneForOne)
{
    std::size_t compared = 0, changed = 0;
    for (gunichar c = 1; c <= 0x10ffff; ++c) {
        if (c >= 0xd800 && c <= 0xdfff)
            continue;
        if (!g_unichar_isalpha(c))
            continue;
        const std::string text = utf8(c);
        // Followed by a letter, so that no letter stands at the end of a word for GLib.
        const std::string word = text + "a";
        std::unique_ptr<gchar, decltype(&g_free)> glib(g_utf8_strdown(word.data(), static_cast<gssize>(word.size())),
                                                       &g_free);
        if (g_utf8_strlen(glib.get(), -1) != 2)
            continue;
        const std::string glib_lower(glib.get(), std::strlen(glib.get()) - 1);
        ++compared;
        const std::string ours = vopplet::lower_case(text);
        changed += ours != text;
        EXPECT_EQ(ours, glib_lower) << "U+" << std::hex << c;
    }
    EXPECT_GT(compared, 100000u);
    EXPECT_GT(changed, 1300u) << "every cased script has its lower-case forms";
}

TEST(LowerCase, WhereItDiffersFromGlibItIsOneForOneAndOutOfContext)
{
    EXPECT_EQ(vopplet::lower_case("\u0130.svg"), "i.svg");
    EXPECT_EQ(vopplet::lower_case("\u039f\u0394\u039f\u03a3.svg"), "\u03bf\u03b4\u03bf\u03c3.svg");
    EXPECT_EQ(vopplet::lower_case("\u2163\u24b6.svg"), "\u2173\u24d0.svg");
}

}  // namespace
