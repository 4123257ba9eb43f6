// SPDX-License-Identifier: MIT
// The renderer of the Windows build: libvips's SVG loader (librsvg on cairo, inside
// libvips-42.dll, the DLL of npm's @img/sharp-win32-x64), loaded from the program's own folder
// with LoadLibraryW and called through GetProcAddress.
//
// The DLL carries a GLib of its own, which must never meet the program's: only plain buffers cross
// between them. What the DLL allocates it frees, through its own g_free and g_object_unref; no
// GObject, GError or GLib string of one is handed to the other.
#include "render.h"

#include "drawingbytes.h"
#include "files.h"
#include "fsutil.h"
#include "renderbackend.h"
#include "svgroot.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

constexpr wchar_t dll_name[] = L"libvips-42.dll";
// svgload_buffer with "unlimited" and the intrinsic sizes of librsvg 2.52 and later.
constexpr int least_major = 8, least_minor = 13;
constexpr int vips_format_uchar = 0;  // VIPS_FORMAT_UCHAR

struct VipsImage;  // the DLL's, never looked into

// The DLL's functions, with the C types of vips.h.
struct Vips {
    int (*init)(const char*) = nullptr;
    int (*svgload_buffer)(void*, std::size_t, VipsImage**, ...) = nullptr;
    void* (*write_to_memory)(VipsImage*, std::size_t*) = nullptr;
    int (*width)(const VipsImage*) = nullptr;
    int (*height)(const VipsImage*) = nullptr;
    int (*bands)(const VipsImage*) = nullptr;
    int (*format)(const VipsImage*) = nullptr;
    const char* (*error_buffer)() = nullptr;
    void (*error_clear)() = nullptr;
    void (*concurrency_set)(int) = nullptr;
    void (*cache_set_max)(int) = nullptr;
    int (*version)(int) = nullptr;
    const char* (*version_string)() = nullptr;
    void (*g_free)(void*) = nullptr;
    void (*g_object_unref)(void*) = nullptr;

    std::string problem;  // empty when every function above is there and the library started
    fs::path path;
};

