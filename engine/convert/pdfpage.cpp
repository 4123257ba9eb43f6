// SPDX-License-Identifier: MIT
#include "pdfpage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <vector>

namespace vopplet {

namespace {

// Reads as much of a PDF as it takes to find its single page, measures that page, and builds an
// update that scales it. Small readers take tokens from a position in the text; Document uses them
// to load the cross-reference table and trailer, then follows references from the trailer to the
// page. What cannot be read gives an empty optional, which the callers pass on. Dictionaries and
// streams are views into the caller's bytes, so those bytes must outlive them.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
bool is_delimiter(char c)
{
    return is_white(c) || c == '/' || c == '[' || c == ']' || c == '<' || c == '>' || c == '(' || c == ')' || c == '%';
}

// Comments count as white space, and the loop goes on after one because more white space or
// another comment may follow. At the end of the text the result is text.size().
std::size_t skip_white(std::string_view text, std::size_t at)
{
    while (at < text.size()) {
        if (is_white(text[at])) {
            ++at;
        } else if (text[at] == '%') {  // a comment runs to the end of its line
            while (at < text.size() && text[at] != '\n' && text[at] != '\r')
                ++at;
        } else {
            break;
        }
    }
    return at;
}

// On success at moves just past the number; on failure it has moved over white space only, so
// another reader can try the same place.
std::optional<long long> integer_at(std::string_view text, std::size_t& at)
{
    at = skip_white(text, at);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    // The number must end at a delimiter or at the end of the text: "612]" gives 612, while "12.5"
    // is refused and not cut to 12.
    if (error != std::errc() || (end < text.data() + text.size() && !is_delimiter(*end)))
        return std::nullopt;
    at = static_cast<std::size_t>(end - text.data());
    return value;
}

std::optional<double> real_at(std::string_view text, std::size_t& at)
{
    at = skip_white(text, at);
    double value = 0;
    // With the fixed format reading stops at an exponent, so "1e5" fails the delimiter test below.
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || (end < text.data() + text.size() && !is_delimiter(*end)))
        return std::nullopt;
    at = static_cast<std::size_t>(end - text.data());
    return value;
}

// Only the word itself is compared, not what follows it, so "obj<<" matches "obj". Without a match
// at still moves over white space, which the loop over the cross-reference table can rely on.
bool word_at(std::string_view text, std::size_t& at, std::string_view word)
{
    at = skip_white(text, at);
    if (text.substr(at, word.size()) != word)
        return false;
    at += word.size();
    return true;
}

// The end of the value starting at `at` (past white space): a dictionary, an array, a name, a
// reference "n g R", a number or a string. npos when it cannot be told.
std::size_t value_end(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return std::string_view::npos;
    if (text.substr(at, 2) == "<<" || text[at] == '[') {
        // One depth counts dictionaries and arrays together: "[ << >> ]" goes 1, 2, 1, 0 and ends
        // at the last bracket.
        int depth = 0;
        for (std::size_t i = at; i < text.size(); ++i) {
            if (text.substr(i, 2) == "<<") {
                ++depth, ++i;
            } else if (text.substr(i, 2) == ">>") {
                if (--depth == 0)
                    return i + 2;
                // Both characters of the pair are used up here. Otherwise ">>>>" would count as
                // three closings instead of two.
                ++i;
            } else if (text[i] == '[') {
                ++depth;
            } else if (text[i] == ']') {
                if (--depth == 0)
                    return i + 1;
            } else if (text[i] == '%') {
                // Brackets inside a comment must not change the depth. The scan stops one short of
                // the line's end, as the outer loop steps on by itself.
                while (i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r')
                    ++i;
            } else if (text[i] == '(') {
                // A string: balanced parentheses, backslash escapes.
                int parentheses = 0;
                // The scan begins on the opening parenthesis, so the count starts at 1, and it
                // ends on the matching one. Brackets within the string are passed over, and a
                // backslash takes the next character with it, so "\)" closes nothing.
                for (; i < text.size(); ++i) {
                    if (text[i] == '\\')
                        ++i;
                    else if (text[i] == '(')
                        ++parentheses;
                    else if (text[i] == ')' && --parentheses == 0)
                        break;
                }
            }
        }
        return std::string_view::npos;
    }
    // "12 0 R" has to count as one value, or entry would take the 0 for the next key. For "12
    // /Filter" the second number is missing, and the code below ends the value after 12.
    std::size_t probe = at;
    if (integer_at(text, probe)) {
        std::size_t after = probe;
        if (integer_at(text, after) && word_at(text, after, "R"))
            return after;
    }
    // The first character is skipped because a name's own slash is a delimiter and would end it at
    // once.
    std::size_t end = at + 1;
    while (end < text.size() && !is_delimiter(text[end]))
        ++end;
    return end;
}

// Offsets into the dictionary's text, with end one past the last character.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Where the value of key lies in a dictionary's text (its outermost level only).
std::optional<Span> entry(std::string_view dict, std::string_view key)
{
    std::size_t at = skip_white(dict, 0);
    if (dict.substr(at, 2) != "<<")
        return std::nullopt;
    at += 2;
    // Each turn takes one key and its whole value, so a key inside a nested dictionary is stepped
    // over and never matched. The key is given with its slash and compared whole: "/Page" does not
    // match "/Pages". The first match wins.
    for (;;) {
        at = skip_white(dict, at);
        if (at >= dict.size() || dict.substr(at, 2) == ">>" || dict[at] != '/')
            return std::nullopt;
        std::size_t name_end = at + 1;
        while (name_end < dict.size() && !is_delimiter(dict[name_end]))
            ++name_end;
        const std::string_view name = dict.substr(at, name_end - at);
        const std::size_t begin = skip_white(dict, name_end);
        const std::size_t end = value_end(dict, begin);
        // Without the end of this value the next key cannot be found, so the search gives up even
        // if the wanted key comes later.
        if (end == std::string_view::npos)
            return std::nullopt;
        if (name == key)
            return Span{begin, end};
        at = end;
    }
}

std::optional<std::string_view> entry_text(std::string_view dict, std::string_view key)
{
    const std::optional<Span> span = entry(dict, key);
    if (!span)
        return std::nullopt;
    return dict.substr(span->begin, span->end - span->begin);
}

// The whole value must be one reference: "5 0 R" gives 5, "5 0 R 6 0 R" gives none. The generation
// is read but not kept.
std::optional<long long> reference(std::string_view value)
{
    std::size_t at = 0;
    const std::optional<long long> number = integer_at(value, at);
    if (!number || !integer_at(value, at) || !word_at(value, at, "R") || skip_white(value, at) != value.size())
        return std::nullopt;
    return number;
}

// Takes exactly four plain numbers, in the order written; a reference among them gives none.
std::optional<std::array<double, 4>> box(std::string_view value)
{
    std::size_t at = 0;
    if (!word_at(value, at, "["))
        return std::nullopt;
    std::array<double, 4> numbers{};
    for (double& number : numbers) {
        const std::optional<double> read = real_at(value, at);
        if (!read)
            return std::nullopt;
        number = *read;
    }
    if (!word_at(value, at, "]"))
        return std::nullopt;
    return numbers;
}

// PDF numbers have no exponent form, hence fixed. to_chars writes the shortest digits that read
// back as the same value and ignores the locale: 2.0 gives "2", 0.75 gives "0.75".
std::string number_text(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

// An object without a stream leaves stream.data() null, while an empty stream still points into
// the file; pdf_scaling_update tells them apart that way. For an object that is a bare number,
// dict holds the number's text.
struct Object {
    std::size_t offset = 0;
    std::string_view dict;  // its dictionary, as written
    std::string_view stream;  // its stream's bytes, if any
};

class Document {
public:
    static std::optional<Document> read(std::string_view pdf)
    {
        Document doc;
        doc.bytes_ = pdf;
        // The last startxref is the one in force, so the search runs from the end.
        const std::size_t start = pdf.rfind("startxref");
        if (start == std::string_view::npos)
            return std::nullopt;
        std::size_t at = start + 9;
        const std::optional<long long> xref = integer_at(pdf, at);
        if (!xref || *xref < 0 || static_cast<std::size_t>(*xref) >= pdf.size())
            return std::nullopt;
        doc.xref_offset_ = static_cast<std::size_t>(*xref);
        at = doc.xref_offset_;
        if (!word_at(pdf, at, "xref"))
            return std::nullopt;  // a cross-reference stream: not cairo's shape
        // Each section opens with its first object number and its count: "0 6" is followed by six
        // entries, for objects 0 to 5.
        while (!word_at(pdf, at, "trailer")) {
            // Declarators in one declaration are evaluated left to right, so first is read before
            // count. Both move at.
            const std::optional<long long> first = integer_at(pdf, at), count = integer_at(pdf, at);
            if (!first || !count || *first < 0 || *count < 0 || *count > 10'000'000)
                return std::nullopt;
            for (long long i = 0; i < *count; ++i) {
                const std::optional<long long> offset = integer_at(pdf, at), generation = integer_at(pdf, at);
                at = skip_white(pdf, at);
                if (!offset || !generation || at >= pdf.size())
                    return std::nullopt;
                // Entries of other kinds, such as "f" for a free number, are not stored, so object
                // finds nothing under those numbers.
                if (pdf[at] == 'n')
                    doc.offsets_[*first + i] = static_cast<std::size_t>(*offset);
                ++at;
            }
        }
        at = skip_white(pdf, at);
        const std::size_t end = value_end(pdf, at);
        if (end == std::string_view::npos)
            return std::nullopt;
        doc.trailer_ = pdf.substr(at, end - at);
        // Just one table is read, so objects listed only in an older one would be missed. A file
        // with the result of pdf_scaling_update appended has this key and is therefore refused
        // too.
        if (entry(doc.trailer_, "/Prev"))
            return std::nullopt;  // already updated once
        return doc;
    }

    std::optional<Object> object(long long number) const
    {
        const auto found = offsets_.find(number);
        if (found == offsets_.end() || found->second >= bytes_.size())
            return std::nullopt;
        std::size_t at = found->second;
        const std::optional<long long> read = integer_at(bytes_, at);
        // The object's own header must carry the number asked for, which catches a table whose
        // offsets do not fit the file.
        if (read != number || !integer_at(bytes_, at) || !word_at(bytes_, at, "obj"))
            return std::nullopt;
        at = skip_white(bytes_, at);
        const std::size_t end = value_end(bytes_, at);
        if (end == std::string_view::npos)
            return std::nullopt;
        Object object{found->second, bytes_.substr(at, end - at), {}};
        std::size_t after = end;
        if (word_at(bytes_, after, "stream")) {
            // Exactly one line end, LF or CR LF, belongs to the keyword. Skipping more would eat
            // bytes of the stream.
            if (after < bytes_.size() && bytes_[after] == '\r')
                ++after;
            if (after >= bytes_.size() || bytes_[after] != '\n')
                return std::nullopt;
            ++after;
            const std::optional<std::string_view> length_text = entry_text(object.dict, "/Length");
            std::optional<long long> length;
            if (length_text) {
                std::size_t zero = 0;
                // The length may stand in an object of its own; that object's text is then just
                // the number, read from its dict.
                if (const std::optional<long long> ref = reference(*length_text)) {
                    if (const std::optional<Object> length_object = this->object(*ref))
                        length = integer_at(length_object->dict, zero);
                } else {
                    length = integer_at(*length_text, zero);
                }
            }
            // Comparing with the bytes left avoids a sum of after and length that could overflow.
            if (!length || *length < 0 || static_cast<std::size_t>(*length) > bytes_.size() - after)
                return std::nullopt;
            object.stream = bytes_.substr(after, static_cast<std::size_t>(*length));
            std::size_t tail = after + object.stream.size();
            // Finding the keyword right after the stream confirms the length.
            if (!word_at(bytes_, tail, "endstream"))
                return std::nullopt;
        }
        return object;
    }

    std::optional<std::string_view> trailer_entry(std::string_view key) const { return entry_text(trailer_, key); }
    std::optional<long long> size() const
    {
        const std::optional<std::string_view> text = trailer_entry("/Size");
        std::size_t at = 0;
        return text ? integer_at(*text, at) : std::nullopt;
    }
    std::size_t xref_offset() const { return xref_offset_; }

    // The one page: its number and its object.
    std::optional<std::pair<long long, Object>> page() const
    {
        // The path runs from the trailer through the catalogue to the page tree and its one kid; a
        // missing or unreadable link leaves every later step empty.
        const std::optional<std::string_view> root_ref = trailer_entry("/Root");
        const std::optional<long long> root_number = root_ref ? reference(*root_ref) : std::nullopt;
        const std::optional<Object> root = root_number ? object(*root_number) : std::nullopt;
        const std::optional<std::string_view> pages_ref = root ? entry_text(root->dict, "/Pages") : std::nullopt;
        const std::optional<long long> pages_number = pages_ref ? reference(*pages_ref) : std::nullopt;
        const std::optional<Object> pages = pages_number ? object(*pages_number) : std::nullopt;
        if (!pages)
            return std::nullopt;
        const std::optional<std::string_view> count = entry_text(pages->dict, "/Count");
        const std::optional<std::string_view> kids = entry_text(pages->dict, "/Kids");
        if (!count || *count != "1" || !kids)
            return std::nullopt;
        std::size_t at = 0;
        if (!word_at(*kids, at, "["))
            return std::nullopt;
        // at now stands past the bracket, while kid_end counts from the start of the kids' text,
        // hence the subtraction below.
        const std::size_t kid_end = value_end(*kids, skip_white(*kids, at));
        if (kid_end == std::string_view::npos)
            return std::nullopt;
        const std::optional<long long> kid = reference(kids->substr(at, kid_end - at));
        const std::optional<Object> page = kid ? object(*kid) : std::nullopt;
        if (!page || page->dict.find("/Page") == std::string_view::npos)
            return std::nullopt;
        return std::pair{*kid, *page};
    }

private:
    std::string_view bytes_;
    std::map<long long, std::size_t> offsets_;
    std::string_view trailer_;
    std::size_t xref_offset_ = 0;
};

// dict with the values at the given spans replaced, the spans in any order and not overlapping.
std::string replaced(std::string_view dict, std::vector<std::pair<Span, std::string>> changes)
{
    // Working from the back keeps the earlier spans valid: a new value at 40 may change the length
    // of the text without moving a span at 10.
    std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first.begin > b.first.begin; });
    std::string out(dict);
    for (const auto& [span, value] : changes)
        out.replace(span.begin, span.end - span.begin, value);
    return out;
}

std::string xref_entry(std::size_t offset)
{
    char line[32];
    // Every entry must be 20 bytes long, since readers find entries by multiplying: 10 digits, a
    // space, 5 digits, a space, "n" and two bytes of line end.
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", offset);
    return line;
}

constexpr std::array<std::string_view, 5> page_boxes{"/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"};

}  // namespace

