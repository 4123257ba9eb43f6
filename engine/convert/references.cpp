// SPDX-License-Identifier: MIT
#include "references.h"

#include "drawingbytes.h"
#include "files.h"
#include "fsutil.h"
#include "handles.h"
#include "referencetext.h"
#include "text.h"

#include <glib.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

using namespace refscan;

// Bounds that no real drawing meets: how many drawings and style sheets one drawing may pull in
// (files and data: URLs together), and how deep one may pull in the next.
constexpr int max_documents = 64;
constexpr int max_nesting = 8;

// libxml2 with the options both readers give it: no network (NONET), internal entities replaced
// in the text (NOENT; librsvg sets the same by replaceEntities, Inkscape when it reads a drawing's
// entities). External entities are never declared, so nothing outside is loaded for one; the
// external DTD is not loaded (no DTDLOAD or DTDATTR, as neither reader asks for it). Unlike
// Inkscape, no RECOVER: a document that is not well-formed is refused rather than guessed at,
// as another version of libxml2 might recover it differently. Unlike Inkscape, no HUGE: libxml2's
// own bounds on entity expansion and nesting then stop entity bombs.
constexpr int parse_options = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
std::string_view text_of(const xmlChar* text)
{
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Markup in UTF-8 or UTF-16, with or without a byte order mark, or compressed: what a reader may
// take for a drawing whatever its name or media type says.
bool looks_like_markup(std::string_view head)
{
    const std::string_view text = trimmed(head);
    return is_gzip(head) || text.starts_with("<") || text.starts_with("\xef\xbb\xbf") || head.starts_with("\xfe\xff") ||
           head.starts_with("\xff\xfe") || head.starts_with(std::string_view("<\0", 2)) ||
           head.starts_with(std::string_view("\0<", 2));
}

// What a reference is to a reader, by what it names: another drawing (or an image), a style sheet,
// or a base that other references are read against.
enum class Kind { Document, StyleSheet, Base };

const char* special_kind(fs::file_type type)
{
    switch (type) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    case fs::file_type::directory: return "a folder";
    case fs::file_type::regular:
    case fs::file_type::not_found:
    case fs::file_type::none:
    case fs::file_type::symlink:  // never: the status followed it
        return nullptr;
    default: return "not a file of any known kind";
    }
}


class Scanner {
public:
    // for_inkscape: everything Inkscape would read must stay inside; otherwise (for the renderer,
    // which loads nothing outside the folder by itself) only files inside that are not regular
    // files are refused, and whatever else is found is left to the renderer.
    Scanner(fs::path root, bool for_inkscape) : root_(std::move(root)), for_inkscape_(for_inkscape) {}

    // The drawing itself, at file.
    void drawing(const fs::path& file, std::string_view bytes)
    {
        first_visit(file);
        document(file.parent_path(), bytes, 0);
    }

private:
    void document(const fs::path& base, std::string_view bytes, int nesting);
    void reference(const fs::path& base, std::string_view written, Kind kind, int nesting);
    void data_reference(const fs::path& base, std::string_view ref, Kind kind, int nesting);
    void css(const fs::path& base, std::string_view text, int nesting)
    {
        for (const CssReference& found : css_references(text))
            reference(base, found.ref, found.style_sheet ? Kind::StyleSheet : Kind::Document, nesting);
    }
    void attribute(const fs::path& base, std::string_view element, std::string_view name, std::string_view value,
                   int nesting);
    void walk(xmlDoc* doc, xmlNode* first, const fs::path& base, int nesting);
    void stylesheet_instruction(const fs::path& base, std::string_view content, int nesting);

    // False for a file already looked into (a sprite sheet <use>d a hundred times is read once).
    bool first_visit(const fs::path& file)
    {
        if (seen_.contains(file))
            return false;
        seen_.insert(file);
        count_document();
        return true;
    }
    void count_document()
    {
        if (++documents_ > max_documents)
            refuse_unreadable("it pulls in too many drawings and style sheets");
    }
    bool inside(const fs::path& path) const
    {
        auto p = path.begin();
        for (auto r = root_.begin(); r != root_.end(); ++r, ++p)
            if (p == path.end() || *p != *r)
                return false;
        return true;
    }
    void outside(std::string_view reference) const
    {
        if (for_inkscape_)
            throw Refused{Why::Outside, "refers to a file outside the drawing's folder, which is not read: '" +
                                            std::string(reference) + "'"};
    }
    std::optional<std::string> read_inside(const fs::path& file, bool only_markup) const;

