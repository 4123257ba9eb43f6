// SPDX-License-Identifier: MIT
#include "references.h"

#include "fsutil.h"
#include "handles.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

// Bounds that no real drawing meets: entity expansion (against entity bombs), the size of a
// drawing once decompressed, and how many drawings and style sheets one drawing may pull in.
constexpr std::size_t max_expanded_bytes = std::size_t{16} << 20;
constexpr std::size_t max_document_bytes = std::size_t{256} << 20;
constexpr int max_entity_depth = 16;
constexpr int max_documents = 64;
constexpr int max_nesting = 8;

struct Refused {
    std::string reason;
};

[[noreturn]] void refuse_outside(std::string_view reference)
{
    throw Refused{"refers to a file outside the drawing's folder, which is not read: '" + std::string(reference) + "'"};
}

[[noreturn]] void refuse_unreadable(std::string_view why)
{
    throw Refused{"could not be checked for references to files outside its folder (" + std::string(why) +
                  "), so it is not handed to Inkscape"};
}


char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool istarts_with(std::string_view text, std::size_t at, std::string_view prefix)
{
    return at <= text.size() && text.size() - at >= prefix.size() && iequals(text.substr(at, prefix.size()), prefix);
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view local_name(std::string_view name)
{
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_gzip(std::string_view bytes) { return bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b'; }

void append_utf8(std::string& out, gunichar c)
{
    char buffer[8];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
}

// ---- bytes to the UTF-8 text of the document ----

std::string gunzipped(std::string_view bytes)
{
    GObjectPtr<GObject> decompressor(G_OBJECT(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP)));
    std::string out;
    char buffer[65536];
    const char* in = bytes.data();
    std::size_t left = bytes.size();
    for (;;) {
        gsize read = 0, written = 0;
        GError* raw = nullptr;
        const GConverterResult result =
            g_converter_convert(G_CONVERTER(decompressor.get()), in, left, buffer, sizeof buffer,
                                G_CONVERTER_INPUT_AT_END, &read, &written, &raw);
        GErrorPtr error(raw);
        if (result == G_CONVERTER_ERROR)
            refuse_unreadable("its compressed data is damaged");
        in += read;
        left -= read;
        out.append(buffer, written);
        if (out.size() > max_document_bytes)
            refuse_unreadable("it is too large once decompressed");
        if (result == G_CONVERTER_FINISHED)
            return out;
    }
}

// The encoding named in the XML declaration, empty when none is.
std::string declared_encoding(std::string_view text)
{
    if (!text.starts_with("<?xml"))
        return {};
    const std::string_view decl = text.substr(0, text.find("?>"));
    const std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return {};
    std::size_t i = decl.find_first_of("\"'", at);
    if (i == std::string_view::npos)
        return {};
    const std::size_t end = decl.find(decl[i], i + 1);
    return std::string(decl.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
}

bool names_utf8(std::string_view encoding)
{
    return encoding.empty() || iequals(encoding, "utf-8") || iequals(encoding, "utf8") || iequals(encoding, "us-ascii") ||
           iequals(encoding, "ascii");
}

std::string converted(std::string_view bytes, const char* from)
{
    gsize written = 0;
    GError* raw = nullptr;
    GCharPtr out(g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", from, nullptr, &written, &raw));
    GErrorPtr error(raw);
    if (!out)
        refuse_unreadable(std::string("it is not valid ") + from);
    return std::string(out.get(), written);
}

std::string utf8_text(std::string_view bytes)
{
    if (bytes.starts_with("\xef\xbb\xbf"))
        bytes.remove_prefix(3);
    else if (bytes.starts_with("\xfe\xff") || bytes.starts_with("\xff\xfe"))
        return converted(bytes, "UTF-16");
    else if (bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0'))
        return converted(bytes, bytes[0] == '\0' ? "UTF-16BE" : "UTF-16LE");
    const std::string encoding = declared_encoding(bytes);
    if (!names_utf8(encoding))
        return converted(bytes, encoding.c_str());
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        refuse_unreadable("it is not valid UTF-8");
    return std::string(bytes);
}

// ---- XML references in text: &#n;, &#xh;, the predefined entities and the document's own ----

bool is_predefined_entity(std::string_view name)
{
    return name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos";
}

// The character a reference &#...; names; refuses a malformed one, as XML does.
gunichar character_reference(std::string_view body)
{
    const bool hex = body.size() > 1 && body[1] == 'x';
    const std::string digits(body.substr(hex ? 2 : 1));
    if (digits.empty() || digits.size() > 8 || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        refuse_unreadable("it has a malformed character reference");
    const unsigned long value = std::stoul(digits, nullptr, hex ? 16 : 10);
    if (value == 0 || !g_unichar_validate(static_cast<gunichar>(value)))
        refuse_unreadable("it has a malformed character reference");
    return static_cast<gunichar>(value);
}

class Entities {
public:
    // An entity value as declared: character references are replaced now, entity references on use.
    void declare(const std::string& name, std::string_view literal)
    {
        std::string value;
        for (std::size_t i = 0; i < literal.size(); ++i) {
            if (literal[i] == '&' && i + 1 < literal.size() && literal[i + 1] == '#') {
                const std::size_t end = literal.find(';', i);
                if (end == std::string_view::npos)
                    refuse_unreadable("it has a malformed character reference");
                append_utf8(value, character_reference(literal.substr(i + 1, end - i - 1)));
                i = end;
            } else {
                value += literal[i];
            }
        }
        values_.emplace(name, std::move(value));  // the first declaration counts, as in XML
    }

    bool empty() const { return values_.empty(); }

    // text with every reference to a declared entity replaced by its value, recursively. Character
    // references and predefined entities stay for the XML parser. An entity whose value holds markup
    // or quotes would be read differently by a textual replacement, so it is not made sense of.
    std::string expanded(std::string_view text, int depth = 0)
    {
        if (depth > max_entity_depth)
            refuse_unreadable("its entities nest too deep");
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '&') {
                out += text[i];
                continue;
            }
            const std::size_t end = text.find(';', i);
            if (end == std::string_view::npos || end - i > 256)
                refuse_unreadable("it has a malformed entity reference");
            const std::string_view name = text.substr(i + 1, end - i - 1);
            if (name.starts_with("#") || is_predefined_entity(name)) {
                out.append(text.substr(i, end - i + 1));
            } else {
                out += value_of(std::string(name), depth);
            }
            i = end;
        }
        return out;
    }

private:
    // Each entity is expanded once; every use counts against the bound, so nested entities that
    // multiply (an entity bomb) stop within it.
    const std::string& value_of(const std::string& name, int depth)
    {
        auto done = expanded_.find(name);
        if (done == expanded_.end()) {
            const auto found = values_.find(name);
            if (found == values_.end())
                refuse_unreadable("it uses an undeclared entity '" + name + "'");
            std::string value = expanded(found->second, depth + 1);
            if (value.find_first_of("<\"'") != std::string::npos)
                refuse_unreadable("its entity '" + name + "' holds markup");
            done = expanded_.emplace(name, std::move(value)).first;
        }
        used_bytes_ += done->second.size();
        if (used_bytes_ > max_expanded_bytes)
            refuse_unreadable("its entities expand beyond any drawing's size");
        return done->second;
    }

    std::map<std::string, std::string> values_;
    std::map<std::string, std::string> expanded_;
    std::size_t used_bytes_ = 0;
};

// XML character references and predefined entities of a value GMarkup does not see (a processing
// instruction's pseudo-attribute).
std::string xml_unescaped(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t end = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
        if (end == std::string_view::npos) {
            out += text[i];
            continue;
        }
        const std::string_view name = text.substr(i + 1, end - i - 1);
        if (name.starts_with("#"))
            append_utf8(out, character_reference(name));
        else if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else refuse_unreadable("it uses an undeclared entity '" + std::string(name) + "'");
        i = end;
    }
    return out;
}

// ---- the DOCTYPE ----

struct Cursor {
    std::string_view text;
    std::size_t at = 0;

    bool done() const { return at >= text.size(); }
    void skip_space()
    {
        while (!done() && is_space(text[at]))
            ++at;
    }
    bool take(std::string_view word)
    {
        if (text.substr(at).starts_with(word)) {
            at += word.size();
            return true;
        }
        return false;
    }
    std::string_view name()
    {
        const std::size_t start = at;
        while (!done() && !is_space(text[at]) && text[at] != '>' && text[at] != '[' && text[at] != '"' && text[at] != '\'')
            ++at;
        return text.substr(start, at - start);
    }
    std::string_view quoted()
    {
        skip_space();
        if (done() || (text[at] != '"' && text[at] != '\''))
            refuse_unreadable("its document type declaration is malformed");
        const std::size_t end = text.find(text[at], at + 1);
        if (end == std::string_view::npos)
            refuse_unreadable("its document type declaration is malformed");
        const std::string_view value = text.substr(at + 1, end - at - 1);
        at = end + 1;
        return value;
    }
    // Past the '>' that ends a declaration, quoted '>' not counting.
    void skip_declaration()
    {
        while (!done() && text[at] != '>') {
            if (text[at] == '"' || text[at] == '\'')
                quoted();
            else
                ++at;
        }
        if (done())
            refuse_unreadable("its document type declaration is malformed");
        ++at;
    }
    void skip_past(std::string_view end)
    {
        const std::size_t found = text.find(end, at);
        if (found == std::string_view::npos)
            refuse_unreadable("its document type declaration is malformed");
        at = found + end.size();
    }
};

// <!ENTITY [%] name ("value" | SYSTEM "uri" | PUBLIC "id" "uri") [NDATA n]>, after "<!ENTITY".
void entity_declaration(Cursor& in, Entities& entities)
{
    in.skip_space();
    const bool parameter = in.take("%");
    in.skip_space();
    const std::string name(in.name());
    in.skip_space();
    if (in.take("SYSTEM")) {
        throw Refused{"declares an external entity, which is not read: '" + std::string(in.quoted()) + "'"};
    } else if (in.take("PUBLIC")) {
        in.quoted();
        throw Refused{"declares an external entity, which is not read: '" + std::string(in.quoted()) + "'"};
    }
    const std::string_view value = in.quoted();
    // A parameter entity is used only inside the declarations, where a use is refused below.
    if (!parameter && !name.empty())
        entities.declare(name, value);
    in.skip_declaration();
}

// The DOCTYPE's internal subset, after '['. Its external one Inkscape does not load.
void internal_subset(Cursor& in, Entities& entities)
{
    for (;;) {
        in.skip_space();
        if (in.done())
            refuse_unreadable("its document type declaration is malformed");
        if (in.take("]"))
            return;
        if (in.take("<!--"))
            in.skip_past("-->");
        else if (in.take("<?"))
            in.skip_past("?>");
        else if (in.take("<!ENTITY"))
            entity_declaration(in, entities);
        else if (in.take("<!ELEMENT") || in.take("<!NOTATION"))
            in.skip_declaration();
        else if (in.take("<!ATTLIST"))
            refuse_unreadable("it declares default attribute values");  // which could name files
        else if (in.take("%"))
            refuse_unreadable("it uses a parameter entity");
        else
            refuse_unreadable("its document type declaration is malformed");
    }
}

// Takes the DOCTYPE out of text (GMarkup cannot read one with declarations), keeping its entities.
std::string without_doctype(const std::string& text, Entities& entities)
{
    const std::size_t start = text.find("<!DOCTYPE");
    if (start == std::string::npos)
        return text;
    // Only the prolog may hold one: past the first element it is an error GMarkup reports.
    const std::size_t first_element = [&] {
        for (std::size_t i = text.find('<'); i != std::string::npos; i = text.find('<', i + 1))
            if (i + 1 < text.size() && text[i + 1] != '?' && text[i + 1] != '!')
                return i;
        return std::string::npos;
    }();
    if (start > first_element)
        return text;
    Cursor in{text, start + std::strlen("<!DOCTYPE")};
    for (;;) {
        in.skip_space();
        if (in.done())
            refuse_unreadable("its document type declaration is malformed");
        if (in.take(">"))
            break;
        if (in.take("["))
            internal_subset(in, entities);
        else if (text[in.at] == '"' || text[in.at] == '\'')
            in.quoted();
        else if (in.name().empty())
            refuse_unreadable("its document type declaration is malformed");
    }
    return text.substr(0, start) + text.substr(in.at);
}

// ---- CSS ----

struct CssChar {
    gunichar c;
    bool escaped;
};

// CSS text with its escapes decoded, each character marked when it was written escaped: an escaped
// quote does not end a string, an escaped '(' does not open a function, yet "u\72l(" is url(.
std::vector<CssChar> css_chars(std::string_view text)
{
    std::vector<CssChar> out;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        gunichar c = g_utf8_get_char(p);
        p = g_utf8_next_char(p);
        if (c != '\\' || p >= end) {
            out.push_back({c, false});
            continue;
        }
        if (g_ascii_isxdigit(*p)) {
            gunichar value = 0;
            for (int n = 0; n < 6 && p < end && g_ascii_isxdigit(*p); ++n, ++p)
                value = value * 16 + static_cast<gunichar>(g_ascii_xdigit_value(*p));
            if (p < end && is_space(*p))
                ++p;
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
        while (i < chars.size() && !chars[i].escaped && chars[i].c < 128 && is_space(static_cast<char>(chars[i].c)))
            ++i;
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

// The files a piece of CSS loads: url(...) (Inkscape allows space before the parenthesis) and
// @import "...".
std::vector<std::string> css_references(std::string_view text)
{
    std::vector<std::string> found;
    const std::vector<CssChar> chars = css_chars(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (matches_word(chars, i, "url")) {
            std::size_t j = i + 3;
            skip_css_space(chars, j);
            if (j >= chars.size() || !is_plain(chars[j], '('))
                continue;
            ++j;
            skip_css_space(chars, j);
            if (j < chars.size() && (is_plain(chars[j], '"') || is_plain(chars[j], '\''))) {
                found.push_back(css_quoted(chars, j));
            } else {
                const std::size_t start = j;
                while (j < chars.size() && !is_plain(chars[j], ')'))
                    ++j;
                found.push_back(std::string(trimmed(css_string(chars, start, j))));
            }
        } else if (is_plain(chars[i], '@') && matches_word(chars, i + 1, "import")) {
            std::size_t j = i + 7;
            skip_css_space(chars, j);
            if (j < chars.size() && (is_plain(chars[j], '"') || is_plain(chars[j], '\'')))
                found.push_back(css_quoted(chars, j));
            else if (!matches_word(chars, j, "url"))
                refuse_unreadable("it has an @import that names no file");
        }
    }
    return found;
}

// ---- the scanner ----

enum class Kind { Document, StyleSheet, Base };

class Scanner {
public:
    explicit Scanner(fs::path root) : root_(std::move(root)) {}

    void document(const fs::path& file, std::string_view bytes, int nesting);
    void reference(const fs::path& base, std::string_view written, Kind kind, int nesting);
    void style_sheet(const fs::path& file, int nesting);
    void css(const fs::path& base, std::string_view text, int nesting)
    {
        for (const std::string& ref : css_references(text))
            reference(base, ref, Kind::StyleSheet, nesting);
    }
    // False for a file already looked into (a sprite sheet <use>d a hundred times is read once).
    bool first_visit(const fs::path& file, int nesting)
    {
        if (seen_.contains(file))
            return false;
        if (nesting > max_nesting || static_cast<int>(seen_.size()) >= max_documents)
            refuse_unreadable("it pulls in too many drawings and style sheets");
        seen_.insert(file);
        return true;
    }

private:
    bool inside(const fs::path& path) const
    {
        auto p = path.begin();
        for (auto r = root_.begin(); r != root_.end(); ++r, ++p)
            if (p == path.end() || *p != *r)
                return false;
        return true;
    }
    std::optional<std::string> read_inside(const fs::path& file, bool whole_if_markup);

    fs::path root_;  // canonical
    std::set<fs::path> seen_;
};

std::string percent_decoded(std::string_view text)
{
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
    for (char c : ref) {
        if (c == ':')
            return true;
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

void Scanner::reference(const fs::path& base, std::string_view written, Kind kind, int nesting)
{
    const std::string_view ref = trimmed(written);
    if (ref.empty() || ref.starts_with("#"))
        return;
    if (has_scheme(ref)) {
        if (iequals(ref.substr(0, 5), "data:"))
            return;
        refuse_outside(ref);
    }
    // As written and percent-decoded, whole and without the query or fragment: a reader may take
    // any of them for the path, and each must stay inside.
    std::set<fs::path> targets;
    for (const std::string& form : {std::string(ref), percent_decoded(ref)}) {
        for (const std::size_t cut : {form.size(), form.find('#'), form.find('?')}) {
            std::string path = form.substr(0, cut);
            if (path.empty())
                continue;
            std::replace(path.begin(), path.end(), '\\', '/');
            if (path.front() == '/' || path.find('\0') != std::string::npos || has_scheme(path))
                refuse_outside(ref);
            const fs::path joined = base / path_from_utf8(path);
            if (!inside(joined.lexically_normal()))
                refuse_outside(ref);
            std::error_code error;
            const fs::path real = fs::weakly_canonical(joined, error);
            if (error || !inside(real))
                refuse_outside(ref);
            targets.insert(real);
        }
    }
    if (kind == Kind::Base)
        return;
    // What the file holds is read too, by whichever of the forms names one.
    for (const fs::path& file : targets) {
        if (kind == Kind::StyleSheet) {
            style_sheet(file, nesting + 1);
        } else if (!seen_.contains(file)) {
            if (std::optional<std::string> bytes = read_inside(file, true); bytes && first_visit(file, nesting + 1))
                document(file, *bytes, nesting + 1);
        }
    }
}

// A file's bytes when it is a regular file that may be markup or a style sheet; none for a missing
// file, an image or anything that is not a regular file (a FIFO would block the reader).
std::optional<std::string> Scanner::read_inside(const fs::path& file, bool whole_if_markup)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::status(file, error)))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string head(512, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (whole_if_markup) {
        const std::string_view text = trimmed(head);
        // Markup in UTF-8 or UTF-16, with or without a byte order mark, or compressed.
        const bool markup = is_gzip(head) || text.starts_with("<") || text.starts_with("\xef\xbb\xbf") ||
                            head.starts_with("\xfe\xff") || head.starts_with("\xff\xfe") ||
                            head.starts_with(std::string_view("<\0", 2)) || head.starts_with(std::string_view("\0<", 2));
        if (!markup)
            return std::nullopt;
    }
    std::string bytes = head;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > max_document_bytes)
            refuse_unreadable("a file it refers to is too large");
    }
    return bytes;
}

void Scanner::style_sheet(const fs::path& file, int nesting)
{
    if (!first_visit(file, nesting))
        return;
    if (std::optional<std::string> bytes = read_inside(file, false))
        css(file.parent_path(), utf8_text(*bytes), nesting);
}

// What GMarkup's callbacks share while one document is parsed.
struct MarkupState {
    Scanner& scanner;
    fs::path base;
    int nesting;
    std::vector<bool> in_style;  // one per open element
    std::string style_text;
    std::optional<std::string> refusal;
};

// Runs a callback's work; a refusal stops the parse through GMarkup's own error, as no C++
// exception may pass through GLib's frames.
template <typename Work>
void guarded(MarkupState& state, GError** error, Work&& work)
{
    try {
        work();
        return;
    } catch (const Refused& refused) {
        state.refusal = refused.reason;
    } catch (const std::exception& e) {
        state.refusal = "could not be checked for references to files outside its folder (" + std::string(e.what()) +
                        "), so it is not handed to Inkscape";
    }
    g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "refused");
}

// Whether an attribute's value is worth reading as CSS: path data and numbers, most of what a
// drawing's attributes hold, name nothing.
bool may_hold_css_reference(std::string_view value)
{
    for (std::size_t i = 0; i < value.size(); ++i)
        if (value[i] == '\\' || value[i] == '@' || istarts_with(value, i, "url"))
            return true;
    return false;
}

void on_start(GMarkupParseContext*, const gchar* element, const gchar** names, const gchar** values, gpointer data,
              GError** error)
{
    auto& state = *static_cast<MarkupState*>(data);
    guarded(state, error, [&] {
    const std::string_view element_name = local_name(element);
    const bool hyperlink = element_name == "a";
    for (; *names; ++names, ++values) {
        const std::string_view name = *names;
        const std::string_view local = local_name(name);
        if (iequals(local, "href") || iequals(local, "absref")) {
            if (!hyperlink)
                state.scanner.reference(state.base, *values, Kind::Document, state.nesting);
        } else if (iequals(name, "xml:base")) {
            state.scanner.reference(state.base, *values, Kind::Base, state.nesting);
        } else if (may_hold_css_reference(*values)) {
            state.scanner.css(state.base, *values, state.nesting);
        }
    }
    state.in_style.push_back(iequals(element_name, "style"));
    });
}

void on_end(GMarkupParseContext*, const gchar*, gpointer data, GError** error)
{
    auto& state = *static_cast<MarkupState*>(data);
    guarded(state, error, [&] {
        if (!state.in_style.empty() && state.in_style.back()) {
            state.scanner.css(state.base, state.style_text, state.nesting);
            state.style_text.clear();
        }
        if (!state.in_style.empty())
            state.in_style.pop_back();
    });
}

void on_text(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**)
{
    auto& state = *static_cast<MarkupState*>(data);
    if (!state.in_style.empty() && state.in_style.back())
        state.style_text.append(text, length);
}

// <?xml-stylesheet href="..." ...?>; comments and other instructions name nothing.
void stylesheet_instruction(MarkupState& state, std::string_view pi)
{
    if (!pi.starts_with("<?xml-stylesheet"))
        return;
    for (std::size_t at = pi.find("href"); at != std::string_view::npos; at = pi.find("href", at + 4)) {
        std::size_t i = at + 4;
        while (i < pi.size() && is_space(pi[i]))
            ++i;
        if (i >= pi.size() || pi[i] != '=')
            continue;
        ++i;
        while (i < pi.size() && is_space(pi[i]))
            ++i;
        if (i >= pi.size() || (pi[i] != '"' && pi[i] != '\''))
            refuse_unreadable("its style sheet instruction is malformed");
        const std::size_t end = pi.find(pi[i], i + 1);
        if (end == std::string_view::npos)
            refuse_unreadable("its style sheet instruction is malformed");
        state.scanner.reference(state.base, xml_unescaped(pi.substr(i + 1, end - i - 1)), Kind::StyleSheet,
                                state.nesting);
    }
}

void on_passthrough(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError** error)
{
    auto& state = *static_cast<MarkupState*>(data);
    guarded(state, error, [&] { stylesheet_instruction(state, std::string_view(text, length)); });
}

const GMarkupParser markup_parser{on_start, on_end, on_text, on_passthrough, nullptr};

void Scanner::document(const fs::path& file, std::string_view bytes, int nesting)
{
    std::string unpacked;
    if (is_gzip(bytes)) {
        unpacked = gunzipped(bytes);
        bytes = unpacked;
    }
    if (!may_refer_to_files(bytes))
        return;
    Entities entities;
    std::string text = without_doctype(utf8_text(bytes), entities);
    if (!entities.empty())
        text = entities.expanded(text);
    MarkupState state{*this, file.parent_path(), nesting, {}, {}, std::nullopt};
    GMarkupParseContextPtr context(g_markup_parse_context_new(&markup_parser, G_MARKUP_TREAT_CDATA_AS_TEXT, &state, nullptr));
    GError* raw = nullptr;
    const bool parsed = g_markup_parse_context_parse(context.get(), text.data(), static_cast<gssize>(text.size()), &raw) &&
                        g_markup_parse_context_end_parse(context.get(), &raw);
    GErrorPtr error(raw);
    if (state.refusal)
        throw Refused{*state.refusal};
    if (!parsed)
        refuse_unreadable("it is not well-formed XML");
}

bool triggers(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        switch (bytes[i]) {
        case '\0':
        case '&':
        case '\\':
            return true;
        case '<':
            if (i + 1 < bytes.size() && bytes[i + 1] == '!' && !(i + 2 < bytes.size() && bytes[i + 2] == '-'))
                return true;  // a DOCTYPE or CDATA section; comments name nothing
            break;
        case 'r':
        case 'R':
            if (istarts_with(bytes, i, "ref"))
                return true;  // href, absref
            break;
        case 'u':
        case 'U':
            if (istarts_with(bytes, i, "url")) {
                std::size_t j = i + 3;
                while (j < bytes.size() && is_space(bytes[j]))
                    ++j;
                if (j < bytes.size() && bytes[j] == '(')
                    return true;
            }
            break;
        case '@':
            if (istarts_with(bytes, i + 1, "import"))
                return true;
            break;
        case 's':
        case 'S':
            if (istarts_with(bytes, i, "stylesheet"))
                return true;
            break;
        case ':':
            if (istarts_with(bytes, i, ":base"))
                return true;  // xml:base, whose prefix is fixed
            break;
        default:
            break;
        }
    }
    return false;
}

}  // namespace

