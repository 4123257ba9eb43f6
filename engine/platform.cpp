// SPDX-License-Identifier: MIT
#include "platform.h"

#include "fsutil.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace fs = std::filesystem;

namespace vopplet {

// Puts the differences between Windows, macOS, Linux and other Unix systems behind one set of
// functions for names, text encoding, program lookup, machine limits and file work. Functions that
// take a Platform decide by that argument, while those that call the system are chosen at compile
// time. A program search runs from the environment through a list of candidate paths to the first
// one that passes a test. On Windows, renames and removals go through a retry loop that waits
// while another program holds the file. FolderHandle works on files relative to a folder it has
// checked, and failures mostly travel in errno or a FileOpError. Two function-local statics hold
// overrides without a lock, so set them before other threads read them.
Platform host_platform()
{
#if defined(_WIN32)
    return Platform::Windows;
#elif defined(__APPLE__)
    return Platform::MacOS;
#elif defined(__linux__)
    return Platform::Linux;
#else
    return Platform::OtherUnix;
#endif
}

char path_separator(Platform platform)
{
    return platform == Platform::Windows ? '\\' : '/';
}

namespace {

// Runs of code points whose simple lower-case form (Unicode 14.0's UnicodeData.txt) lies one fixed
// offset away: every code point from first to last, or every second one. Sorted, not overlapping.
struct CaseRun {
    char32_t first;
    // Inclusive, so a run for a single code point has first equal to last.
    char32_t last;
    // Signed, because some lower-case forms lie below their capital: 0x0130 with -199 gives
    // 0x0069, the letter i.
    int offset;
    // Either 1 or 2. With 2, capitals and small letters alternate: in the run from 0x0100, 0x0102
    // is mapped but 0x0103 is already lower case and stays.
    int stride;
};
// New runs must go in at their sorted place, since lower_code_point finds them by binary search.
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

// Compares each run's start with the end of the run before it, which proves both order and the
// absence of overlap. It does not look at first against last within one run, nor at the offsets;
// those are up to whoever edits the table.
constexpr bool runs_sorted()
{
    for (std::size_t i = 1; i < std::size(lower_case_runs); ++i)
        if (lower_case_runs[i].first <= lower_case_runs[i - 1].last)
            return false;
    return true;
}
// Stops the build when an edit breaks the order, as the binary search would otherwise miss runs
// without any sign of it.
static_assert(runs_sorted());

// Maps one code point to one code point without looking at its neighbours. Anything outside the
// table comes back unchanged.
char32_t lower_code_point(char32_t c)
{
    // Finds the first run that ends at or after c. It may still start beyond c, so the start is
    // tested next: 0x00D7 lands on the run from 0x00D8 and is left alone.
    const auto run = std::lower_bound(std::begin(lower_case_runs), std::end(lower_case_runs), c,
                                      [](const CaseRun& r, char32_t value) { return r.last < value; });
    // The test against first has to come before the subtraction, which is unsigned and would wrap
    // for a smaller c.
    if (run == std::end(lower_case_runs) || c < run->first || (c - run->first) % run->stride != 0)
        return c;
    // The sum is done in signed arithmetic because the offset can be negative.
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->offset);
}

// The code point starting at text[at] and its length in bytes; length 0 when no valid UTF-8
// sequence starts there (overlong forms included, and surrogates unless `surrogates` says yes, as
// WTF-8 does).
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t at, bool surrogates = false)
{
    // Plain char may be signed; without the cast, bytes from 0x80 up would turn negative and fail
    // the range tests below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The caller must pass an index inside the text. ASCII bytes match none of the lead ranges and
    // give length 0, so callers deal with them before they call.
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t c = 0, minimum = 0;
    // 0xC0 and 0xC1 could start only overlong forms, and leads above 0xF4 only values past
    // 0x10FFFF, so neither has a range here. Each branch sets the payload bits of the lead and the
    // smallest value that needs this length.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, c = lead & 0x1f, minimum = 0x80;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, c = lead & 0x0f, minimum = 0x800;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, c = lead & 0x07, minimum = 0x10000;
    else
        return {0, 0};
    // A sequence cut off by the end of the text is refused before any of its missing bytes is
    // read.
    if (at + length > text.size())
        return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        // Every byte after the lead must have the form 10xxxxxx.
        if ((byte(at + i) & 0xc0) != 0x80)
            return {0, 0};
        // Each continuation byte adds six bits. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (byte(at + i) & 0x3f);
    }
    // The lead byte alone does not rule out every bad value: E0 80 80 falls below its minimum, and
    // F4 90 80 80 lies above 0x10FFFF.
    if (c < minimum || c > 0x10ffff || (!surrogates && c >= 0xd800 && c <= 0xdfff))
        return {0, 0};
    return {c, length};
}

// Appends without checking the value, so c must be at most 0x10FFFF. Surrogates are written as
// three bytes like their neighbours, which wtf8_from_utf16 relies on for lone ones.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        // The reverse of the decoding: 0x20AC splits into 0x2, 0x02 and 0x2C and gives E2 82 AC.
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

// Does not depend on the locale, unlike std::tolower, and leaves bytes of multi-byte sequences
// untouched.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_iequal(std::string_view a, std::string_view b)
{
    // The size test comes first because this form of std::equal takes no end for b and would read
    // past a shorter one.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

// Works one code point at a time and never fails: bytes that are not valid UTF-8 pass through
// unchanged, so different broken names stay different.
std::string lower_case(std::string_view text)
{
    std::string out;
    // Just an estimate, since lower case can change the length: U+0130 shrinks from two bytes to
    // one, and U+023A grows from two to three as U+2C65.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // Handles the common case quickly and is also required, because decode_utf8 rejects ASCII.
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            out += ascii_lower(text[at++]);
            continue;
        }
        const auto [c, length] = decode_utf8(text, at);
        if (length == 0) {
            // Copies a single byte and tries again at the next, so a valid character right after a
            // broken one is still recognised.
            out += text[at++];
            continue;
        }
        append_utf8(out, lower_code_point(c));
        at += length;
    }
    return out;
}