std::optional<PdfPageSize> pdf_page_size(std::string_view pdf)
{
    const std::optional<Document> doc = Document::read(pdf);
    const auto page = doc ? doc->page() : std::nullopt;
    const std::optional<std::string_view> media = page ? entry_text(page->second.dict, "/MediaBox") : std::nullopt;
    const std::optional<std::array<double, 4>> corners = media ? box(*media) : std::nullopt;
    if (!corners)
        return std::nullopt;
    // The box need not start at zero: [10 10 210 110] is 200 wide and 100 high.
    return PdfPageSize{(*corners)[2] - (*corners)[0], (*corners)[3] - (*corners)[1]};
}

// Returns only the bytes to append; the caller's file stays as it is and must come directly before
// them, since the offsets count from its end. The old content becomes a form, a new content stream
// draws it scaled, and the page object is written again under its old number.
std::optional<std::string> pdf_scaling_update(std::string_view pdf, double factor)
{
    const std::optional<Document> doc = Document::read(pdf);
    const auto page = doc ? doc->page() : std::nullopt;
    const std::optional<long long> size = doc ? doc->size() : std::nullopt;
    // Written as !(factor > 0) so that NaN is refused along with zero and negative factors.
    if (!page || !size || !(factor > 0))
        return std::nullopt;
    const std::string_view page_dict = page->second.dict;
    const std::optional<Span> contents = entry(page_dict, "/Contents");
    const std::optional<Span> resources = entry(page_dict, "/Resources");
    const std::optional<std::string_view> media = entry_text(page_dict, "/MediaBox");
    const std::optional<std::array<double, 4>> media_box = media ? box(*media) : std::nullopt;
    if (!contents || !resources || !media_box)
        return std::nullopt;
    // The contents must be one reference; an array of streams gives none here.
    const std::optional<long long> content_number =
        reference(page_dict.substr(contents->begin, contents->end - contents->begin));
    const std::optional<Object> content = content_number ? doc->object(*content_number) : std::nullopt;
    if (!content || content->stream.data() == nullptr)
        return std::nullopt;
    const std::string_view content_dict = content->dict;
    // The form's dictionary takes these entries without their outer brackets, so the two
    // characters cut from each end must really be brackets.
    if (content_dict.size() < 4 || !content_dict.starts_with("<<") || !content_dict.ends_with(">>"))
        return std::nullopt;

    // /Size is one more than the highest object number, so it is the first unused one. With /Size
    // 12 the form is 12, the drawing 13 and the new /Size 14.
    const long long form = *size, drawing = *size + 1;
    // The line break keeps the first new object apart from a file that does not end in one.
    std::string update = "\n";
    const std::size_t base = pdf.size();
    std::vector<std::size_t> offsets;

    // The form: the old content as it was, with the page's resources and transparency group.
    const std::string_view page_resources = page_dict.substr(resources->begin, resources->end - resources->begin);
    const std::optional<std::string_view> group = entry_text(page_dict, "/Group");
    // Taken before the object's text is added, so that the offset points at its first digit.
    offsets.push_back(base + update.size());
    // The form keeps the unscaled media box as its bounds, because the scaling happens outside it.
    // The content's own entries, its length and filters among them, come along, so the stream can
    // be copied below without decoding.
    update += std::to_string(form) + " 0 obj\n<< /Type /XObject /Subtype /Form /BBox " + std::string(*media) +
              " /Resources " + std::string(page_resources) + (group ? " /Group " + std::string(*group) : "") + " " +
              std::string(content_dict.substr(2, content_dict.size() - 4)) + " >>\nstream\n";
    update += content->stream;
    update += "\nendstream\nendobj\n";

    // The page's new content: the form, scaled.
    const std::string scale = number_text(factor);
    // For a factor of 0.5 and form 12 this is "q 0.5 0 0 0.5 0 0 cm /Fx12 Do Q". The line break at
    // its end counts in /Length.
    const std::string draw = "q " + scale + " 0 0 " + scale + " 0 0 cm /Fx" + std::to_string(form) + " Do Q\n";
    offsets.push_back(base + update.size());
    update += std::to_string(drawing) + " 0 obj\n<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw +
              "endstream\nendobj\n";

    // The page anew: its boxes scaled, its content and resources the new ones.
    std::vector<std::pair<Span, std::string>> changes;
    // The spans refer to the old page dictionary; entries that are not replaced stay as written.
    changes.emplace_back(*contents, std::to_string(drawing) + " 0 R");
    changes.emplace_back(*resources, "<< /XObject << /Fx" + std::to_string(form) + " " + std::to_string(form) + " 0 R >> >>");
    // Boxes the page has must follow the same factor as the drawing: [0 0 400 200] at 0.75 becomes
    // [ 0 0 300 150 ]. One that cannot be read drops the whole update, as it would no longer fit
    // the page.
    for (std::string_view key : page_boxes) {
        const std::optional<Span> span = entry(page_dict, key);
        if (!span)
            continue;
        const std::optional<std::array<double, 4>> corners = box(page_dict.substr(span->begin, span->end - span->begin));
        if (!corners)
            return std::nullopt;
        std::string text = "[";
        for (double corner : *corners)
            text += " " + number_text(corner * factor);
        changes.emplace_back(*span, text + " ]");
    }
    const std::size_t page_offset = base + update.size();
    update += std::to_string(page->first) + " 0 obj\n" + replaced(page_dict, std::move(changes)) + "\nendobj\n";

    const std::size_t xref = base + update.size();
    // Two sections: the page alone, then form and drawing, whose numbers follow each other. For
    // page 5 and form 12 their headings are "5 1" and "12 2".
    update += "xref\n" + std::to_string(page->first) + " 1\n" + xref_entry(page_offset) + std::to_string(form) + " 2\n" +
              xref_entry(offsets[0]) + xref_entry(offsets[1]);
    update += "trailer\n<< /Size " + std::to_string(drawing + 1);
    // Readers start from the newest trailer, so it has to repeat these entries; those the old
    // trailer lacks are left out.
    for (std::string_view key : {"/Root", "/Info", "/ID"})
        if (const std::optional<std::string_view> value = doc->trailer_entry(key))
            update += " " + std::string(key) + " " + std::string(*value);
    // /Prev leads to the old table, where all unchanged objects are still found, while startxref
    // names the new one, which is looked at first and so replaces the page.
    update += " /Prev " + std::to_string(doc->xref_offset()) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return update;
}

}  // namespace vopplet