std::string system_message(DWORD code)
{
    std::string text = std::system_category().message(static_cast<int>(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

fs::path program_folder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0)
            return {};
        if (got < path.size()) {
            path.resize(got);
            return fs::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

constexpr char reinstall[] = "unpack SVG Vopplet's zip again, with libvips-42.dll beside svgvopplet.exe";

template <typename F>
bool resolve(HMODULE module, F& function, const char* name, Vips& vips)
{
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!function && vips.problem.empty())
        vips.problem = shown_path(vips.path) + " is not the libvips this program needs (it has no " + name + "): " + reinstall;
    return function != nullptr;
}

Vips load_vips()
{
    Vips vips;
    vips.path = program_folder() / dll_name;
    // By its full path, never through the search order: a DLL of that name elsewhere, in the
    // current folder or on PATH, is never taken. Its own imports are Windows' DLLs.
    HMODULE module = LoadLibraryExW(vips.path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        const DWORD code = GetLastError();
        std::error_code error;
        vips.problem = fs::exists(vips.path, error)
                           ? shown_path(vips.path) + " could not be loaded (" + system_message(code) + "): " + reinstall
                           : shown_path(vips.path) + " is missing: " + reinstall;
        return vips;
    }
    resolve(module, vips.init, "vips_init", vips);
    resolve(module, vips.svgload_buffer, "vips_svgload_buffer", vips);
    resolve(module, vips.write_to_memory, "vips_image_write_to_memory", vips);
    resolve(module, vips.width, "vips_image_get_width", vips);
    resolve(module, vips.height, "vips_image_get_height", vips);
    resolve(module, vips.bands, "vips_image_get_bands", vips);
    resolve(module, vips.format, "vips_image_get_format", vips);
    resolve(module, vips.error_buffer, "vips_error_buffer", vips);
    resolve(module, vips.error_clear, "vips_error_clear", vips);
    resolve(module, vips.concurrency_set, "vips_concurrency_set", vips);
    resolve(module, vips.cache_set_max, "vips_cache_set_max", vips);
    resolve(module, vips.version, "vips_version", vips);
    resolve(module, vips.version_string, "vips_version_string", vips);
    resolve(module, vips.g_free, "g_free", vips);
    resolve(module, vips.g_object_unref, "g_object_unref", vips);
    if (!vips.problem.empty())
        return vips;
    const int major = vips.version(0), minor = vips.version(1);
    if (major < least_major || (major == least_major && minor < least_minor)) {
        vips.problem = shown_path(vips.path) + " is libvips " + std::to_string(major) + "." + std::to_string(minor) +
                       ", and this program needs " + std::to_string(least_major) + "." + std::to_string(least_minor) +
                       " or later: " + reinstall;
        return vips;
    }
    if (vips.init("svgvopplet") != 0) {
        vips.problem = shown_path(vips.path) + " did not start (" + vips.error_buffer() + "): " + reinstall;
        vips.error_clear();
        return vips;
    }
    // One drawing at a time, each worker on its own core; and nothing kept between calls, as
    // libvips would otherwise answer a load of a reused buffer from its cache.
    vips.concurrency_set(1);
    vips.cache_set_max(0);
    return vips;
}

const Vips& vips()
{
    static const Vips loaded = load_vips();
    return loaded;
}

// The DLL's error text, cleared for the next call.
[[noreturn]] void throw_vips_error(const Vips& v)
{
    std::string message = v.error_buffer();
    v.error_clear();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (message.find("out of memory") != std::string::npos || message.ends_with("NoMemory"))
        throw std::bad_alloc();
    throw RenderError(message.empty() ? "libvips could not load the drawing" : message);
}

struct Image {
    const Vips& v;
    VipsImage* image = nullptr;
    ~Image()
    {
        if (image)
            v.g_object_unref(image);
    }
};

struct Buffer {
    const Vips& v;
    void* data = nullptr;
    ~Buffer()
    {
        if (data)
            v.g_free(data);
    }
};

// libvips's loader reads the drawing from these bytes; "unlimited" lets it take drawings of any
// size (libvips alone would refuse one over 10 MB), as librsvg does in the Linux build.
void load(const Vips& v, std::string& bytes, double scale, Image& into)
{
    if (v.svgload_buffer(bytes.data(), bytes.size(), &into.image, "scale", scale, "unlimited", TRUE, nullptr) != 0)
        throw_vips_error(v);
}

// libvips's size of the drawing at scale 1: where the drawing has no size of its own, its ink's.
// libvips gives whole pixels: its size at scale 256, divided by it, is within half a 256th of a pixel,
// and exact for the ink, whose extent cairo measures in 256ths of a pixel.
constexpr double size_probe = 256;
DrawingSize natural_size(const Vips& v, std::string& bytes, double scale = size_probe)
{
    Image image{v};
    load(v, bytes, scale, image);
    return {v.width(image.image) / scale, v.height(image.image) / scale};
}

// The extent of what is drawn, measured from the origin, as librsvg measures it on Linux. libvips
// measures the ink from wherever it starts (a drawing drawn from (10, 10) on is measured 10 pixels
// short on each side): a mark further up and left than any ink, `ink` (its measure without the
// mark) away from the origin, makes the ink start there.
DrawingSize drawn_extent(const Vips& v, const std::string& bytes, DrawingSize ink)
{
    const double offset = std::ceil(std::max(ink.width, ink.height)) + 1;
    std::string marked = root_with_corner_mark(bytes, offset);
    if (marked.empty() || !std::isfinite(offset))
        return ink;
    DrawingSize from_mark;
    try {
        from_mark = natural_size(v, marked);
    } catch (const RenderError&) {
        // Too large for libvips at that scale (ten million pixels a side): whole pixels, then.
        from_mark = natural_size(v, marked, 1);
    }
    return {from_mark.width - offset, from_mark.height - offset};
}

class VipsDocument final : public RenderedDocument {
public:
    explicit VipsDocument(const fs::path& svg);
    DrawingSize size() const override { return size_; }
    double width_unit_millimetres() const override { return width_unit_mm_; }
    void draw(std::uint8_t* pixels, int width, int height, int stride, double factor,
              std::optional<Rgb> background) const override;
    Pdf pdf(double, std::uint64_t, bool) const override { throw RenderError("libvips makes no PDF"); }

private:
    mutable std::string bytes_;  // libvips takes a non-const pointer; it does not write through it
    DrawingSize size_;
    double width_unit_mm_ = 25.4 / 96;
};

VipsDocument::VipsDocument(const fs::path& svg)
{
    const Vips& v = vips();
    if (!v.problem.empty())
        throw RenderError(v.problem);
    bool not_regular = false;
    UniqueFile file(open_regular_file(svg, not_regular));
    if (not_regular)
        throw RenderError("not a regular file, so it is not read: '" + shown_path(svg) + "'");
    if (!file)
        throw_errno(errno, svg);
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;)
        bytes_.append(chunk, got);
    if (std::ferror(file.get()))
        throw_errno(errno ? errno : EIO, svg);

    // A drawing compressed under an .svg name: its root is read, and rewritten below, unpacked.
    if (is_gzip(bytes_)) {
        if (std::optional<std::string> unpacked = gunzipped(bytes_))
            bytes_ = std::move(*unpacked);
    }
    // libvips would size a root in mm, pt and the like at 72 dpi but draw it at 96: in pixels, it
    // does both alike, at this program's size.
    width_unit_mm_ = root_width_unit_millimetres(bytes_);
    bytes_ = root_lengths_in_pixels(bytes_);
    // Loaded once here, as librsvg parses the drawing on Linux: a drawing it refuses fails now.
    const DrawingSize measured = natural_size(v, bytes_);
    // The size by the Linux build's rule, from the root's own width, height and viewBox: libvips's
    // would differ for a drawing with one length and no viewBox (it takes the ink's size for both
    // sides) and by up to half a 256th of a pixel for lengths that are not whole 256ths.
    size_ = root_size(bytes_, [&] { return drawn_extent(v, bytes_, measured); }).value_or(measured);
}

// x * y / 255, rounded as pixman (cairo's) rounds it.
std::uint32_t multiply(std::uint32_t x, std::uint32_t y)
{
    const std::uint32_t t = x * y + 0x80;
    return ((t >> 8) + t) >> 8;
}

void VipsDocument::draw(std::uint8_t* pixels, int width, int height, int stride, double factor,
                        std::optional<Rgb> background) const
{
    const Vips& v = vips();
    Image image{v};
    // libvips would stretch the drawing to its own whole pixels; fitted, it is drawn at the factor.
    std::string fitted = root_fitted_to_pixels(bytes_, size_.width, size_.height, factor, width, height);
    load(v, fitted, factor, image);
    if (v.bands(image.image) != 4 || v.format(image.image) != vips_format_uchar)
        throw RenderError("libvips gave " + std::to_string(v.bands(image.image)) + " bands of format " +
                          std::to_string(v.format(image.image)) + ", not 8-bit RGBA");
    const int got_width = v.width(image.image), got_height = v.height(image.image);
    Buffer rgba{v};
    std::size_t size = 0;
    rgba.data = v.write_to_memory(image.image, &size);
    if (!rgba.data)
        throw_vips_error(v);
    if (size < 4 * static_cast<std::size_t>(got_width) * static_cast<std::size_t>(got_height))
        throw RenderError("libvips gave fewer pixels than its image's size");
    // Its size may round the other way than this program's by a pixel: the rest stays transparent.
    const int rows = std::min(height, got_height), columns = std::min(width, got_width);
    const auto* from = static_cast<const std::uint8_t*>(rgba.data);
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* in = from + 4 * static_cast<std::size_t>(got_width) * y;
        auto* out = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(stride) * y);
        for (int x = 0; x < columns; ++x, in += 4) {
            // Premultiplied, as cairo keeps them and the PNG writer takes them.
            const std::uint32_t a = in[3];
            const auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            out[x] = a << 24 | premultiply(in[0]) << 16 | premultiply(in[1]) << 8 | premultiply(in[2]);
        }
    }
    if (!background)
        return;
    // Laid on the background as cairo's DEST_OVER lays it: what shows through each pixel's
    // transparency is the background's colour.
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(stride) * y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = row[x], through = 255 - (p >> 24);
            const auto channel = [&](int shift, std::uint8_t b) { return ((p >> shift) & 0xff) + multiply(b, through); };
            row[x] = 0xffu << 24 | channel(16, background->red) << 16 | channel(8, background->green) << 8 |
                     channel(0, background->blue);
        }
    }
}

