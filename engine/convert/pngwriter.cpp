// SPDX-License-Identifier: MIT
#include "pngwriter.h"

#include "rowdeflate.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vopplet {

namespace {

// Images up to this much filtered data are compressed in one piece, about twice as fast as zlib
// and a little smaller. Larger ones stream through libpng and zlib, so that a huge render does not
// also need its filtered copy and the compressed file in memory.
constexpr std::size_t max_one_piece_bytes = std::size_t{64} << 20;
// Unfiltered (flat) images go to row_deflate. Filtered ones, continuous tone, to libdeflate: its
// deeper search is 6 % smaller on their rows. Level 6 lost a few percent against zlib, which
// libpng tells to favour short codes over matches on filtered data (Z_FILTERED), something
// libdeflate has no setting for; one level up makes that back.
constexpr int compression_level = 6;  // the streaming encoder's, as cairo's writer
constexpr int filtered_level = 7;

struct PngErrorState {
    char message[256] = "PNG encoder failed";
    int saved_errno = 0;
};

void on_png_error(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    // libpng's "Write Error" drops the reason of the failed fwrite; keep it for the caller.
    state->saved_errno = errno;
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The rounding is cairo's own (cairo-png.c), so that both files decode to the same pixels.
void unpremultiply_row(const std::uint32_t* in, std::uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x, out += 4) {
        const std::uint32_t pixel = in[x];
        const std::uint32_t alpha = pixel >> 24;
        if (alpha == 0) {
            std::memset(out, 0, 4);
            continue;
        }
        const std::uint32_t r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
        if (alpha == 255) {
            out[0] = static_cast<std::uint8_t>(r);
            out[1] = static_cast<std::uint8_t>(g);
            out[2] = static_cast<std::uint8_t>(b);
            out[3] = 255;
            continue;
        }
        out[0] = static_cast<std::uint8_t>((r * 255 + alpha / 2) / alpha);
        out[1] = static_cast<std::uint8_t>((g * 255 + alpha / 2) / alpha);
        out[2] = static_cast<std::uint8_t>((b * 255 + alpha / 2) / alpha);
        out[3] = static_cast<std::uint8_t>(alpha);
    }
}

void opaque_row(const std::uint32_t* in, std::uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x, out += 3) {
        const std::uint32_t pixel = in[x];
        out[0] = static_cast<std::uint8_t>(pixel >> 16);
        out[1] = static_cast<std::uint8_t>(pixel >> 8);
        out[2] = static_cast<std::uint8_t>(pixel);
    }
}

bool is_opaque(const std::uint8_t* argb, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(argb + static_cast<std::size_t>(y) * stride);
        std::uint32_t all = 0xff000000u;
        for (int x = 0; x < width; ++x)
            all &= row[x];
        if (all != 0xff000000u)
            return false;
    }
    return true;
}

// The rows of an image to encode: all of them, or (rows != nullptr) only those listed.
struct RowSet {
    const std::uint8_t* argb;
    int width;
    int stride;
    const int* rows;
    int count;
    const std::uint8_t* row(int i) const
    {
        return argb + static_cast<std::size_t>(rows ? rows[i] : i) * static_cast<std::size_t>(stride);
    }
};

// Row i of the set as the PNG stores it: RGB, or un-premultiplied RGBA.
void png_row(const RowSet& image, int i, bool opaque, std::uint8_t* to)
{
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(image.row(i));
    if (opaque)
        opaque_row(pixels, to, image.width);
    else
        unpremultiply_row(pixels, to, image.width);
}