// The suffix alone counts as a match too, so a file named just .svg is accepted. Case matters
// except on Windows.
bool matches_svg_name(std::string_view name, Platform platform)
{
    constexpr std::string_view suffix = ".svg";
    // Without this the subtraction below would wrap for a short name and substr would throw.
    if (name.size() < suffix.size())
        return false;
    std::string_view tail = name.substr(name.size() - suffix.size());
    if (platform != Platform::Windows)
        return tail == suffix;
    return ascii_iequal(tail, suffix);
}

// A strict order fit for std::sort. Given "B" and "a", Windows puts "a" first because case is
// ignored, while elsewhere "B" comes first because 0x42 is below 0x61.
bool file_list_less(std::string_view a, std::string_view b, Platform platform)
{
    if (platform != Platform::Windows)
        return a < b;
    // Both names are folded on every comparison, so a long sort pays for these copies each time.
    const std::string la = lower_case(a), lb = lower_case(b);
    if (la != lb)
        return la < lb;
    return a < b;  // names differing only in case: keep a fixed order all the same
}

// Folds with the same lower_case as file_list_less, so two names share a key on Windows exactly
// when that order sees no difference but case.
std::string name_key(std::string_view name, Platform platform)
{
    return platform == Platform::Windows ? lower_case(name) : std::string(name);
}

// Replacing single bytes is sound in UTF-8, where '/' never occurs inside a longer sequence.
// Elsewhere the path is left as it is, since a backslash there is an ordinary character in a name.
std::string native_separators(std::string utf8_path, Platform platform)
{
    if (platform == Platform::Windows)
        std::replace(utf8_path.begin(), utf8_path.end(), '/', '\\');
    return utf8_path;
}

// Expects a name without the suffix: on Windows "tool.exe" would become "tool.exe.exe".
std::string executable_name(std::string_view name, Platform platform)
{
    return std::string(name) + (platform == Platform::Windows ? ".exe" : "");
}

// Keeps lone surrogates, which Windows allows in file names, as three-byte sequences that
// utf16_from_wtf8 turns back into the same unit. Strict UTF-8 has no form for them.
std::string wtf8_from_utf16(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high unit is joined only with a low unit directly after it, and ++i skips that second
        // half. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff)
            c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
        append_utf8(out, c);
    }
    return out;
}

// Undoes wtf8_from_utf16. Input that is not valid WTF-8 is replaced rather than refused, so such
// input does not survive the way there and back.
std::u16string utf16_from_wtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // ASCII is answered here because decode_utf8 refuses it; the final true lets lone
        // surrogates through.
        const auto [c, length] = lead < 0x80 ? std::pair<char32_t, std::size_t>{lead, 1} : decode_utf8(text, i, true);
        if (length == 0) {
            // One replacement character for each bad byte, not for each bad sequence.
            out += u'\ufffd';
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            // Values from 0x10000 need two units: 0x1F600 leaves 0xF600, whose upper bits 0x3D
            // give D83D and whose lower ten bits 0x200 give DE00.
            out += static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

std::FILE* open_file(const fs::path& path, const char* mode)
{
#ifdef _WIN32
    // Widens the mode byte by byte, which is correct for the ASCII letters that modes are made of.
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::FILE* open_regular_file(const fs::path& path, bool& not_regular)
{
    // Set on every call, so the caller can tell the two kinds of null apart: true means something
    // other than a regular file was found, false means the open failed and errno says why.
    not_regular = false;
#ifdef _WIN32
    // Folders hold no FIFOs here.
    return _wfopen(path.c_str(), L"rb");
#else
    // O_NONBLOCK makes the open of a FIFO without a writer return at once instead of waiting, and
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    // Asks about the open descriptor rather than the path, so the answer concerns the very file
    // that will be read.
    if (::fstat(fd, &status) != 0) {
        // close may change errno, so the value from fstat is kept for the caller.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        not_regular = true;
        return nullptr;
    }
    // O_NONBLOCK stays: it changes nothing for a regular file.
    std::FILE* file = ::fdopen(fd, "rb");
    // When fdopen fails the descriptor still belongs to this function; on success the returned
    // FILE owns it.
    if (!file) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
#endif
}

#ifdef _WIN32
// Returns an empty list when the command line cannot be split, which utf8_arguments takes as the
// sign to use argv.
std::vector<std::string> utf8_arguments_of(const wchar_t* command_line)
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(command_line, &count);
    if (!wide)
        return arguments;
    // As path_utf8 converts names, so that a folder named with a lone surrogate is found.
    for (int i = 0; i < count; ++i)
        arguments.push_back(wtf8_from_utf16(reinterpret_cast<const char16_t*>(wide[i])));
    // The pointer array and all the strings are one allocation, so a single free after the copies
    // is enough.
    LocalFree(wide);
    return arguments;
}
#endif

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
#ifdef _WIN32
    // On Windows argv comes in the process's code page and may have lost characters, so the
    // arguments are taken from the wide command line instead.
    if (std::vector<std::string> arguments = utf8_arguments_of(GetCommandLineW()); !arguments.empty())
        return arguments;
#endif
    return std::vector<std::string>(argv, argv + argc);
}

void use_utf8_console()
{
#ifdef _WIN32
    // Affects output only; the code page for console input is left as it was.
    SetConsoleOutputCP(CP_UTF8);
#endif
}

bool standard_error_is_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

std::string renderer_install_command(Platform platform)
{
    // With no default label, a compiler can warn here when Platform gains a value that is not
    // handled.
    switch (platform) {
    case Platform::Windows:
        return "pacman -S mingw-w64-ucrt-x86_64-librsvg mingw-w64-ucrt-x86_64-cairo";
    case Platform::MacOS:
        return "brew install librsvg cairo";
    case Platform::Linux:
    case Platform::OtherUnix:
        break;
    }
    return "sudo apt-get install librsvg2-2 librsvg2-common libcairo2";
}

