// SPDX-License-Identifier: MIT
// The helpers that read outputs back (PNG through libpng, PDF through poppler's tools) and run the
// export: apart from testsupport.cpp, which needs nothing beyond the C++ library and the engine's
// file helpers and so is built for the Windows check too.
#include "testsupport.h"

#include "fsutil.h"
#include "text.h"
#include "files.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

std::array<std::uint8_t, 4> Image::pixel(int x, int y) const
{
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba.at(at), rgba.at(at + 1), rgba.at(at + 2), rgba.at(at + 3)};
}

Image read_png(const fs::path& path)
{
    // Through a stream: libpng takes a char* file name, which cannot name every file on Windows.
    const vopplet::UniqueFile file(vopplet::open_file(path, "rb"));
    if (!file)
        throw std::runtime_error("cannot open " + vopplet::path_utf8(path));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&image, file.get()))
        throw std::runtime_error("not a readable PNG: " + vopplet::path_utf8(path) + ": " + image.message);
    image.format = PNG_FORMAT_RGBA;
    Image result;
    result.width = static_cast<int>(image.width);
    result.height = static_cast<int>(image.height);
    result.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error("not a readable PNG: " + vopplet::path_utf8(path) + ": " + message);
    }
    return result;
}

PageSize pdf_page_size(const fs::path& pdf)
{
    const CommandResult info = run_command("pdfinfo " + shell_quote(pdf) + " 2>&1");
    if (info.status != 0)
        throw std::runtime_error("pdfinfo cannot read " + vopplet::path_utf8(pdf) + ": " + info.output);
    const std::size_t at = info.output.find("Page size:");
    PageSize size;
    if (at == std::string::npos ||
        std::sscanf(info.output.c_str() + at, "Page size: %lf x %lf pts", &size.width, &size.height) != 2)
        throw std::runtime_error("no page size in pdfinfo's answer: " + info.output);
    return size;
}

std::string pdf_text(const fs::path& pdf)
{
    const CommandResult text = run_command("pdftotext " + shell_quote(pdf) + " - 2>&1");
    if (text.status != 0)
        throw std::runtime_error("pdftotext cannot read " + vopplet::path_utf8(pdf) + ": " + text.output);
    return text.output;
}

int pdf_image_count(const fs::path& pdf)
{
    const CommandResult list = run_command("pdfimages -list " + shell_quote(pdf) + " 2>&1");
    if (list.status != 0)
        throw std::runtime_error("pdfimages cannot read " + vopplet::path_utf8(pdf) + ": " + list.output);
    // Two header lines, then one line per image.
    const auto lines = std::count(list.output.begin(), list.output.end(), '\n');
    return static_cast<int>(lines) - 2;
}

std::vector<std::string> export_lines(const fs::path& svg, const fs::path& out_base,
                                      const vopplet::FormatFlags& flags, const vopplet::SizeList& sizes)
{
    std::vector<std::string> lines;
    vopplet::export_svg(svg, out_base, {flags, sizes}, [&lines](const std::string& line) { lines.push_back(line); });
    return lines;
}

}  // namespace testsupport
