// SPDX-License-Identifier: MIT
#include "rendererrors.h"

#include "handles.h"
#include "render.h"

#include <new>
#include <string>

namespace vopplet {

[[noreturn]] void throw_gerror(GError* raw)
{
    GErrorPtr error(raw);
    std::string message = error ? error->message : "unknown renderer error";
    // libxml2's messages end in a newline, which would leave an empty line in the log.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    // librsvg reports a scratch image it could not allocate as a rendering error of its own; under
    // a worker's share of the memory that is a failure for memory, which is tried again alone.
    if (message.ends_with("NoMemory"))
        throw std::bad_alloc();
    throw RenderError(message);
}

void check_cairo(cairo_status_t status)
{
    // Told apart, so that a drawing cairo could not find the memory for is tried again with more.
    if (status == CAIRO_STATUS_NO_MEMORY)
        throw std::bad_alloc();
    if (status != CAIRO_STATUS_SUCCESS)
        throw RenderError(cairo_status_to_string(status));
}

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length)
{
    // cairo calls this from C: nothing may leave it but a status.
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_NO_MEMORY;
    }
}

}  // namespace vopplet