// Holds the override in a function-local static, created on first use. Both the setter and the
// reader go through this one reference.
static std::optional<std::vector<fs::path>>& inkscape_candidates_override()
{
    static std::optional<std::vector<fs::path>> candidates;
    return candidates;
}

std::vector<fs::path> inkscape_windows_candidates()
{
    // Tests whether an override is set, not whether it has entries: an empty list is a valid
    // override and means that no fixed location is tried.
    if (inkscape_candidates_override())
        return *inkscape_candidates_override();
    return {default_inkscape_windows_candidates.begin(), default_inkscape_windows_candidates.end()};
}

// Passing nullopt brings the default list back. Nothing guards against a search running at the
// same time.
void set_inkscape_windows_candidates(std::optional<std::vector<fs::path>> candidates)
{
    inkscape_candidates_override() = std::move(candidates);
}

// Fixed locations count only on Windows and come before PATH, in the order given. Both the
// existence test and the search are passed in, so this function itself never touches the disk.
std::optional<fs::path> locate_inkscape(Platform platform, const std::vector<fs::path>& candidates,
                                        const PathTest& exists, const ProgramSearch& search_path)
{
    if (platform == Platform::Windows) {
        for (const fs::path& candidate : candidates)
            if (exists(candidate))
                return candidate;
    }
    return search_path("inkscape");
}

// Keeps empty parts, which have a meaning in PATH: "a::b" gives "a", "" and "b", and an empty text
// gives one empty part.
static std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        // The last part has no separator after it and runs to the end of the text.
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Lists the paths where a program could be, in the order they should be tried, without checking
// that any exists. An unset variable gets a default, while one set to an empty text is taken
// literally.
std::vector<fs::path> program_candidates(std::string_view name, const std::optional<std::string>& path,
                                         const std::optional<std::string>& pathext, Platform platform)
{
    const bool windows = platform == Platform::Windows;
    // An empty name would otherwise yield the PATH folders themselves as candidates.
    if (name.empty())
        return {};
    // A name with a separator is already a path, so neither PATH nor the suffixes apply to it. The
    // backslash separates only on Windows.
    if (std::any_of(name.begin(), name.end(), [windows](char c) { return c == '/' || (windows && c == '\\'); }))
        return {path_from_utf8(name)};

    std::vector<fs::path> candidates;
    if (!windows) {
        // On Unix an empty entry stands for the current folder, so it gives the bare name. PATH
        // set to nothing therefore searches just there, while an unset PATH searches the three
        // default places.
        for (const std::string& entry : split(path.value_or("/bin:/usr/bin:."), ':'))
            candidates.push_back(entry.empty() ? path_from_utf8(name) : path_from_utf8(entry) / path_from_utf8(name));
        return candidates;
    }

    // .exe is tried first whatever PATHEXT says. The default PATHEXT thus leads to .exe, .com,
    // .bat, .cmd.
    std::vector<std::string> suffixes{".exe"};
    for (std::string suffix : split(pathext.value_or(".COM;.EXE;.BAT;.CMD"), ';')) {
        // Lower case lets the duplicate test below see that .EXE is already in the list.
        std::transform(suffix.begin(), suffix.end(), suffix.begin(), ascii_lower);
        if (!suffix.empty() && std::find(suffixes.begin(), suffixes.end(), suffix) == suffixes.end())
            suffixes.push_back(suffix);
    }
    // The name must be longer than the suffix, so ".exe" by itself does not count. A dot alone is
    // not enough either: "python3.11" still gets suffixes, as .11 is not among them by default.
    const bool has_suffix = std::any_of(suffixes.begin(), suffixes.end(), [name](const std::string& suffix) {
        return name.size() > suffix.size() && ascii_iequal(name.substr(name.size() - suffix.size()), suffix);
    });
    for (std::string entry : split(path.value_or(""), ';')) {
        // Windows users may quote a PATH entry; the quotes are not part of the folder's name.
        entry.erase(std::remove(entry.begin(), entry.end(), '"'), entry.end());
        // Unlike on Unix, an empty entry does not mean the current folder here. An unset PATH
        // splits into one empty entry and so gives no candidates.
        if (entry.empty())
            continue;
        const fs::path folder = path_from_utf8(entry);
        // A name that already ends in a known suffix gives one candidate per folder; otherwise
        // every suffix is tried in one folder before the next folder is looked at.
        if (has_suffix) {
            candidates.push_back(folder / path_from_utf8(name));
            continue;
        }
        for (const std::string& suffix : suffixes)
            candidates.push_back(folder / path_from_utf8(std::string(name) + suffix));
    }
    return candidates;
}

// Stops at the first candidate that passes, so the order from program_candidates decides which of
// several programs wins. The test is a parameter, which lets the search run for any platform
// without real files.
std::optional<fs::path> search_program(std::string_view name, const std::optional<std::string>& path,
                                       const std::optional<std::string>& pathext, Platform platform,
                                       const PathTest& runnable)
{
    for (const fs::path& candidate : program_candidates(name, path, pathext, platform))
        if (runnable(candidate))
            return candidate;
    return std::nullopt;
}

// Keeps an unset variable (nullopt) apart from an empty one, because program_candidates fills in a
// default only for the former.
static std::optional<std::string> environment_variable(const char* name)
{
#ifdef _WIN32
    // The process's own environment, which every way of setting a variable (the C runtime's, GLib's,
    // Qt's) updates and which the programs it starts inherit.
    const std::wstring wide(name, name + std::strlen(name));
    // Size 0 alone does not tell an unset variable from other outcomes, so the last error is
    // cleared first to keep an old code from being read as the answer.
    SetLastError(ERROR_SUCCESS);
    // With no buffer the call returns the size it needs, including the terminating null.
    const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    std::wstring value(size, L'\0');
    // The second call returns the length without the null, so resize drops the terminator that the
    // first size counted.
    value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), size));
    return path_utf8(fs::path(value));
