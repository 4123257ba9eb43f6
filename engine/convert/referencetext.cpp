// SPDX-License-Identifier: MIT
#include "referencetext.h"

#include "drawingbytes.h"
#include "handles.h"
#include "text.h"

#include <glib.h>

#include <algorithm>

namespace vopplet::refscan {

// Never returns, so callers may go on to use the value they have just tested. The why lands
// between the parentheses, so it should read as a bare clause without a full stop.
[[noreturn]] void refuse_unreadable(std::string_view why)
{
    throw Refused{Why::Unreadable, "could not be checked for references to files outside its folder (" +
                                       std::string(why) + "), so it is not handed to Inkscape"};
}

bool istarts_with(std::string_view text, std::size_t at, std::string_view prefix)
{
    // The bound on at comes first because the subtraction is unsigned and would wrap for a
    // position past the end.
    return at <= text.size() && text.size() - at >= prefix.size() && ascii_iequal(text.substr(at, prefix.size()), prefix);
}

namespace {

void append_utf8(std::string& out, gunichar c)
{
    // g_unichar_to_utf8 writes at most six bytes and no terminator, so its returned length is what
    // gets appended.
    char buffer[8];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
}

struct CssChar {
    gunichar c;
    bool escaped;
};

// CSS text with its escapes decoded, each character marked when it was written escaped: an escaped
// quote does not end a string, an escaped '(' does not open a function, yet "u\72l(" is url(.
std::vector<CssChar> css_chars(std::string_view text)
{
    // The text must be valid UTF-8, since the GLib calls step from character to character by the
    // lead byte alone.
    std::vector<CssChar> out;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        gunichar c = g_utf8_get_char(p);
        p = g_utf8_next_char(p);
        // A backslash that ends the text has nothing to escape and stays an ordinary character.
        if (c != '\\' || p >= end) {
            out.push_back({c, false});
            continue;
        }
        if (g_ascii_isxdigit(*p)) {
            gunichar value = 0;
            // Up to six hex digits make one character: in "u\72l(" the digits stop at l, giving
            // 0x72, which is r.
            for (int n = 0; n < 6 && p < end && g_ascii_isxdigit(*p); ++n, ++p)
                value = value * 16 + static_cast<gunichar>(g_ascii_xdigit_value(*p));
            // One space after the digits belongs to the escape, so "\72 l" reads as rl.
            if (p < end && is_markup_space(*p))
                ++p;
            // Zero, surrogates and values beyond Unicode's range become the replacement character.
            out.push_back({g_unichar_validate(value) && value != 0 ? value : 0xFFFD, true});
        } else if (*p == '\n' || *p == '\r' || *p == '\f') {
            ++p;  // a line continued inside a string
        } else {
            out.push_back({g_utf8_get_char(p), true});
            p = g_utf8_next_char(p);
        }
    }
    return out;
}

// Ignores the escaped mark, so a keyword spelled with escapes still matches. The word must be
// lower-case ASCII, as only the sheet's side is lowered, and at may equal chars.size() but not
// exceed it, or the subtraction wraps.
bool matches_word(const std::vector<CssChar>& chars, std::size_t at, std::string_view word)
{
    if (chars.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (g_unichar_tolower(chars[at + i].c) != static_cast<gunichar>(word[i]))
            return false;
    return true;
}

bool is_plain(const CssChar& ch, gunichar c) { return !ch.escaped && ch.c == c; }

std::string css_string(const std::vector<CssChar>& chars, std::size_t from, std::size_t to)
{
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        append_utf8(out, chars[i].c);
    return out;
}

// From a quote at i: the string's text, and i past its closing quote.
std::string css_quoted(const std::vector<CssChar>& chars, std::size_t& i)
{
    const gunichar quote = chars[i].c;
    const std::size_t start = ++i;
    // An unclosed string runs to the end of the text, leaving i at chars.size().
    while (i < chars.size() && !is_plain(chars[i], quote))
        ++i;
    std::string value = css_string(chars, start, i);
    if (i < chars.size())
        ++i;
    return value;
}

void skip_css_space(const std::vector<CssChar>& chars, std::size_t& i)
{
    for (;;) {
        // The test below 128 comes before the cast to char, which would cut U+0120 down to 0x20, a
        // space.
        while (i < chars.size() && !chars[i].escaped && chars[i].c < 128 && is_markup_space(static_cast<char>(chars[i].c)))
            ++i;
        // Comments count as space, and the outer loop goes round again for whatever follows one.
        // An unclosed comment takes the rest, with i held to chars.size().
        if (i + 1 < chars.size() && is_plain(chars[i], '/') && is_plain(chars[i + 1], '*')) {
            i += 2;
            while (i + 1 < chars.size() && !(is_plain(chars[i], '*') && is_plain(chars[i + 1], '/')))
                ++i;
            i = std::min(chars.size(), i + 2);
        } else {
            return;
        }
    }
}

}  // namespace

// ---- CSS ----

std::vector<CssReference> css_references(std::string_view text)
{
    std::vector<CssReference> found;
    const std::vector<CssChar> chars = css_chars(text);
    bool importing = false;  // the url() just after an @import
    // Moves on one character whatever a match has consumed, so a url( inside a quoted string is
    // reported as well.
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (matches_word(chars, i, "url")) {
            std::size_t j = i + 3;
            skip_css_space(chars, j);
            if (j >= chars.size() || !is_plain(chars[j], '('))
                continue;
            ++j;
            skip_css_space(chars, j);
            if (j < chars.size() && (is_plain(chars[j], '"') || is_plain(chars[j], '\''))) {
                found.push_back({css_quoted(chars, j), importing});
            } else {
                const std::size_t start = j;
                while (j < chars.size() && !is_plain(chars[j], ')'))
                    ++j;
                found.push_back({std::string(trimmed(css_string(chars, start, j))), importing});
            }
            // An @import claims one url() only; those after it are reported as images again.
            importing = false;
        } else if (is_plain(chars[i], '@') && matches_word(chars, i + 1, "import")) {
            // Seven is the @ and the six letters of import.
            std::size_t j = i + 7;
            skip_css_space(chars, j);
            if (j < chars.size() && (is_plain(chars[j], '"') || is_plain(chars[j], '\'')))
                found.push_back({css_quoted(chars, j), true});
            else if (matches_word(chars, j, "url"))
                importing = true;
            else
                refuse_unreadable("it has an @import that names no file");
        }
    }
    return found;
}

