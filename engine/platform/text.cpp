// SPDX-License-Identifier: MIT
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

// Runs of code points whose simple lower-case form (Unicode 14.0's UnicodeData.txt) lies one fixed
// offset away: every code point from first to last, or every second one. Sorted, not overlapping.
struct CaseRun {
    // Both ends are inclusive, and first is itself an upper-case code point, since the stride is
    // counted from it.
    char32_t first;
    char32_t last;
    // Added to the upper-case code point, and negative where the lower-case form lies earlier:
    // 0x0178 (376) with -121 gives 255, which is 0x00FF.
    int offset;
    // 1 takes each code point of the run. 2 takes first, first + 2 and so on, for blocks where
    // upper and lower case alternate, and the ones between are left as they are.
    int stride;
};
// A code point outside these runs has no lower-case form here and stays itself. Keep new entries
// in order of first, because the lookup is a binary search.
constexpr CaseRun lower_case_runs[] = {
{0x0041, 0x005A, 32, 1}, {0x00C0, 0x00D6, 32, 1}, {0x00D8, 0x00DE, 32, 1}, {0x0100, 0x012E, 1, 2},
    {0x0130, 0x0130, -199, 1}, {0x0132, 0x0136, 1, 2}, {0x0139, 0x0147, 1, 2}, {0x014A, 0x0176, 1, 2},
    {0x0178, 0x0178, -121, 1}, {0x0179, 0x017D, 1, 2}, {0x0181, 0x0181, 210, 1}, {0x0182, 0x0184, 1, 2},
    {0x0186, 0x0186, 206, 1}, {0x0187, 0x0187, 1, 1}, {0x0189, 0x018A, 205, 1}, {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 79, 1}, {0x018F, 0x018F, 202, 1}, {0x0190, 0x0190, 203, 1}, {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 205, 1}, {0x0194, 0x0194, 207, 1}, {0x0196, 0x0196, 211, 1}, {0x0197, 0x0197, 209, 1},
    {0x0198, 0x0198, 1, 1}, {0x019C, 0x019C, 211, 1}, {0x019D, 0x019D, 213, 1}, {0x019F, 0x019F, 214, 1},
    {0x01A0, 0x01A4, 1, 2}, {0x01A6, 0x01A6, 218, 1}, {0x01A7, 0x01A7, 1, 1}, {0x01A9, 0x01A9, 218, 1},
    {0x01AC, 0x01AC, 1, 1}, {0x01AE, 0x01AE, 218, 1}, {0x01AF, 0x01AF, 1, 1}, {0x01B1, 0x01B2, 217, 1},
    {0x01B3, 0x01B5, 1, 2}, {0x01B7, 0x01B7, 219, 1}, {0x01B8, 0x01B8, 1, 1}, {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 2, 1}, {0x01C5, 0x01C5, 1, 1}, {0x01C7, 0x01C7, 2, 1}, {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 2, 1}, {0x01CB, 0x01DB, 1, 2}, {0x01DE, 0x01EE, 1, 2}, {0x01F1, 0x01F1, 2, 1},
    {0x01F2, 0x01F4, 1, 2}, {0x01F6, 0x01F6, -97, 1}, {0x01F7, 0x01F7, -56, 1}, {0x01F8, 0x021E, 1, 2},
    {0x0220, 0x0220, -130, 1}, {0x0222, 0x0232, 1, 2}, {0x023A, 0x023A, 10795, 1}, {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, -163, 1}, {0x023E, 0x023E, 10792, 1}, {0x0241, 0x0241, 1, 1}, {0x0243, 0x0243, -195, 1},
    {0x0244, 0x0244, 69, 1}, {0x0245, 0x0245, 71, 1}, {0x0246, 0x024E, 1, 2}, {0x0370, 0x0372, 1, 2},
    {0x0376, 0x0376, 1, 1}, {0x037F, 0x037F, 116, 1}, {0x0386, 0x0386, 38, 1}, {0x0388, 0x038A, 37, 1},
    {0x038C, 0x038C, 64, 1}, {0x038E, 0x038F, 63, 1}, {0x0391, 0x03A1, 32, 1}, {0x03A3, 0x03AB, 32, 1},
    {0x03CF, 0x03CF, 8, 1}, {0x03D8, 0x03EE, 1, 2}, {0x03F4, 0x03F4, -60, 1}, {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, -7, 1}, {0x03FA, 0x03FA, 1, 1}, {0x03FD, 0x03FF, -130, 1}, {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1}, {0x0460, 0x0480, 1, 2}, {0x048A, 0x04BE, 1, 2}, {0x04C0, 0x04C0, 15, 1},
    {0x04C1, 0x04CD, 1, 2}, {0x04D0, 0x052E, 1, 2}, {0x0531, 0x0556, 48, 1}, {0x10A0, 0x10C5, 7264, 1},
    {0x10C7, 0x10C7, 7264, 1}, {0x10CD, 0x10CD, 7264, 1}, {0x13A0, 0x13EF, 38864, 1}, {0x13F0, 0x13F5, 8, 1},
    {0x1C90, 0x1CBA, -3008, 1}, {0x1CBD, 0x1CBF, -3008, 1}, {0x1E00, 0x1E94, 1, 2}, {0x1E9E, 0x1E9E, -7615, 1},
    {0x1EA0, 0x1EFE, 1, 2}, {0x1F08, 0x1F0F, -8, 1}, {0x1F18, 0x1F1D, -8, 1}, {0x1F28, 0x1F2F, -8, 1},
    {0x1F38, 0x1F3F, -8, 1}, {0x1F48, 0x1F4D, -8, 1}, {0x1F59, 0x1F5F, -8, 2}, {0x1F68, 0x1F6F, -8, 1},
    {0x1F88, 0x1F8F, -8, 1}, {0x1F98, 0x1F9F, -8, 1}, {0x1FA8, 0x1FAF, -8, 1}, {0x1FB8, 0x1FB9, -8, 1},
    {0x1FBA, 0x1FBB, -74, 1}, {0x1FBC, 0x1FBC, -9, 1}, {0x1FC8, 0x1FCB, -86, 1}, {0x1FCC, 0x1FCC, -9, 1},
    {0x1FD8, 0x1FD9, -8, 1}, {0x1FDA, 0x1FDB, -100, 1}, {0x1FE8, 0x1FE9, -8, 1}, {0x1FEA, 0x1FEB, -112, 1},
    {0x1FEC, 0x1FEC, -7, 1}, {0x1FF8, 0x1FF9, -128, 1}, {0x1FFA, 0x1FFB, -126, 1}, {0x1FFC, 0x1FFC, -9, 1},
    {0x2126, 0x2126, -7517, 1}, {0x212A, 0x212A, -8383, 1}, {0x212B, 0x212B, -8262, 1}, {0x2132, 0x2132, 28, 1},
    {0x2160, 0x216F, 16, 1}, {0x2183, 0x2183, 1, 1}, {0x24B6, 0x24CF, 26, 1}, {0x2C00, 0x2C2F, 48, 1},
    {0x2C60, 0x2C60, 1, 1}, {0x2C62, 0x2C62, -10743, 1}, {0x2C63, 0x2C63, -3814, 1},
    {0x2C64, 0x2C64, -10727, 1}, {0x2C67, 0x2C6B, 1, 2}, {0x2C6D, 0x2C6D, -10780, 1},
    {0x2C6E, 0x2C6E, -10749, 1}, {0x2C6F, 0x2C6F, -10783, 1}, {0x2C70, 0x2C70, -10782, 1},
    {0x2C72, 0x2C72, 1, 1}, {0x2C75, 0x2C75, 1, 1}, {0x2C7E, 0x2C7F, -10815, 1}, {0x2C80, 0x2CE2, 1, 2},
    {0x2CEB, 0x2CED, 1, 2}, {0x2CF2, 0x2CF2, 1, 1}, {0xA640, 0xA66C, 1, 2}, {0xA680, 0xA69A, 1, 2},
    {0xA722, 0xA72E, 1, 2}, {0xA732, 0xA76E, 1, 2}, {0xA779, 0xA77B, 1, 2}, {0xA77D, 0xA77D, -35332, 1},
    {0xA77E, 0xA786, 1, 2}, {0xA78B, 0xA78B, 1, 1}, {0xA78D, 0xA78D, -42280, 1}, {0xA790, 0xA792, 1, 2},
    {0xA796, 0xA7A8, 1, 2}, {0xA7AA, 0xA7AA, -42308, 1}, {0xA7AB, 0xA7AB, -42319, 1},
    {0xA7AC, 0xA7AC, -42315, 1}, {0xA7AD, 0xA7AD, -42305, 1}, {0xA7AE, 0xA7AE, -42308, 1},
    {0xA7B0, 0xA7B0, -42258, 1}, {0xA7B1, 0xA7B1, -42282, 1}, {0xA7B2, 0xA7B2, -42261, 1},
    {0xA7B3, 0xA7B3, 928, 1}, {0xA7B4, 0xA7C2, 1, 2}, {0xA7C4, 0xA7C4, -48, 1}, {0xA7C5, 0xA7C5, -42307, 1},
    {0xA7C6, 0xA7C6, -35384, 1}, {0xA7C7, 0xA7C9, 1, 2}, {0xA7D0, 0xA7D0, 1, 1}, {0xA7D6, 0xA7D8, 1, 2},
    {0xA7F5, 0xA7F5, 1, 1}, {0xFF21, 0xFF3A, 32, 1}, {0x10400, 0x10427, 40, 1}, {0x104B0, 0x104D3, 40, 1},
    {0x10570, 0x1057A, 39, 1}, {0x1057C, 0x1058A, 39, 1}, {0x1058C, 0x10592, 39, 1}, {0x10594, 0x10595, 39, 1},
    {0x10C80, 0x10CB2, 64, 1}, {0x118A0, 0x118BF, 32, 1}, {0x16E40, 0x16E5F, 32, 1}, {0x1E900, 0x1E921, 34, 1},
};

