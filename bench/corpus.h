// SPDX-License-Identifier: MIT
// Real drawings for the benchmarks: icon sets from the npm registry and Inkscape's example drawings.
//
// Figures taken on drawings a benchmark makes up say little about the drawings people convert, so
// the benchmarks measure on these. The npm packages are fetched once with `npm pack` into a cache
// outside the source tree ($XDG_CACHE_HOME/svgvopplet-bench, else ~/.cache/svgvopplet-bench) and
// unpacked there; later runs work offline. Versions are pinned so that a figure can be reproduced.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corpus {

struct Corpus {
    std::string source;                        // e.g. "bootstrap-icons 1.13.2 (npm)"
    std::vector<std::filesystem::path> files;  // sorted by name; empty when not available
    std::string problem;                       // why files is empty

    explicit operator bool() const { return !files.empty(); }
};

// The icon sets known here. Each names an npm package, a pinned version and the folder inside the
// package that holds one drawing a file.
enum class IconSet {
    bootstrap,  // bootstrap-icons: 16-px glyphs, one colour
    mdi,        // @mdi/svg: Material Design Icons, 24-px glyphs, one colour
    twemoji,    // @twemoji/svg: 36-px emoji, flat colour areas
    flags,      // flag-icons: 4:3 national flags, flat colour areas, some with emblems
};

// The package and version of the set, e.g. "bootstrap-icons@1.13.2".
std::string npm_spec(IconSet set);

// Copies `count` icons of the set (spread evenly over the whole set sorted by name, all of them when
// the set has fewer) flat into the folder `into`, which is created. Fetches the package first when
// the cache lacks it. On failure (no npm, no network, a broken package) the result is empty and
// says why; nothing is printed.
Corpus npm_icons(IconSet set, int count, const std::filesystem::path& into);

// The folder Debian's inkscape package puts its example drawings in.
std::filesystem::path inkscape_examples_folder();

// Copies Inkscape's example drawings (.svg and .svgz) flat into `into`. Empty, saying why, when
// Inkscape's examples are not installed.
Corpus inkscape_examples(const std::filesystem::path& into);

// Any npm package, fetched as the icon sets are: the unpacked folder (its package.json at the top),
// empty with `problem` set when it cannot be had. `name` may be scoped ("@mdi/svg").
std::filesystem::path npm_package(const std::string& name, const std::string& version, std::string& problem);

// Where the fetched packages are kept.
std::filesystem::path cache_folder();

}  // namespace corpus