std::string css_text(std::string_view bytes)
{
    if (bytes.starts_with("\xfe\xff") || bytes.starts_with("\xff\xfe")) {
        gsize written = 0;
        GCharPtr out(g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", "UTF-16", nullptr, &written, nullptr));
        if (!out)
            refuse_unreadable("a style sheet it uses is not valid UTF-16");
        // The length is given explicitly, as converted text may hold a NUL that would cut a plain
        // C string short.
        return std::string(out.get(), written);
    }
    if (bytes.starts_with("\xef\xbb\xbf"))
        bytes.remove_prefix(3);
    GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    return valid.get();
}

// ---- references as written ----

std::string percent_decoded(std::string_view text)
{
    // A single pass, so "%2541" gives "%41" and not "A". A percent sign without two hex digits
    // after it is kept as written.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) && g_ascii_isxdigit(text[i + 2])) {
            out += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool has_scheme(std::string_view ref)
{
    if (ref.empty() || !g_ascii_isalpha(ref[0]))
        return false;
    // A character no scheme may hold ends the search, so "icons/a:b.png" stops at the slash and
    // counts as a path.
    for (char c : ref) {
        if (c == ':')
            return true;
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

// The ref must already start with "data:", whose five characters are skipped unchecked. Without a
// comma there is no payload and both fields come back empty.
DataUrl decoded_data_url(std::string_view ref)
{
    const std::size_t comma = ref.find(',');
    if (comma == std::string_view::npos)
        return {};
    const std::string_view header = ref.substr(5, comma - 5);
    DataUrl data;
    for (char c : trimmed(header.substr(0, header.find(';'))))
        data.media_type += ascii_lower(c);
    const bool base64 = header.size() >= 7 && ascii_iequal(header.substr(header.size() - 7), ";base64");
    // Percent escapes go before base64: the decoder skips characters outside its alphabet, so an
    // undecoded "%3D" would add 3 and D as data.
    std::string payload = percent_decoded(ref.substr(comma + 1));
    // Checked before base64 decoding, which only shrinks the payload, so the limit holds for the
    // result too.
    if (payload.size() > max_drawing_bytes)
        refuse_unreadable("a data: URL in it is too large");
    if (!base64) {
        data.bytes = std::move(payload);
        return data;
    }
    std::erase_if(payload, [](char c) { return is_markup_space(c); });
    // Room for the most the decoder may write: 10 characters get 9 bytes and yield at most 7. The
    // resize below trims to what was written.
    data.bytes.resize(payload.size() / 4 * 3 + 3);
    gint state = 0;
    guint save = 0;
    const gsize written = g_base64_decode_step(payload.data(), payload.size(),
                                               reinterpret_cast<guchar*>(data.bytes.data()), &state, &save);
    data.bytes.resize(written);
    return data;
}

}  // namespace vopplet::refscan