constexpr bool runs_sorted()
{
    // An equal value is refused too: last is inclusive, so a run starting there would claim the
    // same code point twice.
    for (std::size_t i = 1; i < std::size(lower_case_runs); ++i)
        if (lower_case_runs[i].first <= lower_case_runs[i - 1].last)
            return false;
    return true;
}
// A misplaced entry stops the build; at run time it would merely make some letters miss their run.
static_assert(runs_sorted());

char32_t lower_code_point(char32_t c)
{
    // Finds the first run that does not end before c. As the runs are sorted and disjoint, no
    // other run can hold c.
    const auto run = std::lower_bound(std::begin(lower_case_runs), std::end(lower_case_runs), c,
                                      [](const CaseRun& r, char32_t value) { return r.last < value; });
    // c may still lie in the gap before the run, or be one that the stride skips: 0x0101 falls in
    // the run from 0x0100 with stride 2, and 1 % 2 is not 0, so it is returned unchanged, being
    // lower case already.
    if (run == std::end(lower_case_runs) || c < run->first || (c - run->first) % run->stride != 0)
        return c;
    // The sum is made in signed arithmetic because offsets may be negative.
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->offset);
}

// The code point starting at text[at] and its length in bytes; length 0 when no valid UTF-8
// sequence starts there (overlong forms included, and surrogates unless `surrogates` says yes, as
// WTF-8 does).
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t at, bool surrogates = false)
{
    // char may be signed, and then a byte such as 0xc3 would compare as negative against the
    // limits below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // at must lie inside text. An ASCII byte gets length 0 here as well, so callers handle bytes
    // below 0x80 before they call.
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // minimum is the smallest code point that needs a sequence of this length; a smaller result is
    // an overlong form. Leads 0xc0 and 0xc1 could start nothing but overlong forms, and those
    // above 0xf4 would pass 0x10ffff, so no branch takes them.
    char32_t c = 0, minimum = 0;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, c = lead & 0x1f, minimum = 0x80;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, c = lead & 0x0f, minimum = 0x800;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, c = lead & 0x07, minimum = 0x10000;
    else
        return {0, 0};
    // A sequence cut off by the end of the text is invalid, and this check keeps the loop from
    // reading past the end.
    if (at + length > text.size())
        return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return {0, 0};
        // Each continuation byte adds six bits: for 0xc3 0x84 the lead leaves 3, and (3 << 6) | 4
        // is 0xc4.
        c = (c << 6) | (byte(at + i) & 0x3f);
    }
    // These need the whole value: 0xe0 0x80 0x80 decodes to 0, below 0x800, and 0xf4 0x90 0x80
    // 0x80 to 0x110000.
    if (c < minimum || c > 0x10ffff || (!surrogates && c >= 0xd800 && c <= 0xdfff))
        return {0, 0};
    return {c, length};
}