// The streaming encoder, for images too large to compress in one piece.
// Kept free of objects with destructors: png_longjmp leaves this frame without unwinding it.
bool encode(std::FILE* out, const RowSet& image, bool opaque, PngFilters filters, double ppi, std::uint8_t* row,
            PngErrorState* state)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, on_png_error, on_png_warning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, out);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters == PngFilters::none ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
    png_set_compression_level(png, compression_level);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.count), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (ppi > 0)
        png_set_pHYs(png, info, pixels_per_metre(ppi), pixels_per_metre(ppi), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int i = 0; i < image.count; ++i) {
        png_row(image, i, opaque, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One per thread, kept: setting one up costs more than compressing a small icon.
libdeflate_compressor* filtered_compressor()
{
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(filtered_level));
    return compressor.get();
}

// A filtered byte's weight in libpng's heuristic for its adaptive filters: its magnitude taken as
// signed (v below 128, else 256 - v). The row whose bytes weigh least is taken.
inline unsigned weight(std::uint8_t v)
{
    const std::uint8_t negated = static_cast<std::uint8_t>(-v);
    return v < negated ? v : negated;
}

// The predictions of PNG's filter types 1-4 for byte i of a row (a: the byte one pixel left,
// b: the one above, c: above and left). Written without branches on the bytes, so that the
// compiler can run a chunk of a row through them in vector registers.
struct Sub {
    static std::uint8_t predict(int a, int, int) { return static_cast<std::uint8_t>(a); }
};
struct Up {
    static std::uint8_t predict(int, int b, int) { return static_cast<std::uint8_t>(b); }
};
struct Average {
    static std::uint8_t predict(int a, int b, int) { return static_cast<std::uint8_t>((a + b) >> 1); }
};
struct Paeth {
    static std::uint8_t predict(int a, int b, int c)
    {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int b_or_c = pb <= pc ? b : c;
        return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : b_or_c);
    }
};

// Checked for an early stop once per chunk rather than per byte, which keeps the inner loop free
// of branches.
constexpr std::size_t weigh_chunk = 64;

// Filters `raw` against the row above (`prev`, zeros on the first row) into `out` and returns the
// row's weight; stops early, with a weight above `enough`, once it is clear the row weighs more.
template <typename Filter, int Bpp>
std::size_t filter_with(const std::uint8_t* raw, const std::uint8_t* prev, std::size_t length, std::uint8_t* out,
                        std::size_t enough)
{
    std::size_t sum = 0;
    // The first pixel has nothing to its left: a and c are zero there.
    for (std::size_t i = 0; i < Bpp; ++i) {
        out[i] = static_cast<std::uint8_t>(raw[i] - Filter::predict(0, prev[i], 0));
        sum += weight(out[i]);
    }
    for (std::size_t start = Bpp; start < length; start += weigh_chunk) {
        const std::size_t end = std::min(start + weigh_chunk, length);
        unsigned part = 0;
        for (std::size_t i = start; i < end; ++i) {
            out[i] = static_cast<std::uint8_t>(raw[i] - Filter::predict(raw[i - Bpp], prev[i], prev[i - Bpp]));
            part += weight(out[i]);
        }
        sum += part;
        if (sum > enough)
            return sum;
    }
    return sum;
}

template <int Bpp>
std::size_t filter_row_bpp(int type, const std::uint8_t* raw, const std::uint8_t* prev, std::size_t length,
                           std::uint8_t* out, std::size_t enough)
{
    switch (type) {
    case 0: {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < length; ++i)
            sum += weight(out[i] = raw[i]);
        return sum;
    }
    case 1: return filter_with<Sub, Bpp>(raw, prev, length, out, enough);
    case 2: return filter_with<Up, Bpp>(raw, prev, length, out, enough);
    case 3: return filter_with<Average, Bpp>(raw, prev, length, out, enough);
    default: return filter_with<Paeth, Bpp>(raw, prev, length, out, enough);
    }
}

// Filters `raw` against the row above as PNG filter `type` into `out`; see filter_with.
std::size_t filter_row(int type, const std::uint8_t* raw, const std::uint8_t* prev, std::size_t length, int bpp,
                       std::uint8_t* out, std::size_t enough)
{
    return bpp == 3 ? filter_row_bpp<3>(type, raw, prev, length, out, enough)
                    : filter_row_bpp<4>(type, raw, prev, length, out, enough);
}

// A buffer left uninitialised: these are written whole before they are read, and clearing an
// image-sized buffer first costs as much as filtering it.
struct Bytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    explicit Bytes(std::size_t n) : data(std::make_unique_for_overwrite<std::uint8_t[]>(n)), size(n) {}
};

