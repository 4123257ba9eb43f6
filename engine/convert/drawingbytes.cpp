// SPDX-License-Identifier: MIT
#include "drawingbytes.h"

#include "handles.h"

#include <gio/gio.h>

namespace vopplet {

// Helpers for reading a drawing's raw bytes and markup; each works from its arguments alone. Those
// that return a view return part of the caller's text, uncopied, so that text must outlive the
// result. gunzipped gives back a string of its own instead.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_markup_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_markup_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view local_name(std::string_view name)
{
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_gzip(std::string_view bytes)
{
    // The size is tested first so that shorter input is never indexed.
    return bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b';
}

std::optional<std::string> gunzipped(std::string_view bytes, std::size_t limit)
{
    GObjectPtr<GObject> decompressor(G_OBJECT(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP)));
    std::string out;
    char buffer[65536];
    const char* in = bytes.data();
    std::size_t left = bytes.size();
    for (;;) {
        gsize read = 0, written = 0;
        GError* raw = nullptr;
        const GConverterResult result = g_converter_convert(G_CONVERTER(decompressor.get()), in, left, buffer,
                                                            sizeof buffer, G_CONVERTER_INPUT_AT_END, &read, &written, &raw);
        GErrorPtr error(raw);
        if (result == G_CONVERTER_ERROR)
            return std::nullopt;
        in += read;
        left -= read;
        out.append(buffer, written);
        // Tested after every chunk, so damaged or huge data stops the loop with at most one buffer
        // (65536 bytes) beyond the limit held; exactly limit bytes still pass.
        if (out.size() > limit)
            return std::nullopt;
        if (result == G_CONVERTER_FINISHED)
            return out;
    }
}

// Past the '>' closing a declaration that starts at `at`: quoted text and an internal subset in
// brackets (a DOCTYPE's) do not close it.
std::size_t past_declaration(std::string_view text, std::size_t at)
{
    char quote = '\0';
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = '\0';
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            // In [<!ENTITY a ">">]> the first '>' is quoted and the second is at depth 1, so only
            // the last one counts. A stray ']' takes depth below zero and does not keep the
            // declaration open.
            return i + 1;
        }
    }
    return std::string_view::npos;
}

}  // namespace vopplet
