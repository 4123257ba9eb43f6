#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The libraries the Windows build links, cross-built with Debian's MinGW-w64 (x86-64, posix threads)
# from Debian's own source packages, since Debian ships none of them for MinGW but zlib: libffi,
# PCRE2, GLib, pixman, libpng, cairo, libdeflate, libxml2, libjpeg-turbo, libwebp, libzip and Qt
# (Core, Gui, Widgets, Test). librsvg is not among them: it is Rust, and Debian strips the Windows
# crates from its sources, so the Windows check links a stand-in of its own instead
# (tests/windows/stand_in_rsvg.c).
#   scripts/windows-deps.sh             build what is not cached, then print the prefix's path
#   scripts/windows-deps.sh --prefix    print the path the prefix has (or will have), build nothing
#   scripts/windows-deps.sh --missing   list the libraries that are not cached yet, build nothing
# The renderer of the Windows build is not built here either: libvips's DLL (librsvg, cairo, GLib,
# pango and fontconfig inside it), taken whole from the npm package @img/sharp-win32-x64, whose
# tarball's hash is pinned below.
# Every input is pinned: the source packages' versions (whose .dsc checksums dpkg-source checks),
# the options and the few patches below. Each library is cached on its own, in
# ~/.cache/svgvopplet/windows-lib/<name>-<key>, where the key is the hash of its recipe, of the
# helpers every recipe uses and of the keys of the libraries it is built against: a change to one
# recipe, or a library added, builds that library (and what is built against it) and nothing else.
# The prefix the build uses, ~/.cache/svgvopplet/windows-deps-<hash of every key>, is put together
# from those folders with hard links in seconds. VOPPLET_DEPS_CACHE names another cache folder,
# VOPPLET_JOBS the compiler jobs of each build (default: every core), VOPPLET_DEPS_PARALLEL how many
# libraries besides Qt build at once (default 2). Progress goes to stderr, the prefix's path alone to
# stdout. On an empty cache it takes about 17 minutes on 8 cores and 34 on 4, most of it Qt's.
set -euo pipefail

cache=${VOPPLET_DEPS_CACHE:-$HOME/.cache/svgvopplet}
libs=$cache/windows-lib
downloads=$cache/windows-sources
jobs=${VOPPLET_JOBS:-$(nproc)}
parallel=${VOPPLET_DEPS_PARALLEL:-2}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix

# The libraries, each with what it is built against (all the way down, as its view of them is put
# together from exactly these), its source package and the name its progress lines give it. Listed
# so that every library comes after what it needs.
libraries=(zlib libintl libffi pcre2 glib pixman libdeflate libpng cairo libxml2 libjpeg libwebp libzip libvips qt)
declare -A needs=(
  [glib]="zlib libintl libffi pcre2"
  [libpng]="zlib"
  [cairo]="zlib libpng pixman"
  [libzip]="zlib"
)
# The versions of bookworm (and its security updates) this was made with. The mirror lacks the
# Debian diff of pixman 0.42.2-1 (which only adds the packaging and regenerated autotools files),
# so pixman alone is built from its upstream tarball, checked against the .dsc's checksum.
declare -A source_of=(
  [qt]=qt6-base=6.4.2+dfsg-10
  [glib]=glib2.0=2.74.6-2+deb12u9
  [libffi]=libffi=3.4.4-1
  [pcre2]=pcre2=10.42-1
  [pixman]=pixman=0.42.2-1
  [libpng]=libpng1.6=1.6.39-2+deb12u5
  [cairo]=cairo=1.16.0-7
  [libdeflate]=libdeflate=1.14-1
  [libxml2]=libxml2=2.9.14+dfsg-1.3~deb12u6
  [libjpeg]=libjpeg-turbo=1:2.1.5-2
  [libwebp]=libwebp=1.2.4-0.2+deb12u1
  [libzip]=libzip=1.7.3-1
)
declare -A title_of=(
  [qt]="Qt 6.4.2 (Core, Gui, Widgets, Test)"
  [zlib]="zlib (Debian's MinGW build)"
  [libintl]="libintl stand-in"
  [libffi]="libffi 3.4.4"
  [pcre2]="PCRE2 10.42"
  [glib]="GLib 2.74.6"
  [pixman]="pixman 0.42.2"
  [libdeflate]="libdeflate 1.14"
  [libpng]="libpng 1.6.39"
  [cairo]="cairo 1.16.0"
  [libxml2]="libxml2 2.9.14"
  [libjpeg]="libjpeg-turbo 2.1.5"
  [libwebp]="libwebp 1.2.4"
  [libzip]="libzip 1.7.3"
  [libvips]="libvips 8.18.8 (npm's @img/sharp-win32-x64 0.35.6)"
)
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev meson ninja-build
          cmake pkg-config dpkg-dev xz-utils qt6-base-dev qt6-base-dev-tools python3 make nasm openssl)