#else
    const char* value = std::getenv(name);
    // Copied into a string at once, since a later change to the environment may invalidate the
    // pointer.
    return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

static bool is_program(const fs::path& path)
{
#ifdef _WIN32
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined simply counts
    // as no program.
    return fs::is_regular_file(path, error);
#else
    // As GLib decides it: root's access() says yes to a file without any execute bit.
    struct stat status {};
    // stat follows links, so a link to a program counts. Folders are ruled out by name because
    // their execute bit only means they may be entered.
    return access(path.c_str(), X_OK) == 0 && stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) &&
           (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
#endif
}

std::optional<fs::path> find_program_in_path(std::string_view name)
{
    // PATHEXT is passed on every system, but program_candidates has returned before it would read
    // it on Unix.
    const std::optional<fs::path> found = search_program(name, environment_variable("PATH"),
                                                         environment_variable("PATHEXT"), host_platform(), is_program);
    if (!found)
        return std::nullopt;
    // An empty or relative PATH entry gives a relative answer; it must not depend on a later cwd.
    std::error_code ignored;
    // Only puts the current folder in front where needed; links in the path are not resolved.
    const fs::path absolute = fs::absolute(*found, ignored);
    // If the current folder cannot be determined the result is empty, and the relative path is
    // still better than none.
    return absolute.empty() ? *found : absolute;
}

FolderOpener folder_opener(Platform platform)
{
    switch (platform) {
    case Platform::Windows:
        return {"vopplet-open", true};
    case Platform::MacOS:
        return {"open", false};
    case Platform::Linux:
    case Platform::OtherUnix:
        break;
    }
    return {"xdg-open", false};
}

// The macro turns each name into a pair of its number and its own spelling, so both come from one
// token. An unknown number gives an empty string, which ended_text answers by printing the number.
std::string signal_name(int number)
{
    // Each name only where the system defines it, with the system's own number.
    static const std::pair<int, std::string_view> names[] = {
#define VOPPLET_SIGNAL(name) {name, #name},
#ifdef SIGHUP
        VOPPLET_SIGNAL(SIGHUP)
#endif
        VOPPLET_SIGNAL(SIGINT)
#ifdef SIGQUIT
        VOPPLET_SIGNAL(SIGQUIT)
#endif
        VOPPLET_SIGNAL(SIGILL)
#ifdef SIGTRAP
        VOPPLET_SIGNAL(SIGTRAP)
#endif
        VOPPLET_SIGNAL(SIGABRT)
#ifdef SIGBUS
        VOPPLET_SIGNAL(SIGBUS)
#endif
        VOPPLET_SIGNAL(SIGFPE)
#ifdef SIGKILL
        VOPPLET_SIGNAL(SIGKILL)
#endif
#ifdef SIGUSR1
        VOPPLET_SIGNAL(SIGUSR1)
#endif
        VOPPLET_SIGNAL(SIGSEGV)
#ifdef SIGUSR2
        VOPPLET_SIGNAL(SIGUSR2)
#endif
#ifdef SIGPIPE
        VOPPLET_SIGNAL(SIGPIPE)
#endif
#ifdef SIGALRM
        VOPPLET_SIGNAL(SIGALRM)
#endif
        VOPPLET_SIGNAL(SIGTERM)
#ifdef SIGSTKFLT
        VOPPLET_SIGNAL(SIGSTKFLT)
#endif
#ifdef SIGCHLD
        VOPPLET_SIGNAL(SIGCHLD)
#endif
#ifdef SIGCONT
        VOPPLET_SIGNAL(SIGCONT)
#endif
#ifdef SIGSTOP
        VOPPLET_SIGNAL(SIGSTOP)
#endif
#ifdef SIGTSTP
        VOPPLET_SIGNAL(SIGTSTP)
#endif
#ifdef SIGTTIN
        VOPPLET_SIGNAL(SIGTTIN)
#endif
#ifdef SIGTTOU
        VOPPLET_SIGNAL(SIGTTOU)
#endif
#ifdef SIGURG
        VOPPLET_SIGNAL(SIGURG)
#endif
#ifdef SIGXCPU
        VOPPLET_SIGNAL(SIGXCPU)
#endif
#ifdef SIGXFSZ
        VOPPLET_SIGNAL(SIGXFSZ)
#endif
#ifdef SIGVTALRM
        VOPPLET_SIGNAL(SIGVTALRM)
#endif
#ifdef SIGPROF
        VOPPLET_SIGNAL(SIGPROF)
#endif
#ifdef SIGWINCH
        VOPPLET_SIGNAL(SIGWINCH)
#endif
#ifdef SIGIO
        VOPPLET_SIGNAL(SIGIO)
#endif
#ifdef SIGPWR
        VOPPLET_SIGNAL(SIGPWR)
#endif
#ifdef SIGSYS
        VOPPLET_SIGNAL(SIGSYS)
#endif
#ifdef SIGEMT
        VOPPLET_SIGNAL(SIGEMT)
#endif
#ifdef SIGINFO
        VOPPLET_SIGNAL(SIGINFO)
#endif
#ifdef SIGBREAK
        VOPPLET_SIGNAL(SIGBREAK)
#endif
#undef VOPPLET_SIGNAL
    };
    // The first name of a number wins: Linux's SIGIO and SIGPOLL, or SIGABRT and SIGIOT, are one.
    for (const auto& [value, name] : names)
        if (value == number)
            return std::string(name);
    return {};
}

