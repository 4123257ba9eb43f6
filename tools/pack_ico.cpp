// SPDX-License-Identifier: MIT
// Packs the rendered PNG icons into one Windows .ico for the executable's icon resource. Windows
// reads PNG images inside an .ico (since Vista), so each PNG goes in unchanged and only the
// directory in front of them is written here.
//   pack_ico <out.ico> <icon.png>...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Image {
    Bytes png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bits_per_pixel = 0;
};

constexpr std::size_t header_size = 6;
constexpr std::size_t entry_size = 16;
// An entry keeps its width and height in one byte each, 0 standing for 256.
constexpr std::uint32_t largest_side = 256;

std::uint32_t read_be32(const unsigned char* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

void put_le16(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xff));
    out.push_back(static_cast<unsigned char>(value >> 8 & 0xff));
}

void put_le32(Bytes& out, std::uint32_t value)
{
    put_le16(out, value & 0xffff);
    put_le16(out, value >> 16);
}

int channels_of(unsigned colour_type)
{
    switch (colour_type) {
    case 0: return 1;  // grey
    case 2: return 3;  // RGB
    case 3: return 1;  // palette index
    case 4: return 2;  // grey and alpha
    case 6: return 4;  // RGBA
    default: return 0;
    }
}

// Only the signature and the IHDR chunk, which a PNG must start with, are read: the rest is
// the renderer's business and goes into the .ico as it is.
std::optional<Image> read_png(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pack_ico: cannot read %s\n", path.string().c_str());
        return std::nullopt;
    }
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static constexpr unsigned char start[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    constexpr std::size_t ihdr_end = sizeof start + 13;
    if (bytes.size() < ihdr_end || !std::equal(std::begin(start), std::end(start), bytes.begin())) {
        std::fprintf(stderr, "pack_ico: %s is not a PNG\n", path.string().c_str());
        return std::nullopt;
    }
    Image image;
    image.width = read_be32(&bytes[16]);
    image.height = read_be32(&bytes[20]);
    image.bits_per_pixel = bytes[24] * channels_of(bytes[25]);
    if (image.bits_per_pixel == 0) {
        std::fprintf(stderr, "pack_ico: %s has an unknown colour type\n", path.string().c_str());
        return std::nullopt;
    }
    if (image.width == 0 || image.height == 0 || image.width > largest_side || image.height > largest_side) {
        std::fprintf(stderr, "pack_ico: %s is %u x %u px; an icon is 1 to %u px a side\n", path.string().c_str(),
                     static_cast<unsigned>(image.width), static_cast<unsigned>(image.height),
                     static_cast<unsigned>(largest_side));
        return std::nullopt;
    }
    image.png = std::move(bytes);
    return image;
}

Bytes pack(const std::vector<Image>& images)
{
    Bytes out;
    put_le16(out, 0);  // reserved
    put_le16(out, 1);  // an icon, not a cursor
    put_le16(out, static_cast<std::uint32_t>(images.size()));
    std::size_t offset = header_size + entry_size * images.size();
    for (const Image& image : images) {
        out.push_back(static_cast<unsigned char>(image.width % largest_side));
        out.push_back(static_cast<unsigned char>(image.height % largest_side));
        out.push_back(0);  // no palette
        out.push_back(0);  // reserved
        put_le16(out, 1);  // colour planes
        put_le16(out, static_cast<std::uint32_t>(image.bits_per_pixel));
        put_le32(out, static_cast<std::uint32_t>(image.png.size()));
        put_le32(out, static_cast<std::uint32_t>(offset));
        offset += image.png.size();
    }
    for (const Image& image : images)
        out.insert(out.end(), image.png.begin(), image.png.end());
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: pack_ico <out.ico> <icon.png>...\n");
        return 2;
    }
    std::vector<Image> images;
    std::set<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::uintmax_t total = header_size;
    for (int i = 2; i < argc; ++i) {
        std::optional<Image> image = read_png(argv[i]);
        if (!image)
            return 1;
        // Windows picks an image by its size, so a second one of the same size would never be shown.
        if (!sizes.emplace(image->width, image->height).second) {
            std::fprintf(stderr, "pack_ico: two images of %u x %u px\n", static_cast<unsigned>(image->width),
                         static_cast<unsigned>(image->height));
            return 1;
        }
        total += entry_size + image->png.size();
        images.push_back(std::move(*image));
    }
    // Sizes and offsets are 32-bit fields, the count a 16-bit one.
    if (images.size() > 0xffff || total > 0xffffffffu) {
        std::fprintf(stderr, "pack_ico: too many or too large images for one .ico\n");
        return 1;
    }

    const std::filesystem::path out_path(argv[1]);
    const Bytes ico = pack(images);
    {
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
        out.close();
        if (out)
            return 0;
    }
    // A half-written .ico would look up to date to the next build.
    std::error_code ignored;
    std::filesystem::remove(out_path, ignored);
    std::fprintf(stderr, "pack_ico: cannot write %s\n", out_path.string().c_str());
    return 1;
}
