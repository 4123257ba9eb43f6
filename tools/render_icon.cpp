// SPDX-License-Identifier: MIT
// Renders the program's icon at one pixel size through the engine's own PNG writer, so the icons a
// desktop shows are drawn by the same renderer that converts the user's drawings.
//   render_icon <icon.svg> <size> <out.png>
#include "render.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_icon <icon.svg> <size> <out.png>\n");
        return 2;
    }
    int size = 0;
    const char* size_end = argv[2] + std::strlen(argv[2]);
    if (std::from_chars(argv[2], size_end, size).ptr != size_end || size <= 0) {
        std::fprintf(stderr, "render_icon: size '%s' is not a positive whole number\n", argv[2]);
        return 2;
    }
    try {
        const vopplet::Drawing icon{std::filesystem::path(argv[1])};
        const auto [width, height] = icon.size();
        // The engine scales by whole factors only; the icon's own size is chosen so that each size a
        // desktop asks for is one, and a size that is not gets refused rather than blurred or cut.
        const int side = static_cast<int>(width);
        if (width != height || width != side || size % side != 0) {
            std::fprintf(stderr, "render_icon: the icon is %g x %g px; %d px is not a whole multiple of it\n", width,
                         height, size);
            return 1;
        }
        icon.write_png(std::filesystem::path(argv[3]), size / side);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render_icon: %s\n", e.what());
        return 1;
    }
    return 0;
}