// Brings the end of a child process into one form for both kinds of system. On Windows the crashed
// flag is dropped, because ended_by_crash judges by the number there.
ChildEnd child_end(bool crashed, int code, Platform platform)
{
    // The exit code is 32 bits without a sign but arrives as an int. Going through uint32_t turns
    // -1073741819 back into 3221225477, which is 0xC0000005; a direct widening would keep it
    // negative.
    if (platform == Platform::Windows)
        return {false, static_cast<long long>(static_cast<std::uint32_t>(code))};
    return {crashed, code};
}

// Expects an end made by child_end for the same platform.
bool ended_by_crash(const ChildEnd& end, Platform platform)
{
    // Windows reports an unhandled exception as its status code, and codes of error severity start
    // at 0xC0000000. The comparison works because child_end stored the number without a sign.
    if (platform == Platform::Windows)
        return end.number >= 0xC0000000LL;
    return end.by_signal;
}

std::string ended_text(const ChildEnd& end)
{
    // Gives texts such as "signal SIGSEGV", or the plain number after "signal" where the signal
    // has no name here.
    if (end.by_signal) {
        const std::string name = signal_name(static_cast<int>(end.number));
        return "signal " + (name.empty() ? std::to_string(end.number) : name);
    }
    return "exit status " + std::to_string(end.number);
}

// ---- limits of the machine -----------------------------------------------------------------------

std::uint64_t physical_memory()
{
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? static_cast<std::uint64_t>(status.ullTotalPhys) : 0;
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    // Each factor is widened before the product, since long may have 32 bits. sysconf gives -1 for
    // an unknown value, and the result is then 0, which stands for unknown.
    return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
#else
    return 0;
#endif
}

// In these limits 0 means that none is known or none applies, and max_workers reads them that way.
// Windows keeps the initial values.
ProcessLimits process_limits()
{
    ProcessLimits limits;
#ifndef _WIN32
    // Reads the soft limit, the one the system enforces. A failed query and an unlimited resource
    // both give 0.
    const auto soft = [](int resource) -> std::uint64_t {
        rlimit limit{};
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return 0;
        return static_cast<std::uint64_t>(limit.rlim_cur);
    };
    limits.open_files = soft(RLIMIT_NOFILE);
#ifdef RLIMIT_NPROC
    // Root is not held to it.
    if (geteuid() != 0)
        limits.processes = soft(RLIMIT_NPROC);
#endif
#endif
    return limits;
}

// Takes the tightest of the known limits and ignores those that are 0.
std::size_t max_workers(const ProcessLimits& limits, bool with_inkscape)
{
    std::uint64_t most = std::numeric_limits<std::size_t>::max();
    // The comparison before the subtraction keeps the unsigned value from wrapping when the limit
    // does not even cover the descriptors set aside.
    if (limits.open_files > 0)
        most = std::min(most, limits.open_files > descriptors_kept
                                  ? (limits.open_files - descriptors_kept) / descriptors_per_worker
                                  : 0);
    // Half of the allowed processes is left for everything else the user runs, and with Inkscape
    // each worker counts double: a limit of 100 gives 50 workers, or 25.
    if (limits.processes > 0)
        most = std::min<std::uint64_t>(most, limits.processes / 2 / (with_inkscape ? 2 : 1));
    // The divisions can reach 0, but one worker is needed to get anything done.
    return static_cast<std::size_t>(std::max<std::uint64_t>(most, 1));
}

void ignore_file_size_signal()
{
#ifdef SIGXFSZ
    // A write beyond the file size limit then fails with EFBIG, which the writer can handle,
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

// ---- leftovers -----------------------------------------------------------------------------------

#ifdef _WIN32

std::size_t remove_stale_files(const fs::path& root, const std::vector<std::string>& folders,
                               const std::function<bool(const fs::path& name)>& ours,
                               std::chrono::system_clock::time_point cutoff)
{
    // No folder handles here: each level is looked at by path, reparse points (links, junctions)
    // refused, just before it is used.
    const auto real_folder = [](const fs::path& path) {
        // Reads the attributes of the path itself, not of what a link points to, so a junction
        // shows up as one.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
               !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    // FILETIME counts 100 ns steps from 1601; system_clock counts from 1970 with MinGW and MSVC.
    constexpr std::int64_t epoch_difference = 116444736000000000LL;
    // Converts the cutoff to FILETIME's scale: ten steps per microsecond plus the distance between
    // the epochs. One second after 1970 becomes 116444736010000000.
    const std::int64_t cutoff_ticks =
        std::chrono::duration_cast<std::chrono::microseconds>(cutoff.time_since_epoch()).count() * 10 +
        epoch_difference;
    std::size_t removed = 0;
    if (!real_folder(root))
        return 0;
    for (const std::string& name : folders) {
        const fs::path folder = root / path_from_utf8(name);
        if (!real_folder(folder))
            continue;
        std::error_code error;
        // Uses the forms that report errors through a code; a folder that cannot be read, or fails
        // midway, ends its own loop and the next folder is still handled.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const fs::path file = it->path();
            // Runs before the file is examined, so files with foreign names are neither queried
            // nor touched.
            if (!ours(file.filename()))
                continue;
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data) ||
                (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
                continue;
            // The time comes in two halves. The low half is unsigned, so joining it does not
            // disturb the upper bits.
            const std::int64_t written = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                         data.ftLastWriteTime.dwLowDateTime;
            // A file dated exactly at the cutoff stays. Only successful removals are counted, and
            // a file held by another program is retried by remove_file first.
            if (written < cutoff_ticks && !remove_file(file).failed())
                ++removed;
        }
    }
    return removed;
}

#else

std::size_t remove_stale_files(const fs::path& root, const std::vector<std::string>& folders,
                               const std::function<bool(const fs::path& name)>& ours,
                               std::chrono::system_clock::time_point cutoff)
{
    // O_NOFOLLOW refuses a link as the last part of the path. From here on everything is reached
    // through descriptors, so renaming a folder meanwhile cannot lead the removal elsewhere.
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root_fd < 0)
        return 0;
    // Nanoseconds since 1970, the same scale as the file times built below.
    const std::int64_t cutoff_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(cutoff.time_since_epoch()).count();
    std::size_t removed = 0;
    for (const std::string& name : folders) {
        // Folders that are missing, are links or cannot be opened are skipped, not treated as an
        // error.
        const int fd = ::openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The listing reads a descriptor of its own; the checks and removals go through fd.
        const int list_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // On success the listing takes over list_fd and closedir closes it; on failure it must be
        // closed here.
        DIR* listing = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
        if (!listing && list_fd >= 0)
            ::close(list_fd);
        // Names are collected first and removed after the listing is closed, because changing a
        // folder while reading it can affect what readdir returns.
        std::vector<std::string> stale;
        while (listing) {
            // Null means the end or an error; either way, the names found so far are still
            // handled.
            const dirent* entry = readdir(listing);
            if (!entry)
                break;
            if (!ours(fs::path(entry->d_name)))
                continue;
            struct stat status {};
            // Looks at the entry itself without following a link. Anything but a regular file is
            // passed over, which also covers "." and "..".
            if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
                continue;
#ifdef __APPLE__
            const std::int64_t changed = std::int64_t{status.st_mtimespec.tv_sec} * 1000000000 + status.st_mtimespec.tv_nsec;
#else
            const std::int64_t changed = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
#endif
            if (changed < cutoff_ns)
                stale.emplace_back(entry->d_name);
        }
        if (listing)
            closedir(listing);
        for (const std::string& file : stale)
            if (unlinkat(fd, file.c_str(), 0) == 0)
                ++removed;
        ::close(fd);
    }
    ::close(root_fd);
    return removed;
}

