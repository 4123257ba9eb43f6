// SPDX-License-Identifier: MIT
// What librsvg and cairo report, as the renderer's exceptions, for every file that draws with them:
// a failure for memory stays std::bad_alloc, so that a worker tries the drawing again alone with
// more, and anything else is a RenderError with the library's message.
#pragma once

#include <cairo.h>
#include <glib.h>

namespace vopplet {

// Takes the error (which may be null) and throws it.
[[noreturn]] void throw_gerror(GError* raw);

// Throws where cairo's status is an error.
void check_cairo(cairo_status_t status);

// A cairo write function appending to the std::string behind closure: PDFs are made in memory.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length);

}  // namespace vopplet
