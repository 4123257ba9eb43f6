// SPDX-License-Identifier: MIT
// What a drawing would make Inkscape read besides itself. librsvg loads nothing outside the
// drawing's folder; Inkscape embeds images named by absolute, file: and ../ paths (and by
// sodipodi:absref), applies external <use> and CSS @import, so a drawing could pull any file of the
// user's into the EPS or AI the user then hands out. Drawings are checked before Inkscape sees them
// and one that refers outside its folder is refused, never rewritten: a rewritten copy would have to
// live in the user's folder for its relative references to resolve, and would look different.
//
// The rule is librsvg's: a reference may name the drawing itself (#fragment), a data: URL (whose
// contents are checked in turn), or a file in the drawing's folder or below it, by a relative path
// whose canonical form stays there (a link inside that leads out counts as outside). Absolute paths,
// file: and every other scheme are refused (there is no network to fetch http from). Files inside
// that are themselves drawings or style sheets are checked the same way, as Inkscape reads them too.
//
// Read as both readers read: by libxml2, with the options they give it, so that comments, CDATA,
// the DOCTYPE and its internal entities mean to the scan what they mean to Inkscape and librsvg.
// Looked at: every attribute named href or absref in any namespace (but not a hyperlink's, <a>,
// which nobody loads), xml:base, CSS url() and @import in every other attribute and in <style>
// text, <?xml-stylesheet href?>, default attribute values the DTD declares, and external entity
// declarations (always refused). A data: URL holding a drawing or a style sheet is decoded and
// read as a file would be, within the same bounds. A file inside the folder that is not a regular
// file (a FIFO, a device, a socket, a folder) is refused too: a reader would wait on it. A document
// the scanner cannot make sense of is refused, saying so.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vopplet {

// Why the drawing at svg must not go to Inkscape, as the rest of its failure line: for a reference
// outside its folder "refers to a file outside the drawing's folder, which is not read: '<ref>'" with
// the reference as written. None when Inkscape may have it. Reads svg itself, or takes its bytes.
std::optional<std::string> inkscape_refusal(const std::filesystem::path& svg);
std::optional<std::string> inkscape_refusal(const std::filesystem::path& svg, std::string_view bytes);

// Why the renderer must not be handed the drawing at svg: it names a file inside its folder that
// is not a regular file, as "refers to 'p.png', which is not a regular file but a FIFO, so it is
// not read". None otherwise: what lies outside the folder the renderer does not load by itself,
// and a document it cannot read it fails on its own terms.
std::optional<std::string> renderer_refusal(const std::filesystem::path& svg);

// False when bytes cannot name another file (no href, url, @import, entity, markup declaration,
// processing instruction or other encoding), so the parse can be skipped. The common icon is such.
bool may_refer_to_files(std::string_view bytes);

}  // namespace vopplet