#endif

bool user_may_write(const fs::path& path)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A path whose attributes cannot be read, such as a file that does not exist yet, counts as
    // writable. Whatever is wrong with it shows when the write is tried.
    return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY);
#else
    // Only a refusal for lack of permission gives false; a missing file gives true. errno is read
    // just when access has failed, as it has no meaning otherwise.
    return access(path.c_str(), W_OK) == 0 || errno != EACCES;
#endif
}

// ---- renaming and removing files -----------------------------------------------------------------

std::span<const std::chrono::milliseconds> busy_pauses(Platform platform)
{
    using std::chrono::milliseconds;
    // Short at first, since a virus scan of a fresh file is usually over within milliseconds.
    static constexpr std::array<milliseconds, 7> windows{milliseconds(10),  milliseconds(20),  milliseconds(40),
                                                         milliseconds(80),  milliseconds(160), milliseconds(320),
                                                         milliseconds(370)};
    // The pauses add up to exactly one second. The returned span points at static storage and so
    // stays valid.
    if (platform == Platform::Windows)
        return windows;
    // No pauses means that retry_while_held makes a single attempt.
    return {};
}

// Makes at most one attempt more than there are pauses, so eight with the Windows list, and
// returns the result of the last. The pause is a parameter, so the loop can run without real
// waiting.
FileOpError retry_while_held(const std::function<FileOpError()>& attempt,
                             std::span<const std::chrono::milliseconds> pauses,
                             const std::function<void(std::chrono::milliseconds)>& pause)
{
    FileOpError result = attempt();
    for (const std::chrono::milliseconds wait : pauses) {
        // Success and every failure other than a held file end the loop at once, since waiting
        // would not change them.
        if (!result.held_open)
            break;
        pause(wait);
        result = attempt();
    }
    return result;
}

// An empty function means a real sleep; see pause_while_busy.
static std::function<void(std::chrono::milliseconds)>& busy_pause()
{
    static std::function<void(std::chrono::milliseconds)> pause;
    return pause;
}

void set_busy_pause(std::function<void(std::chrono::milliseconds)> pause)
{
    busy_pause() = std::move(pause);
}

// Marked maybe_unused because only the Windows versions of rename_file and remove_file use it.
[[maybe_unused]] static void pause_while_busy(std::chrono::milliseconds wait)
{
    if (busy_pause())
        busy_pause()(wait);
    else
        std::this_thread::sleep_for(wait);
}

// Lets callers handle errno values alone on every system. Several codes share one value, so the
// translation cannot be reversed.
int errno_from_windows_error(unsigned long code)
{
    // The codes are Windows' own (winerror.h), spelled out so the table is tested on any system.
    static constexpr std::pair<unsigned long, int> table[] = {
        {2, ENOENT},          // ERROR_FILE_NOT_FOUND
        {3, ENOENT},          // ERROR_PATH_NOT_FOUND
        {4, EMFILE},          // ERROR_TOO_MANY_OPEN_FILES
        {5, EACCES},          // ERROR_ACCESS_DENIED
        {8, ENOMEM},          // ERROR_NOT_ENOUGH_MEMORY
        {14, ENOMEM},         // ERROR_OUTOFMEMORY
        {15, ENOENT},         // ERROR_INVALID_DRIVE
        {17, EXDEV},          // ERROR_NOT_SAME_DEVICE
        {19, EROFS},          // ERROR_WRITE_PROTECT
        {32, EACCES},         // ERROR_SHARING_VIOLATION
        {33, EACCES},         // ERROR_LOCK_VIOLATION
        {39, ENOSPC},         // ERROR_HANDLE_DISK_FULL
        {80, EEXIST},         // ERROR_FILE_EXISTS
        {112, ENOSPC},        // ERROR_DISK_FULL
        {123, EINVAL},        // ERROR_INVALID_NAME
        {145, ENOTEMPTY},     // ERROR_DIR_NOT_EMPTY
        {183, EEXIST},        // ERROR_ALREADY_EXISTS
        {206, ENAMETOOLONG},  // ERROR_FILENAME_EXCED_RANGE
        {267, ENOTDIR},       // ERROR_DIRECTORY
    };
    for (const auto& [windows, number] : table)
        if (windows == code)
            return number;
    // An unlisted code still gives a nonzero value, so a failure cannot be mistaken for success.
    return EIO;
}