    fs::path root_;  // canonical
    bool for_inkscape_;
    std::set<fs::path> seen_;
    int documents_ = 0;
};

void Scanner::reference(const fs::path& base, std::string_view written, Kind kind, int nesting)
{
    const std::string_view ref = trimmed(written);
    if (ref.empty() || ref.starts_with("#"))
        return;
    if (has_scheme(ref)) {
        if (istarts_with(ref, 0, "data:"))
            data_reference(base, ref, kind, nesting);
        else
            outside(ref);
        return;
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
                return outside(ref);
            const fs::path joined = base / path_from_utf8(path);
            if (!inside(joined.lexically_normal()))
                return outside(ref);
            std::error_code error;
            const fs::path real = fs::weakly_canonical(joined, error);
            if (error || !inside(real))
                return outside(ref);
            targets.insert(real);
        }
    }
    if (kind == Kind::Base)
        return;
    for (const fs::path& file : targets) {
        // A FIFO would keep the reader waiting for a writer that never comes; a device or a folder
        // is no image either.
        std::error_code error;
        if (const char* special = special_kind(fs::status(file, error).type()); special && !error)
            throw Refused{Why::NotAFile, "refers to '" + std::string(ref) + "', which is not a regular file but " +
                                             special + ", so it is not read"};
    }
    // What the file holds is read too, by whichever of the forms names one.
    if (nesting + 1 > max_nesting)
        refuse_unreadable("it pulls in drawings and style sheets nested too deep");
    for (const fs::path& file : targets) {
        if (seen_.contains(file))
            continue;
        const std::optional<std::string> bytes = read_inside(file, kind == Kind::Document);
        if (!bytes || !first_visit(file))
            continue;
        if (kind == Kind::StyleSheet)
            css(file.parent_path(), css_text(*bytes), nesting + 1);
        else
            document(file.parent_path(), *bytes, nesting + 1);
    }
}

// A data: URL holds its file itself: a drawing or a style sheet in one is read as a file would be,
// against the folder of the document that names it.
void Scanner::data_reference(const fs::path& base, std::string_view ref, Kind kind, int nesting)
{
    if (kind == Kind::Base)
        return outside(ref);
    if (nesting + 1 > max_nesting)
        refuse_unreadable("it pulls in drawings and style sheets nested too deep");
    const DataUrl data = decoded_data_url(ref);
    if (kind == Kind::StyleSheet || data.media_type == "text/css") {
        count_document();
        css(base, css_text(data.bytes), nesting + 1);
    } else if (data.media_type == "image/svg+xml" || looks_like_markup(data.bytes.substr(0, 512))) {
        count_document();
        document(base, data.bytes, nesting + 1);
    }
}

// A regular file's bytes, opened without waiting on a FIFO swapped in since it was looked at; none
// for a missing file, one that cannot be read, or, when only markup is wanted, an image.
std::optional<std::string> Scanner::read_inside(const fs::path& file, bool only_markup) const
{
    bool not_regular = false;
    UniqueFile in(open_regular_file(file, not_regular));
    if (!in)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
        if (bytes.empty() && only_markup && !looks_like_markup(std::string_view(buffer, std::min<std::size_t>(got, 512))))
            return std::nullopt;
        bytes.append(buffer, got);
        if (bytes.size() > max_drawing_bytes)
            refuse_unreadable("a file it refers to is too large");
    }
    return bytes;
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

// One attribute as the readers take it: any href or absref, in any namespace or none, loads what
// it names (but a hyperlink's, <a>, which nobody loads); xml:base moves what the others are read
// against; any other may hold CSS.
void Scanner::attribute(const fs::path& base, std::string_view element, std::string_view name, std::string_view value,
                        int nesting)
{
    const std::string_view local = local_name(name);
    if (ascii_iequal(local, "href") || ascii_iequal(local, "absref")) {
        if (local_name(element) != "a")
            reference(base, value, Kind::Document, nesting);
    } else if (ascii_iequal(name, "xml:base")) {
        reference(base, value, Kind::Base, nesting);
    } else if (may_hold_css_reference(value)) {
        css(base, value, nesting);
    }
}

std::string qualified_name(const xmlChar* name, const xmlNs* ns)
{
    std::string qualified;
    if (ns && ns->prefix)
        qualified.append(text_of(ns->prefix)).append(":");
    return qualified.append(text_of(name));
}

