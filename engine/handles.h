// SPDX-License-Identifier: MIT
// The owning pointers for every GLib, GIO, librsvg, cairo and libxml2 handle the engine holds: each C handle is
// wrapped the moment it is made, and freed the one way its library frees it.
#pragma once

#include <cairo.h>
#include <gio/gio.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace vopplet {

template <typename T, auto Free>
struct HandleDeleter {
    void operator()(T* handle) const { Free(handle); }
};

// Named functions rather than lambdas where a library's own cannot serve (a macro, a pointer
// variable): a lambda's type is another in every file, so a handle type made from one could not be
// passed from one file to another.
inline void free_gobject(void* object) { g_object_unref(object); }
inline void free_gchar(char* text) { g_free(text); }
inline void free_xml_text(xmlChar* text) { xmlFree(text); }

// Any GObject: GSubprocess, GSubprocessLauncher, GFile, RsvgHandle, GInputStream...
template <typename T>
using GObjectPtr = std::unique_ptr<T, HandleDeleter<T, free_gobject>>;

using GErrorPtr = std::unique_ptr<GError, HandleDeleter<GError, g_error_free>>;
using GCharPtr = std::unique_ptr<char, HandleDeleter<char, free_gchar>>;
using GMainContextPtr = std::unique_ptr<GMainContext, HandleDeleter<GMainContext, g_main_context_unref>>;
using GSourcePtr = std::unique_ptr<GSource, HandleDeleter<GSource, g_source_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, HandleDeleter<GBytes, g_bytes_unref>>;

using XmlParserCtxtPtr = std::unique_ptr<xmlParserCtxt, HandleDeleter<xmlParserCtxt, xmlFreeParserCtxt>>;
using XmlDocPtr = std::unique_ptr<xmlDoc, HandleDeleter<xmlDoc, xmlFreeDoc>>;
// Text libxml2 hands over (xmlNodeListGetString, xmlNodeGetContent), freed with its own allocator.
using XmlCharPtr = std::unique_ptr<xmlChar, HandleDeleter<xmlChar, free_xml_text>>;

using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, HandleDeleter<cairo_surface_t, cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, HandleDeleter<cairo_t, cairo_destroy>>;

}  // namespace vopplet