#ifdef _WIN32

namespace {

// Whether another process has the file open without letting others delete or rename it: then even
// a request that asks for nothing but that right is refused for sharing, not for permission.
bool held_by_another_program(const fs::path& path)
{
    // Sharing everything means this request conflicts only with a handle that itself denies
    // deletion. The flags allow folders to be opened and make a link be examined instead of its
    // target.
    const HANDLE handle = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    // DELETE is a right to delete, not a deletion; closing the handle leaves the file in place.
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    const DWORD code = GetLastError();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

// Takes the error code as an argument because its own checks make system calls that overwrite the
// last error.
FileOpError failure(DWORD code, std::initializer_list<const fs::path*> paths)
{
    bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    // Replacing a file that another program has open is refused as "access denied".
    if (!held && code == ERROR_ACCESS_DENIED)
        held = std::any_of(paths.begin(), paths.end(),
                           [](const fs::path* path) { return held_by_another_program(*path); });
    // held is what makes retry_while_held try again, so it must be true just for states that can
    // pass.
    return {held ? EACCES : errno_from_windows_error(code), held};
}

FileOpError rename_once(const fs::path& from, const fs::path& to)
{
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return {};
    // Read before is_directory, which may change the last error.
    const DWORD code = GetLastError();
    std::error_code ignored;
    // A folder in the target's place is a lasting obstacle, so it is reported as such and not
    // retried, even where Windows says just "access denied".
    if (fs::is_directory(to, ignored))
        return {EISDIR, false};
    return failure(code, {&to, &from});
}

FileOpError remove_once(const fs::path& path)
{
    if (DeleteFileW(path.c_str()))
        return {};
    DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Windows refuses to delete a read-only file, whereas Unix asks only for write access to the
    // folder. Clearing the attribute and trying once more gives the same behaviour on both.
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            if (DeleteFileW(path.c_str()))
                return {};
            // Taken before the attributes are put back, as that call may change it.
            code = GetLastError();
            // The file is still there, so it gets its read-only mark back.
            SetFileAttributesW(path.c_str(), attributes);
        }
    }
    return failure(code, {&path});
}

}  // namespace

FileOpError rename_file(const fs::path& from, const fs::path& to)
{
    return retry_while_held([&] { return rename_once(from, to); }, busy_pauses(Platform::Windows), pause_while_busy);
}

FileOpError remove_file(const fs::path& path)
{
    return retry_while_held([&] { return remove_once(path); }, busy_pauses(Platform::Windows), pause_while_busy);
}

// Checks the top folder without holding it, and follows a link there. On Windows fd_ is no
// descriptor but a mark: 0 for usable, -1 for not.
FolderHandle::FolderHandle(const fs::path& folder) : folder_(folder)
{
    std::error_code error;
    fd_ = fs::is_directory(folder, error) ? 0 : -1;
    if (fd_ < 0)
        errno = ENOENT;
}

FolderHandle::FolderHandle(const FolderHandle& parent, const fs::path& name, bool create)
    : folder_(parent.folder_ / name)
{
    if (!parent.valid()) {
        errno = ENOENT;
        return;
    }
    // An existing entry of that name is accepted for now; the checks after opening find out
    // whether it is a real folder.
    if (create && !CreateDirectoryW(folder_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        errno = errno_from_windows_error(GetLastError());
        return;
    }
    // Without FILE_SHARE_DELETE nobody can rename or remove the folder while it is held, so no link
    // can take its place; its files stay free to be made, renamed and removed.
    const HANDLE handle = CreateFileW(folder_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_from_windows_error(GetLastError());
        return;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        errno = errno_from_windows_error(GetLastError());
        CloseHandle(handle);
        return;
    }
    // Tested before the folder attribute, because a junction carries both. ELOOP matches what the
    // Unix version reports for a link.
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        CloseHandle(handle);
        errno = ELOOP;
        return;
    }
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        errno = ENOTDIR;
        return;
    }
    // Reached only after every check; from here the destructor closes the handle, while the exits
    // above close it themselves.
    held_ = handle;
    fd_ = 0;
}

FolderHandle::~FolderHandle()
{
    if (held_)
        CloseHandle(static_cast<HANDLE>(held_));
}

std::FILE* FolderHandle::create_new(const fs::path& name) const
{
    // CREATE_NEW, not fopen's "x": msvcrt ignores "x" and would open an existing file. Hidden from
    // the start, and not inherited by the programs this process starts.
    const fs::path path = folder_ / name;
    // FILE_SHARE_DELETE lets the file be renamed or removed while it is still open for writing.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_from_windows_error(GetLastError());
        return nullptr;
    }
    // On success the descriptor owns the handle, so from then on the handle must not be closed
    // directly.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        // Falls back to EMFILE so that a null result never comes with errno 0.
        const int saved = errno ? errno : EMFILE;
        CloseHandle(handle);
        DeleteFileW(path.c_str());
        errno = saved;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (!file) {
        const int saved = errno;
        // Closes the handle too. The new, empty file is then deleted so that a failed call leaves
        // nothing behind.
        _close(fd);
        DeleteFileW(path.c_str());
        errno = saved;
    }
    return file;
}

// Takes off the hidden mark that create_new set. A file that is already visible is left alone and
// counts as success.
FileOpError FolderHandle::reveal(const fs::path& name) const
{
    const fs::path path = folder_ / name;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {errno_from_windows_error(GetLastError()), false};
    if (!(attributes & FILE_ATTRIBUTE_HIDDEN))
        return {};
    const DWORD visible = attributes & ~FILE_ATTRIBUTE_HIDDEN;
    // FILE_ATTRIBUTE_NORMAL is how Windows writes "no attributes", needed when hidden was the only
    // one.
    if (!SetFileAttributesW(path.c_str(), visible ? visible : FILE_ATTRIBUTE_NORMAL))
        return {errno_from_windows_error(GetLastError()), false};
    return {};
}