// Does not check c: a surrogate is written as three bytes like its neighbours, which is what
// wtf8_from_utf16 relies on to keep a lone one.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

}  // namespace

// The result points into the caller's text and lives no longer than it. Line ends are not trimmed,
// and a text of blanks alone gives an empty view.
std::string_view trimmed_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Independent of the locale, and bytes of multi-byte UTF-8 sequences pass through unchanged.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_iequal(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Maps each code point by itself, without regard to language or position in the word. The length
// in bytes can change: 0x212A takes three bytes and becomes k, while 0x023A takes two and becomes
// 0x2C65, which takes three.
std::string lower_case(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            out += ascii_lower(text[at++]);
            continue;
        }
        // Surrogates are not accepted here, so the bytes of one encoded as in WTF-8 take the
        // invalid path below and come out as they were.
        const auto [c, length] = decode_utf8(text, at);
        if (length == 0) {
            // An invalid byte is copied rather than replaced, so different malformed names do not
            // become equal through a replacement character. Moving on by one byte lets decoding
            // resume at the next valid sequence.
            out += text[at++];
            continue;
        }
        append_utf8(out, lower_code_point(c));
        at += length;
    }
    return out;
}

std::string wtf8_from_utf16(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate joins with the next unit only if that is a low one; the ++i inside the
        // sum consumes it. For 0xd83d 0xde00: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. An
        // unpaired half keeps its own value.
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff)
            c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
        append_utf8(out, c);
    }
    return out;
}