// The zlib stream's input: each row as a filter type byte and the filtered RGB or RGBA bytes.
Bytes filtered_rows(const RowSet& image, bool opaque, PngFilters filters)
{
    const int bpp = opaque ? 3 : 4;
    const std::size_t length = static_cast<std::size_t>(image.width) * bpp;
    Bytes rows((length + 1) * static_cast<std::size_t>(image.count));
    std::uint8_t* out = rows.data.get();
    if (filters == PngFilters::none) {
        for (int i = 0; i < image.count; ++i, out += length + 1) {
            out[0] = 0;
            png_row(image, i, opaque, out + 1);
        }
        return rows;
    }
    std::vector<std::uint8_t> raw(length), prev(length, 0), trial(length * 5);
    for (int i = 0; i < image.count; ++i, out += length + 1) {
        png_row(image, i, opaque, raw.data());
        int best = 0;
        std::size_t best_weight = static_cast<std::size_t>(-1);
        for (int type = 0; type < 5; ++type) {
            std::uint8_t* candidate = trial.data() + length * static_cast<std::size_t>(type);
            const std::size_t w = filter_row(type, raw.data(), prev.data(), length, bpp, candidate, best_weight);
            if (w < best_weight) {
                best = type;
                best_weight = w;
            }
        }
        out[0] = static_cast<std::uint8_t>(best);
        std::memcpy(out + 1, trial.data() + length * static_cast<std::size_t>(best), length);
        raw.swap(prev);
    }
    return rows;
}

// The rows' zlib stream, as the file has it; empty (size 0) when libdeflate could not compress,
// out of memory. `by_rows`: with row_deflate, whatever the filters.
Bytes zlib_compress(const Bytes& rows, int width, bool opaque, PngFilters filters, bool by_rows)
{
    if (filters == PngFilters::none || by_rows) {
        const std::size_t bpp = opaque ? 3 : 4;
        Bytes packed(row_deflate_bound(rows.size));
        packed.size = row_deflate(rows.data.get(), rows.size, static_cast<std::size_t>(width) * bpp + 1, bpp,
                                  packed.data.get());
        return packed;
    }
    libdeflate_compressor* c = filtered_compressor();
    if (!c)
        return Bytes(0);
    Bytes packed(libdeflate_zlib_compress_bound(c, rows.size));
    packed.size = libdeflate_zlib_compress(c, rows.data.get(), rows.size, packed.data.get(), packed.size);
    return packed;
}

void put_u32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

bool write_chunk(std::FILE* out, const char type[4], const std::uint8_t* data, std::size_t length)
{
    std::uint8_t head[8];
    put_u32(head, static_cast<std::uint32_t>(length));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    // Not called for an empty chunk: libdeflate_crc32 with no buffer returns its initial value.
    if (length != 0)
        crc = libdeflate_crc32(crc, data, length);
    std::uint8_t tail[4];
    put_u32(tail, crc);
    return std::fwrite(head, 1, 8, out) == 8 && (length == 0 || std::fwrite(data, 1, length, out) == length) &&
           std::fwrite(tail, 1, 4, out) == 4;
}

// The same file layout libpng writes: signature, IHDR, pHYs when there is a resolution, the image
// data, IEND.
bool write_container(std::FILE* out, int width, int height, bool opaque, double ppi, const Bytes& packed)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint8_t header[13];
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header + 4, static_cast<std::uint32_t>(height));
    header[8] = 8;                                                     // bits per channel
    header[9] = opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    header[10] = header[11] = header[12] = 0;                          // deflate, adaptive filtering, no interlace
    if (std::fwrite(signature, 1, 8, out) != 8 || !write_chunk(out, "IHDR", header, sizeof header))
        return false;
    if (ppi > 0) {
        std::uint8_t physical[9];
        put_u32(physical, pixels_per_metre(ppi));
        put_u32(physical + 4, pixels_per_metre(ppi));
        physical[8] = PNG_RESOLUTION_METER;
        if (!write_chunk(out, "pHYs", physical, sizeof physical))
            return false;
    }
    // Decoders take any split; a bounded chunk keeps a length well inside the format's 2^31 limit.
    constexpr std::size_t idat_bytes = std::size_t{1} << 20;
    for (std::size_t at = 0; at < packed.size; at += idat_bytes)
        if (!write_chunk(out, "IDAT", packed.data.get() + at, std::min(idat_bytes, packed.size - at)))
            return false;
    return write_chunk(out, "IEND", nullptr, 0);
}