FileOpError FolderHandle::rename(const fs::path& from, const fs::path& to) const
{
    return rename_file(folder_ / from, folder_ / to);
}

FileOpError FolderHandle::remove(const fs::path& name) const
{
    return remove_file(folder_ / name);
}

std::FILE* FolderHandle::open_for_reading(const fs::path& name) const
{
    return _wfopen((folder_ / name).c_str(), L"rb");
}

#else

FileOpError rename_file(const fs::path& from, const fs::path& to)
{
    // held_open stays false, as an open file does not block a rename on Unix; no retry is needed.
    return {std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno, false};
}

FileOpError remove_file(const fs::path& path)
{
    // unlink rather than std::remove, which would also delete an empty folder.
    return {unlink(path.c_str()) == 0 ? 0 : errno, false};
}

FolderHandle::FolderHandle(const fs::path& folder) : folder_(folder)
{
    // Follows a link to the top folder, unlike the constructor for folders below it. On failure
    // fd_ is -1 and errno tells the reason.
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderHandle::FolderHandle(const FolderHandle& parent, const fs::path& name, bool create)
    : folder_(parent.folder_ / name)
{
    if (!parent.valid()) {
        errno = EBADF;
        return;
    }
    const auto open_folder = [&] {
        // Resolved from the parent's descriptor, so the parent may be renamed meanwhile without
        // changing which folder is opened.
        return openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    fd_ = open_folder();
    // A folder that another worker makes at the same moment is no error.
    if (fd_ < 0 && errno == ENOENT && create) {
        // The umask reduces these permissions. On a failure other than EEXIST, fd_ is still
        // negative and errno comes from mkdirat.
        if (mkdirat(parent.fd_, name.c_str(), 0777) != 0 && errno != EEXIST)
            return;
        // Opening again puts whatever is there now through the same checks, whoever made it.
        fd_ = open_folder();
    }
    if (fd_ >= 0)
        return;
    // O_NOFOLLOW|O_DIRECTORY reports a link as ELOOP on Linux but as ENOTDIR elsewhere.
    const int saved = errno;
    struct stat status {};
    // Looks at the entry itself to tell a link from a plain file, so callers get ELOOP for links
    // on every system. If it cannot be examined, the first error stands.
    if ((saved == ELOOP || saved == ENOTDIR) && fstatat(parent.fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        errno = S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
    else
        errno = saved;
}

FolderHandle::~FolderHandle()
{
    if (fd_ >= 0)
        close(fd_);
}

std::FILE* FolderHandle::create_new(const fs::path& name) const
{
    // O_EXCL makes the call fail if the name exists in any form, a dangling link included, so
    // nothing is ever overwritten.
    const int fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int saved = errno;
        close(fd);
        // Removes the empty file just made, so a failed call leaves no trace.
        unlinkat(fd_, name.c_str(), 0);
        errno = saved;
    }
    return file;
}

FileOpError FolderHandle::reveal(const fs::path&) const
{
    // create_new makes visible files here, so there is nothing to undo.
    return {};
}

FileOpError FolderHandle::rename(const fs::path& from, const fs::path& to) const
{
    // Both names are taken relative to the same open folder. An existing file of the new name is
    // replaced in one step.
    return {renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? 0 : errno, false};
}

FileOpError FolderHandle::remove(const fs::path& name) const
{
    return {unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno, false};
}

std::FILE* FolderHandle::open_for_reading(const fs::path& name) const
{
    // A link as the last part fails with ELOOP, and O_NONBLOCK keeps a FIFO from holding up the
    // open.
    const int fd = openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

#endif

bool FolderHandle::valid() const
{
    // Holds for both systems: 0 is a valid descriptor on Unix and the mark for usable on Windows.
    return fd_ >= 0;
}

// ---- the running process -------------------------------------------------------------------------

std::FILE* claim_stdout(std::FILE** input)
{
#ifdef _WIN32
    // Text mode would turn CR LF into LF and stop at a Ctrl-Z byte, which would damage binary
    // input.
    _setmode(_fileno(stdin), _O_BINARY);
    // The copy must be made before the next line points stdout at stderr, or the real output would
    // be lost. Anything later printed to stdout goes to stderr and cannot mix with the data.
    const int fd = _dup(_fileno(stdout));
    _dup2(_fileno(stderr), _fileno(stdout));
    *input = stdin;
    return fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
    // Picks a free descriptor from 3 up, clear of the standard ones, which started programs do not
    // inherit.
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // The new stdout carries no close-on-exec mark, so programs started later print to stderr as
    // well. Text still in stdout's buffer would also end up there, so call this before printing.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    fcntl(STDIN_FILENO, F_SETFD, FD_CLOEXEC);
    *input = stdin;
    // Null means the copy or the stream could not be made; stdout stays redirected even then.
    return fd < 0 ? nullptr : fdopen(fd, "w");
#endif
}

void ignore_broken_pipes()
{
#ifndef _WIN32
    // Writing to a pipe whose reader is gone then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

fs::path running_program()
{
#if defined(_WIN32)
    // Large enough for the longest path Windows supports, so the name is not cut short.
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // The length leaves out the terminating null and is 0 on failure, which gives an empty path.
    buffer.resize(length);
    return fs::path(buffer);
#elif defined(__linux__)
    std::error_code error;
    // The link's target is the running file itself, however the program was called. On an error
    // the path is empty.
    return fs::read_symlink("/proc/self/exe", error);
#elif defined(__APPLE__)
    char buffer[4096];
    uint32_t size = sizeof buffer;
    // A nonzero answer means the buffer is too small; the path then counts as unknown.
    if (_NSGetExecutablePath(buffer, &size) != 0)
        return {};
    std::error_code error;
    // The system may hand back a path with links or dots in it, which canonical resolves; on an
    // error the result is empty.
    return fs::canonical(buffer, error);
#else
    return {};
#endif
}

}  // namespace vopplet