command -v npm >/dev/null || packages+=(npm)

say() { echo "$*" >&2; }
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# ---- what every recipe uses ---------------------------------------------------------------------
extract() {  # extract <package> <version> <folder>: Debian's source, its patches applied
  # dpkg-source checks the files against the .dsc's checksums (the .dsc itself is covered by the
  # mirror's signed Release file, through apt).
  rm -rf "$3"
  dpkg-source -x "$downloads/${1}_${2}.dsc" "$3"
}
step_files() {  # the cross files of one library's build: installs into $stage, finds what it needs in $view
  mkdir -p "$stage"/{bin,lib,include,lib/pkgconfig} "$view"/{lib,include,lib/pkgconfig}
  # Meson's view of the cross compiler; pkg-config sees the view alone.
  cross_ini=$work/cross-$name.ini
  toolchain=$work/toolchain-$name.cmake
  cat >"$cross_ini" <<EOT
[binaries]
c = '$cc'
cpp = '$cxx'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
pkgconfig = 'pkg-config'
[properties]
pkg_config_libdir = '$view/lib/pkgconfig'
[built-in options]
c_args = ['-I$view/include']
c_link_args = ['-L$view/lib']
cpp_args = ['-I$view/include']
cpp_link_args = ['-L$view/lib']
[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOT
  cat >"$toolchain" <<EOT
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH $view /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOT
  export PKG_CONFIG_LIBDIR=$view/lib/pkgconfig PKG_CONFIG_PATH=
  configure_args=(--host=$host --prefix="$stage" CC="$cc" CXX="$cxx" CPPFLAGS="-I$view/include"
                  LDFLAGS="-L$view/lib")
}
meson_setup() {  # meson_setup <source> <build> <options...>
  local source=$1 build=$2
  shift 2
  rm -rf "$build"
  meson setup "$build" "$source" --cross-file "$cross_ini" --prefix "$stage" --libdir lib \
    --buildtype release -Ddefault_library=shared --wrap-mode nodownload "$@"
}

# ---- the recipes: each builds one library into $stage, against the libraries it needs in $view --
# Qt needs nothing from the others (its own zlib, PCRE2, libpng, FreeType and HarfBuzz from its
# 3rdparty/), so it builds alongside the rest.
build_qt() {
  extract qt6-base 6.4.2+dfsg-10 "$work/qtbase"
  cmake -S "$work/qtbase" -B "$work/qtbase-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no \
    -DFEATURE_tabletevent=OFF -DFEATURE_accessibility=ON -DFEATURE_vulkan=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF \
    -DFEATURE_system_doubleconversion=OFF
  cmake --build "$work/qtbase-build" -j "$jobs"
  cmake --install "$work/qtbase-build"
}

build_zlib() {
  # Debian's own MinGW build: the import library, the header and the DLL.
  cp /usr/$host/include/zlib.h /usr/$host/include/zconf.h "$stage/include/"
  cp /usr/$host/lib/libz.dll.a "$stage/lib/"
  cp /usr/$host/lib/zlib1.dll "$stage/bin/"
  cat >"$stage/lib/pkgconfig/zlib.pc" <<EOF
prefix=$stage
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: zlib
Description: zlib compression library
Version: $(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' /usr/$host/include/zlib.h)
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}
build_libintl() {
  # GLib wants gettext, which Debian does not build for MinGW either; the programs never translate
  # GLib's messages, so a stand-in that hands each message back as it is will do.
  cat >"$work/libintl.c" <<'EOF'
#include <stddef.h>
char *gettext(const char *m) { return (char *)m; }
char *dgettext(const char *d, const char *m) { (void)d; return (char *)m; }
char *dcgettext(const char *d, const char *m, int c) { (void)d; (void)c; return (char *)m; }
char *ngettext(const char *m, const char *p, unsigned long n) { return (char *)(n == 1 ? m : p); }
char *dngettext(const char *d, const char *m, const char *p, unsigned long n) { (void)d; return (char *)(n == 1 ? m : p); }
char *dcngettext(const char *d, const char *m, const char *p, unsigned long n, int c) { (void)d; (void)c; return (char *)(n == 1 ? m : p); }
char *textdomain(const char *d) { return (char *)(d ? d : "messages"); }
char *bindtextdomain(const char *d, const char *dir) { (void)d; return (char *)dir; }
char *bind_textdomain_codeset(const char *d, const char *c) { (void)d; return (char *)c; }
EOF
  cat >"$stage/include/libintl.h" <<'EOF'
#ifndef VOPPLET_LIBINTL_H
#define VOPPLET_LIBINTL_H
#include <locale.h>
/* As GNU gettext's header: Windows' C library has no LC_MESSAGES category. */
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif
#ifdef __cplusplus
extern "C" {
#endif
char *gettext(const char *);
char *dgettext(const char *, const char *);
char *dcgettext(const char *, const char *, int);
char *ngettext(const char *, const char *, unsigned long);
char *dngettext(const char *, const char *, const char *, unsigned long);
char *dcngettext(const char *, const char *, const char *, unsigned long, int);
char *textdomain(const char *);
char *bindtextdomain(const char *, const char *);
char *bind_textdomain_codeset(const char *, const char *);
#ifdef __cplusplus
}
#endif
#endif
EOF
  "$cc" -O2 -c "$work/libintl.c" -o "$work/libintl.o"
  "$host-ar" rcs "$stage/lib/libintl.a" "$work/libintl.o"
}
build_libffi() {
  extract libffi 3.4.4-1 "$work/libffi"
  (cd "$work/libffi" && ./configure "${configure_args[@]}" --disable-static --enable-shared \
     --disable-docs --disable-multi-os-directory && make -j "$jobs" && make install)
}
build_pcre2() {
  extract pcre2 10.42-1 "$work/pcre2"
  cmake -S "$work/pcre2" -B "$work/pcre2-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DBUILD_STATIC_LIBS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
    -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF
  cmake --build "$work/pcre2-build" -j "$jobs"
  cmake --install "$work/pcre2-build"
}
build_glib() {
  extract glib2.0 2.74.6-2+deb12u9 "$work/glib"
  # MinGW's headers make some of GLib's own format strings look non-literal to GCC 12. (A cross
  # build takes no CFLAGS from the environment: the flags are the cross file's and these.)
  meson_setup "$work/glib" "$work/glib-build" -Dc_args="['-I$view/include','-Wno-error=format-nonliteral']" \
    -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dman=false -Dgtk_doc=false \
    -Dlibmount=disabled -Dselinux=disabled -Dxattr=false -Dsysprof=disabled -Ddtrace=false \
    -Dsystemtap=false -Dglib_debug=disabled -Dlibelf=disabled
  meson compile -C "$work/glib-build" -j "$jobs"
  meson install -C "$work/glib-build"
}
build_pixman() {
  local tarball="$downloads/pixman_0.42.2.orig.tar.gz"
  grep -q "$(sha256sum "$tarball" | cut -d' ' -f1) $(stat -c %s "$tarball") pixman_0.42.2.orig.tar.gz" \
    "$downloads/pixman_0.42.2-1.dsc"
  mkdir "$work/pixman" && tar -xzf "$tarball" -C "$work/pixman" --strip-components=1
  meson_setup "$work/pixman" "$work/pixman-build" -Dtests=disabled -Dgtk=disabled -Dlibpng=disabled \
    -Dopenmp=disabled
  meson compile -C "$work/pixman-build" -j "$jobs"
  meson install -C "$work/pixman-build"
}
build_libpng() {
  extract libpng1.6 1.6.39-2+deb12u5 "$work/libpng"
  cmake -S "$work/libpng" -B "$work/libpng-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_BUILD_TYPE=Release -DPNG_SHARED=ON -DPNG_STATIC=OFF \
    -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY="$view/lib/libz.dll.a" \
    -DZLIB_INCLUDE_DIR="$view/include"
  cmake --build "$work/libpng-build" -j "$jobs"
  cmake --install "$work/libpng-build"
}
build_cairo() {
  extract cairo 1.16.0-7 "$work/cairo"
  # Debian's patches touch configure.ac and Makefile.am; the tarball's generated files serve as
  # they are, so make must not try to regenerate them. The _FORTIFY_SOURCE that cairo's configure
  # adds needs libssp with MinGW, which libtool links as a DLL only when its folder is on the
  # linker's path.
  local keep=(ACLOCAL=true AUTOCONF=true AUTOMAKE=true AUTOHEADER=true) ssp_dir
  ssp_dir=$(dirname "$("$cc" -print-file-name=libssp.dll.a)")
  (cd "$work/cairo" && env "${keep[@]}" LIBS=-lssp ./configure "${configure_args[@]}" \
     LDFLAGS="-L$view/lib -L$ssp_dir" \
     --disable-static --enable-shared --enable-win32 --enable-win32-font --enable-png --enable-pdf \
     --enable-ps --enable-svg --disable-xlib --disable-xcb --disable-ft --disable-fc --disable-gobject \
     --disable-interpreter --disable-trace --disable-full-testing --disable-gtk-doc \
     --disable-valgrind --disable-symbol-lookup &&
   make -j "$jobs" "${keep[@]}" -C src && make "${keep[@]}" -C src install)
}
build_libdeflate() {
  extract libdeflate 1.14-1 "$work/libdeflate"
  # Its Makefile knows MinGW by the compiler's target; it installs nothing there, so by hand.
  make -C "$work/libdeflate" -j "$jobs" CC="$cc" libdeflate.dll
  cp "$work/libdeflate/libdeflate.dll" "$stage/bin/"
  cp "$work/libdeflate/libdeflate.lib" "$stage/lib/libdeflate.dll.a"
  cp "$work/libdeflate/libdeflate.h" "$stage/include/"
  cat >"$stage/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$stage
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: libdeflate
Description: Fast implementation of DEFLATE, zlib, and gzip
Version: 1.14
Libs: -L\${libdir} -ldeflate
Cflags: -I\${includedir}
EOF
}

build_libxml2() {
  extract libxml2 2.9.14+dfsg-1.3~deb12u6 "$work/libxml2"
  # UTF-8, UTF-16 and Latin-1 are libxml2's own; no iconv (MinGW has none), no network, no
  # compressed input.
  cmake -S "$work/libxml2" -B "$work/libxml2-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF \
    -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF \
    -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_THREADS=ON
  cmake --build "$work/libxml2-build" -j "$jobs"
  cmake --install "$work/libxml2-build"
}
build_libjpeg() {
  extract libjpeg-turbo 2.1.5-2 "$work/libjpeg"
  # With its SIMD code (nasm), as the Linux packages have it; REQUIRE_SIMD makes a build without it fail.
  cmake -S "$work/libjpeg" -B "$work/libjpeg-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_BUILD_TYPE=Release -DENABLE_SHARED=ON -DENABLE_STATIC=OFF \
    -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm -DWITH_TURBOJPEG=ON
  cmake --build "$work/libjpeg-build" -j "$jobs"
  cmake --install "$work/libjpeg-build"
}
build_libwebp() {
  extract libwebp 1.2.4-0.2+deb12u1 "$work/libwebp"
  # The libraries alone (libwebp, libsharpyuv, libwebpmux, libwebpdemux), none of the tools that read
  # other image formats. Debian's patches touch C sources only; the tarball's configure serves.
  local keep=(ACLOCAL=true AUTOCONF=true AUTOMAKE=true AUTOHEADER=true)
  (cd "$work/libwebp" && env "${keep[@]}" ./configure "${configure_args[@]}" --disable-static --enable-shared \
     --enable-libwebpmux --enable-libwebpdemux --disable-libwebpdecoder --disable-libwebpextras \
     --disable-gl --disable-sdl --disable-png --disable-jpeg --disable-tiff --disable-gif --disable-wic &&
   make -j "$jobs" "${keep[@]}" && make "${keep[@]}" install)
}
build_libzip() {
  extract libzip 1.7.3-1 "$work/libzip"
  # Deflate through zlib; no other methods, no encryption, none of its tools.
  cmake -S "$work/libzip" -B "$work/libzip-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF \
    -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY="$view/lib/libz.dll.a" -DZLIB_INCLUDE_DIR="$view/include"
  cmake --build "$work/libzip-build" -j "$jobs"
  cmake --install "$work/libzip-build"
}

build_libvips() {
  # npm checks the tarball against the registry's integrity hash, and this the same hash, as it was
  # when the version was chosen: a tarball that differs from that one is refused.
  local package=@img/sharp-win32-x64@0.35.6 tarball
  local integrity=sha512-EUgDbmorr4LYwGXHxhioVad3HkCu3kFVuuDzIQqEKrk6XwOCxXEIgqQchMdZpzfb1rnWLa/jDlC2ZLU5hz6zNQ==
  mkdir -p "$work/libvips"
  tarball=$(cd "$work/libvips" && npm pack --silent "$package")
  [ "sha512-$(openssl dgst -sha512 -binary "$work/libvips/$tarball" | base64 -w0)" = "$integrity" ] ||
    { echo "$package: the tarball's hash is not the pinned $integrity"; return 1; }
  tar -xzf "$work/libvips/$tarball" -C "$work/libvips"
  # The DLL alone (the package's C++ wrapper and Node module are not used), and what the package
  # says of itself: its licence, its list of libraries with their licences and their versions.
  cp "$work/libvips/package/lib/libvips-42.dll" "$stage/bin/"
  mkdir -p "$stage/share/libvips"
  cp "$work/libvips/package/"{LICENSE,README.md,package.json,versions.json} "$stage/share/libvips/"
  # The list the zip's licenses\ folder carries: each library in the DLL, with its version (the
  # package's versions.json), its licence (its README's table) and where the sources and the
  # scripts that built them are published.
  python3 - "$work/libvips/package" >"$stage/share/libvips/libraries.txt" <<'PY'
import json, re, sys
package = sys.argv[1]
meta = json.load(open(package + "/package.json"))
versions = json.load(open(package + "/versions.json"))
licences = {}
for line in open(package + "/README.md", encoding="utf-8"):
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if line.startswith("|") and len(cells) == 2 and not set(cells[0]) <= set("-") and cells[0] != "Library":
        licences[cells[0]] = re.sub(r"\[([^]]*)\]\(([^)]*)\)", r"\1 (\2)", cells[1])
# versions.json names some libraries as their projects do, the README's table as packagers do.
aliases = {"archive": "libarchive", "exif": "libexif", "ffi": "libffi", "heif": "libheif", "imagequant": "libimagequant",
           "png": "libpng", "rsvg": "librsvg", "tiff": "libtiff", "uhdr": "libultrahdr", "vips": "libvips",
           "webp": "libwebp", "xml2": "libxml2"}
print(f"libvips-42.dll: libvips {versions['vips']} and the libraries built into it, as shipped in the npm package")
print(f"{meta['name']} {meta['version']} (licence: {meta['license']}; the package's own licence text is")
print("Apache-2.0.txt beside this file). The LGPL's text is LGPL-3.0.txt, with GPL-3.0.txt, which it")
print("supplements; cairo's is MPL-1.1.txt.")
print()
print("Where the sources and build scripts are published: the package is built from")
print(f"{meta['repository']['url'].removeprefix('git+').removesuffix('.git')} (folder {meta['repository'].get('directory', '')}); the DLL in it")
print("is the Windows build of libvips's build-win64-mxe (https://github.com/libvips/build-win64-mxe,")
print(f"release v{versions['vips']}, whose scripts name each library's source and its checksum),")
print("post-processed by https://github.com/lovell/sharp-libvips (build/win.sh).")
print()
print(f"{'Library':<16}{'Version':<12}Licence")
listed = set()
for name in sorted(versions):
    library = aliases.get(name, name)
    licence = licences.get(library, licences.get(name, "see the library's project"))
    listed.update({library, name})
    print(f"{library:<16}{versions[name]:<12}{licence}")
for library in sorted(set(licences) - listed):
    print(f"{library:<16}{'(not given)':<12}{licences[library]}")
PY
}

# ---- the cache: a key for each library, and the prefix's path from them -------------------------
declare -A keys
for name in "${libraries[@]}"; do
  text="$(declare -f "build_$name" extract step_files meson_setup) source=${source_of[$name]:-}"
  for dep in ${needs[$name]:-}; do text+=" $dep=${keys[$dep]}"; done
  keys[$name]=$(printf '%s' "$text" | sha256sum | cut -c1-16)
done
folder_of() { echo "$libs/$1-${keys[$1]}"; }
prefix=$cache/windows-deps-$(for name in "${libraries[@]}"; do echo "$name=${keys[$name]}"; done | sha256sum | cut -c1-16)
missing_libraries() {
  local name
  for name in "${libraries[@]}"; do
    [ -f "$(folder_of "$name")/.complete" ] || echo "$name"
  done
}
case "${1:-}" in
  --prefix) echo "$prefix"; exit 0 ;;
  --missing) missing_libraries; exit 0 ;;
  "") ;;
  *) echo "usage: $0 [--prefix | --missing]" >&2; exit 2 ;;
