#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The libraries the Windows build links, cross-built with Debian's MinGW-w64 (x86-64, posix threads)
# from Debian's own source packages, since Debian ships none of them for MinGW but zlib: libffi,
# PCRE2, GLib, pixman, libpng, cairo, libdeflate and Qt (Core, Gui, Widgets, Test). librsvg is not
# among them: it is Rust, and Debian strips the Windows crates from its sources, so the Windows
# check links a stand-in of its own instead (tests/windows/stand_in_rsvg.c).
#   scripts/windows-deps.sh            build the prefix unless it is cached, then print its path
#   scripts/windows-deps.sh --prefix   print the path the prefix has (or will have), build nothing
# Every input is pinned: the source packages' versions (whose .dsc checksums dpkg-source checks),
# the options and the few patches below. The prefix is cached in
# ~/.cache/svgvopplet/windows-deps-<the first 16 hex digits of this script's SHA-256>, so a change
# here builds a new one and an unchanged script takes seconds; VOPPLET_DEPS_CACHE names another
# cache folder, VOPPLET_JOBS the compiler jobs (default: every core). Progress goes to stderr, the
# prefix's path alone to stdout. Takes about 25 minutes on 8 cores, two thirds of it Qt's.
set -euo pipefail

script=$(readlink -f "$0")
hash=$(sha256sum "$script" | cut -c1-16)
cache=${VOPPLET_DEPS_CACHE:-$HOME/.cache/svgvopplet}
prefix=$cache/windows-deps-$hash
if [ "${1:-}" = --prefix ]; then echo "$prefix"; exit 0; fi
[ $# -eq 0 ] || { echo "usage: $0 [--prefix]" >&2; exit 2; }
if [ -f "$prefix/.complete" ]; then
  echo "Windows libraries: cached in $prefix" >&2
  echo "$prefix"
  exit 0
fi

jobs=${VOPPLET_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
# The versions of bookworm (and its security updates) this was made with. The mirror lacks the
# Debian diff of pixman 0.42.2-1 (which only adds the packaging and regenerated autotools files),
# so pixman alone is built from its upstream tarball, checked against the .dsc's checksum.
sources=(
  qt6-base=6.4.2+dfsg-10
  glib2.0=2.74.6-2+deb12u9
  libffi=3.4.4-1
  pcre2=10.42-1
  pixman=0.42.2-1
  libpng1.6=1.6.39-2+deb12u5
  cairo=1.16.0-7
  libdeflate=1.14-1
)
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev meson ninja-build
          cmake pkg-config dpkg-dev xz-utils qt6-base-dev qt6-base-dev-tools python3 make)

say() { echo "$*" >&2; }
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# ---- what the build needs on this machine ---------------------------------------------------------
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

# ---- sources ------------------------------------------------------------------------------------
downloads=$cache/windows-sources
mkdir -p "$downloads"
started=$SECONDS
for source in "${sources[@]}"; do
  name=${source%%=*} version=${source#*=}
  if [ ! -f "$downloads/${name}_${version#*:}.dsc" ] || [ ! -f "$downloads/$name.downloaded-$version" ]; then
    say "Downloading the source package $name $version"
    # The pixman diff is missing on the mirror (see above): its failure is allowed, its tarball's
    # checksum is checked below.
    (cd "$downloads" && apt-get source -q --download-only "$source" >"$downloads/$name.download.log" 2>&1) ||
      [ "$name" = pixman ] || { cat "$downloads/$name.download.log" >&2; exit 1; }
    touch "$downloads/$name.downloaded-$version"
  fi
done

# VOPPLET_DEPS_WORK keeps the sources and build trees in a folder of one's choosing, and a run after a
# failure goes on from the libraries already built there instead of starting again.
if [ -n "${VOPPLET_DEPS_WORK:-}" ]; then
  mkdir -p "$VOPPLET_DEPS_WORK"
  work=$(cd "$VOPPLET_DEPS_WORK" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/vopplet-deps.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  rm -rf "$prefix"
fi
# Built in place, as Qt's CMake files and the .pc files name the folder they were installed to;
# .complete marks a prefix whose every library was built.
stage=$prefix
mkdir -p "$stage"/{bin,lib,include,lib/pkgconfig}

extract() {  # extract <package> <version> <folder>: Debian's source, its patches applied
  # dpkg-source checks the files against the .dsc's checksums (the .dsc itself is covered by the
  # mirror's signed Release file, through apt).
  rm -rf "$3"
  dpkg-source -x "$downloads/${1}_${2}.dsc" "$3"
}

timed() {  # timed <what> <command...>: runs it with its output in a log, then says how long it took
  local what=$1 log start=$SECONDS
  log="$work/$(echo "$1" | tr -c 'A-Za-z0-9.\n' _).log"
  shift
  [ -f "$log.done" ] && { say "  $what: built before, in $work"; return 0; }
  say "Building $what ..."
  # In a shell of its own, where a failing command ends the step: in this one, called from a
  # condition, set -e holds for none of the function's commands.
  if ! bash -c "set -euo pipefail; $(declare -p stage work downloads jobs host cc cxx configure_args); $(declare -f)
                \"\$@\"" step "$@" >"$log" 2>&1; then
    # The first errors, then the end: a parallel build's last lines are often others' warnings.
    grep -a -m 20 -E "error|FAILED" "$log" >&2 || true
    tail -n 30 "$log" >&2
    say "FAILED: $what (log above, the whole one in $log)"
    return 1
  fi
  touch "$log.done"
  say "  $what: $((SECONDS - start)) s"
}

# Meson's view of the cross compiler; pkg-config sees the prefix alone.
cat >"$work/cross.ini" <<EOF
[binaries]
c = '$cc'
cpp = '$cxx'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
pkgconfig = 'pkg-config'
[properties]
pkg_config_libdir = '$stage/lib/pkgconfig'
[built-in options]
c_args = ['-I$stage/include']
c_link_args = ['-L$stage/lib']
cpp_args = ['-I$stage/include']
cpp_link_args = ['-L$stage/lib']
[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH $stage /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
export PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig PKG_CONFIG_PATH=
configure_args=(--host=$host --prefix="$stage" CC="$cc" CXX="$cxx" CPPFLAGS="-I$stage/include"
                LDFLAGS="-L$stage/lib")
meson_setup() {  # meson_setup <source> <build> <options...>
  local source=$1 build=$2
  shift 2
  rm -rf "$build"
  meson setup "$build" "$source" --cross-file "$work/cross.ini" --prefix "$stage" --libdir lib \
    --buildtype release -Ddefault_library=shared --wrap-mode nodownload "$@"
}

# ---- Qt: needs nothing from the prefix (its own zlib, PCRE2, libpng, FreeType and HarfBuzz from
# its 3rdparty/), so it builds alongside the rest --------------------------------------------------
build_qt() {
  extract qt6-base 6.4.2+dfsg-10 "$work/qtbase"
  cmake -S "$work/qtbase" -B "$work/qtbase-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DQT_HOST_PATH=/usr \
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
qt_status=$work/qt.status
( status=0; timed "Qt 6.4.2 (Core, Gui, Widgets, Test)" build_qt || status=$?; echo "$status" >"$qt_status" ) &
qt_job=$!

# ---- the C libraries, one after the other -------------------------------------------------------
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
  cmake -S "$work/pcre2" -B "$work/pcre2-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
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
  meson_setup "$work/glib" "$work/glib-build" -Dc_args="['-I$stage/include','-Wno-error=format-nonliteral']" \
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
  cmake -S "$work/libpng" -B "$work/libpng-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_BUILD_TYPE=Release -DPNG_SHARED=ON -DPNG_STATIC=OFF \
    -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY="$stage/lib/libz.dll.a" \
    -DZLIB_INCLUDE_DIR="$stage/include"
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
     LDFLAGS="-L$stage/lib -L$ssp_dir" \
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

# Two chains beside Qt: GLib after what it needs, cairo after what it needs.
chain_glib() {
  timed "zlib (Debian's MinGW build)" build_zlib &&
  timed "libintl stand-in" build_libintl &&
  timed "libffi 3.4.4" build_libffi &&
  timed "PCRE2 10.42" build_pcre2 &&
  timed "GLib 2.74.6" build_glib
}
chain_cairo() {
  # zlib comes first in the other chain; libpng waits for it.
  timed "pixman 0.42.2" build_pixman &&
  timed "libdeflate 1.14" build_libdeflate &&
  { for _ in $(seq 600); do [ -f "$stage/lib/pkgconfig/zlib.pc" ] && break; sleep 1; done; true; } &&
  timed "libpng 1.6.39" build_libpng &&
  timed "cairo 1.16.0" build_cairo
}
chain_glib & glib_job=$!
chain_cairo & cairo_job=$!
c_status=0
wait "$glib_job" || c_status=1
wait "$cairo_job" || c_status=1
wait "$qt_job" || true
if [ "$c_status" -ne 0 ] || [ "$(cat "$qt_status" 2>/dev/null || echo 1)" -ne 0 ]; then
  say "FAILED: the Windows libraries were not built; nothing was cached"
  exit 1
fi

touch "$prefix/.complete"
say "Windows libraries built in $((SECONDS - started)) s, in $prefix ($(du -sh "$prefix" | cut -f1))"
echo "$prefix"