// <?xml-stylesheet href="..." ...?>: its pseudo-attributes are read by libxml2 too, as the
// attributes of an element, so that their references are unescaped as XML does. What does not read
// as attributes is refused: a reader may still find an href in it.
void Scanner::stylesheet_instruction(const fs::path& base, std::string_view content, int nesting)
{
    const std::string element = "<x " + std::string(content) + "/>";
    XmlDocPtr doc(xmlReadMemory(element.data(), static_cast<int>(element.size()), nullptr, "UTF-8", parse_options));
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root)
        refuse_unreadable("its style sheet instruction is malformed");
    for (xmlAttr* attr = root->properties; attr; attr = attr->next) {
        if (text_of(attr->name) != "href")
            continue;
        XmlCharPtr value(xmlNodeListGetString(doc.get(), attr->children, 1));
        reference(base, text_of(value.get()), Kind::StyleSheet, nesting);
    }
}

void Scanner::walk(xmlDoc* doc, xmlNode* first, const fs::path& base, int nesting)
{
    for (xmlNode* node = first; node; node = node->next) {
        if (node->type == XML_PI_NODE) {
            if (text_of(node->name) == "xml-stylesheet")
                stylesheet_instruction(base, text_of(node->content), nesting);
            continue;
        }
        if (node->type != XML_ELEMENT_NODE)
            continue;  // comments, text, the DTD (its entities are in the text already)
        const std::string element = qualified_name(node->name, node->ns);
        for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
            XmlCharPtr value(xmlNodeListGetString(doc, attr->children, 1));
            attribute(base, element, qualified_name(attr->name, attr->ns), text_of(value.get()), nesting);
        }
        if (ascii_iequal(local_name(element), "style")) {
            XmlCharPtr text(xmlNodeGetContent(node));
            css(base, text_of(text.get()), nesting);
        }
        walk(doc, node->children, base, nesting);
    }
}

// An attribute's default value from the DTD: librsvg is handed it on every element it is declared
// for, as if it were written there.
struct DefaultAttribute {
    std::string element;
    std::string name;
    std::string value;
};

// What the parse saw of the DTD that the document's tree does not hold.
struct DtdSeen {
    std::optional<std::string> external_entity;  // the first one declared: what it names
    std::vector<DefaultAttribute> defaults;
};

DtdSeen& dtd_seen(void* context)
{
    return *static_cast<DtdSeen*>(static_cast<xmlParserCtxt*>(context)->_private);
}

// Only internal entities are declared, so that nothing outside is ever loaded for one.
void on_entity_declaration(void* context, const xmlChar* name, int type, const xmlChar* public_id,
                           const xmlChar* system_id, xmlChar* content)
{
    if (type == XML_INTERNAL_GENERAL_ENTITY || type == XML_INTERNAL_PARAMETER_ENTITY) {
        xmlSAX2EntityDecl(context, name, type, public_id, system_id, content);
        return;
    }
    DtdSeen& seen = dtd_seen(context);
    if (!seen.external_entity)
        seen.external_entity = std::string(text_of(system_id ? system_id : public_id));
}

void on_unparsed_entity_declaration(void* context, const xmlChar*, const xmlChar* public_id,
                                    const xmlChar* system_id, const xmlChar*)
{
    DtdSeen& seen = dtd_seen(context);
    if (!seen.external_entity)
        seen.external_entity = std::string(text_of(system_id ? system_id : public_id));
}

void on_attribute_declaration(void* context, const xmlChar* element, const xmlChar* name, int type, int def,
                              const xmlChar* default_value, xmlEnumeration* values)
{
    if (default_value)
        dtd_seen(context).defaults.push_back(
            {std::string(text_of(element)), std::string(text_of(name)), std::string(text_of(default_value))});
    xmlSAX2AttributeDecl(context, element, name, type, def, default_value, values);
}

xmlParserInput* on_resolve_entity(void*, const xmlChar*, const xmlChar*)
{
    return nullptr;
}