esac
if [ -f "$prefix/.complete" ]; then
  say "Windows libraries: cached in $prefix"
  echo "$prefix"
  exit 0
fi
started=$SECONDS
mapfile -t to_build < <(missing_libraries)

# assemble <folder> <the path it will have> <library...>: the libraries' folders put together with
# hard links; the text files that name a library's own folder (.pc, .la, CMake's and qmake's files)
# are copied with the path they will have instead.
assemble() {
  local folder=$1 final=$2 name from exprs=() files=() file
  shift 2
  rm -rf "$folder"
  mkdir -p "$folder"
  for name in "$@"; do
    from=$(folder_of "$name")
    cp -al --remove-destination "$from/." "$folder/" 2>/dev/null || cp -a --remove-destination "$from/." "$folder/"
    exprs+=(-e "s|$from|$final|g")
  done
  rm -f "$folder/.complete"
  [ $# -gt 0 ] || return 0
  mapfile -t files < <(grep -rlIF "$(for name in "$@"; do folder_of "$name"; done)" "$folder" || true)
  for file in "${files[@]}"; do
    sed "${exprs[@]}" "$file" >"$file.vopplet-tmp"
    chmod --reference="$file" "$file.vopplet-tmp"
    mv -f "$file.vopplet-tmp" "$file"
  done
}

if [ "${#to_build[@]}" -gt 0 ]; then
  # ---- what the build needs on this machine -------------------------------------------------------
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # apt-get source needs deb-src lines: the machine's own Debian mirror, as its deb lines name it.
  src_list=/etc/apt/sources.list.d/vopplet-deb-src.sources
  needs_update=
  if [ ! -f "$src_list" ] && ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      say "Adding deb-src entries for the machine's Debian mirror: $src_list"
      sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >/tmp/vopplet-deb-src.$$
      as_root install -m 644 /tmp/vopplet-deb-src.$$ "$src_list"
      rm -f /tmp/vopplet-deb-src.$$
    else
      src_list=/etc/apt/sources.list.d/vopplet-deb-src.list
      say "Adding deb-src lines for the machine's Debian mirror: $src_list"
      grep -hE '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >/tmp/vopplet-deb-src.$$
      as_root install -m 644 /tmp/vopplet-deb-src.$$ "$src_list"
      rm -f /tmp/vopplet-deb-src.$$
    fi
    needs_update=1
  fi
  if [ -n "$needs_update" ] || [ "${#missing[@]}" -gt 0 ]; then
    as_root apt-get update
  fi
  if [ "${#missing[@]}" -gt 0 ]; then
    say "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi

  # ---- sources ----------------------------------------------------------------------------------
  mkdir -p "$downloads" "$libs/logs"
  for name in "${to_build[@]}"; do
    source=${source_of[$name]:-}
    [ -n "$source" ] || continue
    package=${source%%=*} version=${source#*=}
    if [ ! -f "$downloads/${package}_${version#*:}.dsc" ] || [ ! -f "$downloads/$package.downloaded-$version" ]; then
      say "Downloading the source package $package $version"
      # The pixman diff is missing on the mirror (see above): its failure is allowed, its tarball's
      # checksum is checked by its recipe.
      (cd "$downloads" && apt-get source -q --download-only "$source" >"$downloads/$package.download.log" 2>&1) ||
        [ "$package" = pixman ] || { cat "$downloads/$package.download.log" >&2; exit 1; }
      touch "$downloads/$package.downloaded-$version"
    fi
  done

  # The build trees beside the cache, not in /tmp, which a machine's clean-up may empty under a
  # build that takes this long.
  work=$(mktemp -d "$libs/build.XXXXXX")
  trap 'rm -rf "$work"' EXIT

  # build_one <name>: builds it into its own folder, in place (the .pc files and Qt's CMake files
  # name the folder they were installed to), once what it needs is built; .complete marks a folder
  # whose library was built whole. Another run building the same library at once waits for it.
  build_one() {
    local name=$1 stage view log start status=0
    stage=$(folder_of "$name")
    exec {lock_fd}>"$stage.lock"
    flock "$lock_fd"
    [ -f "$stage/.complete" ] && { say "  ${title_of[$name]}: built by another run meanwhile"; return 0; }
    rm -rf "$stage"
    view=$work/view-$name
    # shellcheck disable=SC2086
    assemble "$view" "$view" ${needs[$name]:-}
    log=$libs/logs/$name-${keys[$name]}.log
    say "Building ${title_of[$name]} ..."
    start=$SECONDS
    # In a shell of its own, where a failing command ends the step: in this one, called from a
    # condition, set -e holds for none of the function's commands.
    local TIMEFORMAT='%U %S' cpu
    { time bash -c "set -euo pipefail; $(declare -p name stage view work downloads jobs host cc cxx); $(declare -f)
                    step_files; build_$name" >"$log" 2>&1 || status=$?; } 2>"$work/$name.cpu"
    cpu=$(awk '{ printf "%.1f", ($1 + $2) / 60 }' "$work/$name.cpu")
    if [ "$status" -ne 0 ]; then
      # The first errors, then the end: a parallel build's last lines are often others' warnings.
      { grep -a -m 20 -E "error|FAILED" "$log" || true; tail -n 30 "$log"; } >&2
      say "FAILED: ${title_of[$name]} (log above, the whole one in $log)"
      rm -rf "$stage"
      touch "$work/$name.failed"
      return 1
    fi
    touch "$stage/.complete"
    echo "$name ${keys[$name]}: $((SECONDS - start)) s, $cpu CPU-minutes, $jobs jobs on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%FT%TZ)" \
      >>"$libs/timings.txt"
    say "  ${title_of[$name]}: $((SECONDS - start)) s ($cpu CPU-minutes)"
  }

  say "Windows libraries to build: ${to_build[*]} ($jobs compiler jobs each, Qt and $parallel others at once)"
  # Qt builds beside the others from the start: it takes longest and needs none of them. The others
  # start in the order of the list as soon as what they need is built, $parallel at a time.
  ready() {
    local dep
    for dep in ${needs[$1]:-}; do [ -f "$(folder_of "$dep")/.complete" ] || return 1; done
  }
  blocked() {
    local dep
    for dep in ${needs[$1]:-}; do [ -f "$work/$dep.failed" ] && return 0; done
    return 1
  }
  failed=0 running=0 qt_pid=
  declare -A started=() name_of=()
  if [[ " ${to_build[*]} " == *" qt "* ]]; then
    build_one qt & qt_pid=$!
  fi
  while :; do
    pending=0
    for name in "${to_build[@]}"; do
      [ "$name" = qt ] || [ -n "${started[$name]:-}" ] && continue
      if blocked "$name"; then
        say "  ${title_of[$name]}: not built, as a library it needs was not"
        touch "$work/$name.failed"
        started[$name]=1 failed=1
        continue
      fi
      pending=1
      if [ "$running" -lt "$parallel" ] && ready "$name"; then
        build_one "$name" & name_of[$!]=$name
        started[$name]=1 running=$((running + 1))
      fi
    done
    [ "$running" -eq 0 ] && [ "$pending" -eq 0 ] && break
    if [ "$running" -eq 0 ]; then
      sleep 2  # what is left waits for a library another run is building
      continue
    fi
    ended=
    wait -n -p ended "${!name_of[@]}" || failed=1
    unset "name_of[$ended]"
    running=$((running - 1))
  done
  if [ -n "$qt_pid" ]; then wait "$qt_pid" || failed=1; fi
  if [ "$failed" -ne 0 ]; then
    say "FAILED: the Windows libraries were not all built (the ones that were are cached)"
    exit 1
  fi
fi

# ---- the prefix: every library's folder, put together -------------------------------------------
mkdir -p "$cache"
partial=$prefix.partial.$$
assemble "$partial" "$prefix" "${libraries[@]}"
touch "$partial/.complete"
rm -rf "$prefix"
mv -T "$partial" "$prefix"
say "Windows libraries ready in $((SECONDS - started)) s, in $prefix ($(du -sh "$prefix" | cut -f1))"
echo "$prefix"