// The trial: bands of rows spread over the image, about an eighth of it and at most 256 rows,
// compressed both ways. Bands rather than single rows, so that the sample keeps the vertical runs
// that decide between the two.
constexpr int band_rows = 8;
constexpr int max_bands = 32;
constexpr int sampled_fraction = 8;
// Below this many pixels the choice saves a few hundred bytes at most; not worth a trial.
constexpr long long min_trial_pixels = 4096;
// Nor is filtering tried when the unfiltered sample, scaled to the whole image, comes to less than
// this: it could save a few kilobytes at most, and trying costs a third of the encode. On 1,000
// icons and 300 emoji the PNGs even came out smaller without the trial: for small images the
// adaptive encode loses the little the sample said it would win.
constexpr long long min_trial_unfiltered_bytes = 4096;

std::vector<int> sample_rows(int height)
{
    const int bands = std::clamp(height / (band_rows * sampled_fraction), 1, max_bands);
    const int rows = std::min(band_rows, height);
    std::vector<int> sample;
    sample.reserve(static_cast<std::size_t>(bands) * rows);
    for (int b = 0; b < bands; ++b) {
        // Centred in its share of the image: the first rows of a drawing are often empty margin.
        const long long centre = (2LL * b + 1) * height / (2LL * bands);
        const int first = static_cast<int>(std::clamp<long long>(centre - rows / 2, 0, height - rows));
        for (int y = first; y < first + rows; ++y)
            sample.push_back(y);
    }
    return sample;
}

PngFilters choose(const std::uint8_t* argb, int width, int height, int stride, bool opaque)
{
    if (static_cast<long long>(width) * height < min_trial_pixels)
        return PngFilters::none;
    const std::vector<int> sample = sample_rows(height);
    const RowSet rows{argb, width, stride, sample.data(), static_cast<int>(sample.size())};
    // Both with row_deflate, which is quick: the question is how well each filtering compresses.
    const std::size_t unfiltered =
        zlib_compress(filtered_rows(rows, opaque, PngFilters::none), width, opaque, PngFilters::none, true).size;
    if (static_cast<long long>(unfiltered) * height < min_trial_unfiltered_bytes * static_cast<long long>(sample.size()))
        return PngFilters::none;
    const std::size_t adaptive =
        zlib_compress(filtered_rows(rows, opaque, PngFilters::adaptive), width, opaque, PngFilters::adaptive, true).size;
    // Unfiltered encodes faster, so adaptive filtering has to earn that back in size. Against
    // taking whichever sample came out smaller, this margin made 300 emoji's PNGs 0.3 % smaller
    // for 8 % fewer encode instructions, and 1,000 icons' 2 % fewer for the same size: the
    // adaptive encode does not keep all of what its sample wins.
    return adaptive * 100 < unfiltered * 95 ? PngFilters::adaptive : PngFilters::none;
}

}  // namespace

std::uint32_t pixels_per_metre(double ppi)
{
    constexpr double metres_per_inch = 0.0254;
    const double per_metre = std::round(ppi / metres_per_inch);
    return per_metre < 1 ? 1 : per_metre > 2147483647.0 ? 2147483647u : static_cast<std::uint32_t>(per_metre);
}

std::string write_png(std::FILE* out, const std::uint8_t* argb, int width, int height, int stride, double ppi)
{
    const bool opaque = is_opaque(argb, width, height, stride);
    const PngFilters filters = choose(argb, width, height, stride, opaque);
    const RowSet all{argb, width, stride, nullptr, height};
    const std::size_t filtered_bytes = (static_cast<std::size_t>(width) * (opaque ? 3 : 4) + 1) * height;
    if (filtered_bytes <= max_one_piece_bytes) {
        const Bytes packed = zlib_compress(filtered_rows(all, opaque, filters), width, opaque, filters, false);
        if (packed.size != 0) {
            errno = 0;
            if (!write_container(out, width, height, opaque, ppi, packed))
                return "Write Error";
            return {};
        }
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    PngErrorState state;
    if (!encode(out, all, opaque, filters, ppi, row.data(), &state)) {
        std::string message = state.message;
        errno = state.saved_errno;
        return message;
    }
    return {};
}

PngFilters choose_png_filters(const std::uint8_t* argb, int width, int height, int stride)
{
    return choose(argb, width, height, stride, is_opaque(argb, width, height, stride));
}

}  // namespace vopplet