void Scanner::document(const fs::path& base, std::string_view bytes, int nesting)
{
    std::optional<std::string> unpacked;
    if (is_gzip(bytes)) {
        unpacked = gunzipped(bytes);
        if (!unpacked)
            refuse_unreadable("its compressed data is damaged, or too large once decompressed");
        bytes = *unpacked;
    }
    if (!may_refer_to_files(bytes))
        return;
    if (bytes.size() > max_drawing_bytes || bytes.size() > INT_MAX)
        refuse_unreadable("it is too large");
    static const bool parser_ready = (xmlInitParser(), true);
    (void)parser_ready;
    XmlParserCtxtPtr context(xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
    if (!context)
        refuse_unreadable("the parser could not be made");
    xmlCtxtUseOptions(context.get(), parse_options);
    DtdSeen seen;
    context->_private = &seen;
    xmlSAXHandler* sax = context->sax;
    sax->entityDecl = on_entity_declaration;
    sax->unparsedEntityDecl = on_unparsed_entity_declaration;
    sax->attributeDecl = on_attribute_declaration;
    sax->resolveEntity = on_resolve_entity;
    sax->externalSubset = nullptr;
    sax->serror = [](void*, auto*) {};  // errors end in the refusal below, not on stderr
    xmlParseDocument(context.get());
    XmlDocPtr doc(context->myDoc);
    context->myDoc = nullptr;
    if (seen.external_entity && for_inkscape_)
        throw Refused{Why::External, "declares an external entity, which is not read: '" + *seen.external_entity + "'"};
    if (!context->wellFormed || !doc)
        refuse_unreadable("it is not well-formed XML");
    for (const DefaultAttribute& given : seen.defaults)
        attribute(base, given.element, given.name, given.value, nesting);
    walk(doc.get(), doc->children, base, nesting);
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
                return true;  // a DOCTYPE or CDATA section, anywhere; only a comment starts "<!-"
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
                while (j < bytes.size() && is_markup_space(bytes[j]))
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

// The encoding an XML declaration at the start names, when it names one other than UTF-8 or ASCII.
bool declares_other_encoding(std::string_view text)
{
    if (!text.starts_with("<?xml"))
        return false;
    const std::string_view decl = text.substr(0, text.find("?>"));
    const std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return false;
    const std::size_t open = decl.find_first_of("\"'", at);
    if (open == std::string_view::npos)
        return true;
    const std::size_t close = decl.find(decl[open], open + 1);
    const std::string_view name = decl.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
    return !(ascii_iequal(name, "utf-8") || ascii_iequal(name, "utf8") || ascii_iequal(name, "us-ascii") ||
             ascii_iequal(name, "ascii"));
}

std::optional<std::string> refusal(const fs::path& svg, std::string_view bytes, bool for_inkscape)
{
    try {
        if (!may_refer_to_files(bytes))
            return std::nullopt;
        std::error_code error;
        const fs::path folder = fs::canonical(fs::absolute(svg).parent_path(), error);
        if (error)
            refuse_unreadable(fs_error_text(error, fs::absolute(svg).parent_path()));
        Scanner(folder, for_inkscape).drawing(folder / svg.filename(), bytes);
        return std::nullopt;
    } catch (const Refused& refused) {
        if (!for_inkscape && refused.why != Why::NotAFile)
            return std::nullopt;
        return refused.reason;
    }
}

std::optional<std::string> read_refusal(const fs::path& svg, bool for_inkscape)
{
    bool not_regular = false;
    UniqueFile in(open_regular_file(svg, not_regular));
    if (!in)
        return std::nullopt;  // the reader cannot open it either, and fails on its own terms
    std::string bytes;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
        bytes.append(buffer, got);
        if (bytes.size() > max_drawing_bytes)
            return for_inkscape ? std::optional<std::string>("could not be checked for references to files outside its "
                                                             "folder (it is too large), so it is not handed to Inkscape")
                                : std::nullopt;
    }
    return refusal(svg, bytes, for_inkscape);
}

}  // namespace

bool may_refer_to_files(std::string_view bytes)
{
    if (is_gzip(bytes) || declares_other_encoding(bytes))
        return true;
    std::string_view text = bytes;
    if (text.starts_with("\xef\xbb\xbf"))
        text.remove_prefix(3);
    // Another encoding (UTF-16, EBCDIC) would hide the words looked for.
    if (!text.empty() && text[0] != '<' && !is_markup_space(text[0]))
        return true;
    return triggers(text);
}

std::optional<std::string> inkscape_refusal(const fs::path& svg, std::string_view bytes)
{
    return refusal(svg, bytes, true);
}

std::optional<std::string> inkscape_refusal(const fs::path& svg)
{
    return read_refusal(svg, true);
}

std::optional<std::string> renderer_refusal(const fs::path& svg)
{
    return read_refusal(svg, false);
}

}  // namespace vopplet