bool may_refer_to_files(std::string_view bytes)
{
    if (is_gzip(bytes) || !names_utf8(declared_encoding(bytes)))
        return true;
    std::string_view text = bytes;
    if (text.starts_with("\xef\xbb\xbf"))
        text.remove_prefix(3);
    // Another encoding (UTF-16, EBCDIC) would hide the words looked for.
    if (!text.empty() && text[0] != '<' && !is_space(text[0]))
        return true;
    return triggers(text);
}

std::optional<std::string> inkscape_refusal(const fs::path& svg, std::string_view bytes)
{
    try {
        if (!may_refer_to_files(bytes))
            return std::nullopt;
        std::error_code error;
        const fs::path folder = fs::canonical(fs::absolute(svg).parent_path(), error);
        if (error)
            refuse_unreadable(fs_error_text(error, fs::absolute(svg).parent_path()));
        Scanner scanner(folder);
        scanner.first_visit(folder / svg.filename(), 0);
        scanner.document(folder / svg.filename(), bytes, 0);
        return std::nullopt;
    } catch (const Refused& refused) {
        return refused.reason;
    }
}

std::optional<std::string> inkscape_refusal(const fs::path& svg)
{
    std::ifstream in(svg, std::ios::binary);
    if (!in)
        return std::nullopt;  // Inkscape cannot read it either, and fails on its own terms
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > max_document_bytes)
            return "could not be checked for references to files outside its folder (it is too large), so it is "
                   "not handed to Inkscape";
    }
    return inkscape_refusal(svg, bytes);
}

}  // namespace vopplet
