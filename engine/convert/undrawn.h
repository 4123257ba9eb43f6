// SPDX-License-Identifier: MIT
// What the renderer (librsvg) leaves out of some drawings without a word: their PNG and PDF would
// be reported as written while they lack whole lines of text or whole objects. Inkscape draws them,
// so such a drawing's PNG and PDF are made by Inkscape instead (see export.cpp).
//
// Each part is one row of undrawn_features: the short text the log names it by, and how a document
// is seen to use it. The scan runs on every drawing a worker loads, so it is cheap: a byte search
// rules out nearly every drawing, and only one that may use a part has its tags read, by a tolerant
// tokenizer (no DOM, no entity expansion). Markup it cannot follow counts as not using the
// part, so such a drawing is made by the renderer, as before.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

// One start tag: its name and attributes as written (prefixes kept, values not unescaped).
struct MarkupTag {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string_view>> attributes;

    // The value of the first attribute whose local name (after any prefix) is local; empty when none.
    std::string_view attribute(std::string_view local) const;
};

// Hands every start tag of a document's text to on_tag, in order, until it returns false; comments,
// CDATA sections, processing instructions, declarations and end tags are skipped, and a malformed
// tag ends the walk. One tag at a time, so that a document of millions of tags costs no memory.
void for_each_start_tag(std::string_view document, const std::function<bool(const MarkupTag&)>& on_tag);

struct UndrawnFeature {
    std::string_view text;  // "text on a path": what a log line says is not drawn
    // A byte string every document using the part holds: without it the tags are not read.
    std::string_view hint;
    bool (*used_by)(std::string_view document);
};

// The table of parts the renderer leaves out.
std::span<const UndrawnFeature> undrawn_features();

// What the renderer would leave out of one drawing.
struct UndrawnScan {
    std::vector<std::string_view> parts;  // the texts of the parts used, in the table's order
    // Whether the root sets its page as Inkscape and the renderer both read it: width and height in
    // absolute units, or a viewBox without either. Inkscape makes up a page of 300 x 150 for a
    // drawing without, where the renderer takes the extent of what is drawn, and reads a lone width
    // or a percentage its own way. Only looked at when parts is not empty.
    bool own_page = false;
};

// bytes is the file as read: a gzip-compressed drawing is looked at decompressed. Nearly every
// drawing comes back with no parts after a byte search.
UndrawnScan scan_for_undrawn(std::string_view bytes);

// "text on a path", "text on a path and filtered clones"
std::string undrawn_list(const std::vector<std::string_view>& parts);

}  // namespace vopplet