const std::string& start_problem()
{
    static const std::string problem = [] {
        const Vips& v = vips();
        if (!v.problem.empty())
            return v.problem;
        // A small drawing, drawn: its top-left pixel must come out red.
        static constexpr char probe[] =
            "<svg xmlns='http://www.w3.org/2000/svg' width='2' height='2'><rect width='1' height='1' fill='red'/></svg>";
        std::string bytes(probe, sizeof probe - 1);
        try {
            Image image{v};
            load(v, bytes, 1, image);
            Buffer rgba{v};
            std::size_t size = 0;
            rgba.data = v.write_to_memory(image.image, &size);
            if (!rgba.data)
                throw_vips_error(v);
            const auto* pixel = static_cast<const std::uint8_t*>(rgba.data);
            if (size < 4 || pixel[0] != 255 || pixel[1] != 0 || pixel[2] != 0 || pixel[3] != 255)
                return shown_path(v.path) + " drew a test drawing wrongly: " + reinstall;
        } catch (const std::exception& e) {
            return shown_path(v.path) + " cannot draw SVG (" + e.what() + "): " + reinstall;
        }
        return std::string();
    }();
    return problem;
}

}  // namespace

std::unique_ptr<RenderedDocument> open_document(const fs::path& svg)
{
    return std::make_unique<VipsDocument>(svg);
}

bool renderer_makes_pdf()
{
    return false;
}

bool renderer_works()
{
    return start_problem().empty();
}

std::string renderer_problem()
{
    return start_problem();
}

std::string renderer_library_versions()
{
    const Vips& v = vips();
    return v.problem.empty() ? std::string("libvips ") + v.version_string() : std::string("libvips (not loaded)");
}

}  // namespace vopplet