std::u16string utf16_from_wtf8(std::string_view text)
{
    std::u16string out;
    // Enough for the whole result: no sequence yields more units than it has bytes, four bytes
    // giving two.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // ASCII is paired up here because decode_utf8 refuses it. The true lets encoded surrogates
        // through, so lone ones written by wtf8_from_utf16 come back.
        const auto [c, length] = lead < 0x80 ? std::pair<char32_t, std::size_t>{lead, 1} : decode_utf8(text, i, true);
        if (length == 0) {
            // One replacement for each invalid byte, so a three-byte sequence cut after two gives
            // two of them. Such bytes cannot be recovered from the result.
            out += u'\ufffd';
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            // The reverse of the joining above: 0x1f600 less 0x10000 is 0xf600, whose upper ten
            // bits, 0x3d, give 0xd83d and whose lower ten, 0x200, give 0xde00.
            out += static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

// Where paths are UTF-16 (Windows), the C++ library's own conversion throws on a name holding a
// lone surrogate, which such a file system allows; the conversion here keeps it.
constexpr bool utf16_paths = sizeof(fs::path::value_type) == sizeof(char16_t);

// path_from_utf8 turns the result back into the same path where paths are UTF-16, lone surrogates
// included.
std::string path_utf8(const fs::path& path)
{
    if constexpr (utf16_paths) {
        const fs::path::string_type& native = path.native();
        // wchar_t and char16_t are distinct types even where both have 16 bits, hence the cast.
        // This is no template, so the branch must compile on systems with char paths too.
        return wtf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
    } else {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }
}

fs::path path_from_utf8(std::string_view utf8)
{
    if constexpr (utf16_paths) {
        const std::u16string wide = utf16_from_wtf8(utf8);
        // Copied unit by unit through iterators, as the two string types do not convert into each
        // other.
        return fs::path(fs::path::string_type(wide.begin(), wide.end()));
    } else {
        // The char8_t text tells fs::path that the bytes are UTF-8, whatever narrow encoding the
        // system uses.
        return fs::path(std::u8string(utf8.begin(), utf8.end()));
    }
}

}  // namespace vopplet
