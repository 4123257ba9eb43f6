#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows check, on Debian: MinGW-w64 (x86-64, posix threads) compiles every project source that
# needs nothing beyond the C++ library, the Windows API, GoogleTest and the project's own headers,
# links the folder opener (winopen/), the icon packer (tools/pack_ico.cpp) and a test program of the
# platform rules and file helpers, and runs them under Wine as an unprivileged user; whatever needs
# GLib, cairo, librsvg, libpng, zlib, libdeflate or Qt is listed with the library. The executable's
# icon resource (dist/svgvopplet.rc) is compiled with MinGW's windres around the .ico of a Linux
# build, whose renderer draws the icon's PNGs.
# With --whole it then builds the whole project with CMake (cmake/windows-mingw.cmake) against the
# libraries scripts/windows-deps.sh cross-builds from Debian's sources, with a stand-in for librsvg
# (tests/windows/stand_in_rsvg.c), runs its tests under Wine in the same prefix, installs it with the
# deploy step, starts the installed programs from that folder alone and zips it with CPack.
#   scripts/windows-check.sh            install what is missing, build in build-win/, run
#   scripts/windows-check.sh --whole    the same, then the whole project in build-win/whole
# VOPPLET_WINDOWS_BUILD names another build folder; VOPPLET_WINDOWS_DEPS a prefix of the Windows
# libraries to use instead of scripts/windows-deps.sh's; VOPPLET_LINUX_BUILD the Linux build (default
# build/, which `scripts/setup.sh test` makes; configured here when it is not there). Takes about two
# minutes on two cores, plus the packages' installation on a machine that lacks them; --whole adds
# the libraries' build once (see scripts/windows-deps.sh) and about 14 minutes on four cores.
set -euo pipefail

whole_project=
case "${1:-}" in
  --whole) whole_project=1 ;;
  "") ;;
  *) echo "usage: $0 [--whole]" >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest python3-pil python3-numpy inkscape)
# npm fetches the icons the whole check converts; a machine may have its own Node.js instead of Debian's.
command -v npm >/dev/null || packages+=(npm)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

install_missing

cxx=x86_64-w64-mingw32-g++-posix
windres=x86_64-w64-mingw32-windres
app_id=org.example.SVGVopplet
build=${VOPPLET_WINDOWS_BUILD:-build-win}
rm -rf "$build/log"
mkdir -p "$build/obj" "$build/log"
build=$(cd "$build" && pwd)
gtest=/usr/src/googletest/googletest
# As the CMake build compiles: C++20, nothing defined for Windows beyond the compiler's defaults.
flags=(-std=c++20 -O0 -g0 -I"$gtest/include")
for folder in engine engine/platform engine/outputs engine/convert engine/convert/formats engine/run engine/worker frontend cli tools bench tests/support tests/engine; do flags+=(-I"$root/$folder"); done
# What CMake defines for some sources, as a Windows build tree would have it. VOPPLET_WORKER stays
# undefined: the test support then needs no runner, which needs GLib.
for definition in FIXTURES="$root/tests/fixtures" SOURCE_DIR="$root" BUILD_DIR_REL=build-windows BUILD_TYPE=Release \
                  LIBEXEC_FROM_BIN=../libexec/svgvopplet FAKE_INKSCAPE=inkscape.exe FAULT_WORKER=fault_worker.exe \
                  CLI=svgvopplet-cli.exe APP_ID=$app_id MAKER_URL=https://vopplet.example.org \
                  MAKER_HOST=vopplet.example.org READER_PYTHON=python3 OUTPUT_FACTS="$root/tests/support/outputfacts.py"; do
  flags+=("-DVOPPLET_${definition%%=*}=\"${definition#*=}\"")
done
# The run's choices are brace lists that leave the later options at their defaults on purpose.
warnings=(-Wall -Wextra -Werror -Wno-missing-field-initializers)

# Headers of the libraries Debian builds for Linux only: a source that needs one is left out.
external_header='(glib|gio/|gobject/|cairo|librsvg/|png\.h|zlib\.h|libdeflate\.h|libxml/|jpeglib\.h|webp/|zip\.h|Q[A-Za-z]+|qt[a-z]*/)'
library_of() {
  case "$1" in
    glib*|gio/*|gobject/*) echo GLib ;;
    cairo*) echo cairo ;;
    librsvg/*) echo librsvg ;;
    png.h) echo libpng ;;
    zlib.h) echo zlib ;;
    libdeflate.h) echo libdeflate ;;
    libxml/*) echo libxml2 ;;
    jpeglib.h) echo libjpeg-turbo ;;
    webp/*) echo libwebp ;;
    zip.h) echo libzip ;;
    *) echo Qt ;;
  esac
}

# Built only on POSIX systems by CMake too (if(UNIX)), since they are about POSIX itself.
declare -A posix_only=(
  [tests/engine/test_permissions.cpp]="POSIX permission bits, as an unprivileged user"
  [tests/cli/test_cli.cpp]="runs the CLI through a POSIX shell and stops it with POSIX signals"
  [tests/engine/sandboxed_run.cpp]="enters Landlock, the Linux kernel's sandbox"
)

# Objects for the test program; compiled like every other source, then linked.
program_sources=(
  engine/platform/text.cpp engine/platform/names.cpp engine/platform/files.cpp engine/platform/files_windows.cpp
  engine/platform/files_posix.cpp engine/platform/programs.cpp
  engine/platform/running.cpp engine/outputs/fsutil.cpp engine/run/listing.cpp
  tests/support/testsupport.cpp
  tests/engine/test_platform.cpp tests/engine/test_listing.cpp tests/engine/test_fsutil.cpp
  tests/engine/test_windows_files.cpp
)
# Programs of one source each.
single_sources=(winopen/vopplet-open.cpp tools/pack_ico.cpp)

object_of() { echo "$build/obj/$(echo "$1" | tr '/' '_').o"; }

compile() {  # compile <source> -> 0 compiled, 3 needs a library we do not have, else failed
  local source=$1 output log header
  log="$build/log/$(echo "$source" | tr '/' '_').txt"
  # Only what is linked needs an object; for the rest the compiler's checks are the point.
  output=(-fsyntax-only)
  [[ " ${program_sources[*]} ${single_sources[*]} " =~ " $source " ]] && output=(-c -o "$(object_of "$source")")
  if "$cxx" "${flags[@]}" "${warnings[@]}" "${output[@]}" "$root/$source" >"$log" 2>&1; then
    return 0
  fi
  header=$(grep -oE "fatal error: [^:]+: No such file or directory" "$log" | head -n1 |
           sed -E 's/fatal error: ([^:]+): .*/\1/' || true)
  if [ -n "$header" ] && [[ "$header" =~ ^$external_header ]]; then
    echo "$header" >"$log.needs"
    return 3
  fi
  return 1
}

# ---- the Wine prefix, made while the compiler works ----------------------------------------------
# As root Wine complains, and root ignores the read-only bits Wine maps Windows' read-only attribute
# to: the programs run as "nobody", in a Wine prefix of their own under /tmp.
run_dir=$(mktemp -d /tmp/vopplet-wine.XXXXXX)
if [ "$(id -u)" -eq 0 ]; then
  as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$run_dir" TMPDIR=/tmp "$@"; }
  user=nobody
else
  as_user() { env HOME="$run_dir" "$@"; }
  user=$(id -un)
fi
wine_env=(WINEPREFIX="$run_dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=)
wine_run() { as_user env "${wine_env[@]}" wine "$@" </dev/null; }
cleanup() {
  as_user env WINEPREFIX="$run_dir/prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$run_dir"
}
trap cleanup EXIT
mkdir "$run_dir/prefix" "$run_dir/folder"
[ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$run_dir"
chmod 755 "$run_dir"
rm -f "$build/log/wineboot.status"
# Out of the job table, so that the compiler jobs' waits below do not wait for it.
( status=0
  as_user env "${wine_env[@]}" wineboot -i </dev/null >"$build/log/wineboot.txt" 2>&1 || status=$?
  echo "$status" >"$build/log/wineboot.status" ) &
disown

echo "== Windows check: compiling with $("$cxx" --version | head -n1)"
mapfile -t sources < <(find . -name '*.cpp' -not -path './build*' -not -path './out/*' -not -path './.git/*' |
                       sed 's|^\./||' | sort)

# The test framework, from Debian's googletest sources; kept between runs.
for part in gtest-all gtest_main; do
  if [ ! -f "$build/obj/$part.o" ] || [ "$gtest/src/$part.cc" -nt "$build/obj/$part.o" ]; then
    "$cxx" "${flags[@]}" -I"$gtest" -c "$gtest/src/$part.cc" -o "$build/obj/$part.o" &
  fi
done

compiled=() left_out=() failed=()
run_one() {
  local source=$1 status=0
  compile "$source" || status=$?
  echo "$status" >"$build/log/$(echo "$source" | tr '/' '_').status"
}
jobs_running=0
for source in "${sources[@]}"; do
  [ -n "${posix_only[$source]:-}" ] && continue
  run_one "$source" &
  jobs_running=$((jobs_running + 1))
  if [ "$jobs_running" -ge "$(nproc)" ]; then
    wait -n || true
    jobs_running=$((jobs_running - 1))
  fi
done
wait

for source in "${sources[@]}"; do
  if [ -n "${posix_only[$source]:-}" ]; then
    left_out+=("$source: POSIX only (${posix_only[$source]})")
    continue
  fi
  base="$build/log/$(echo "$source" | tr '/' '_')"
  case "$(cat "$base.status")" in
    0) compiled+=("$source") ;;
    3) left_out+=("$source: needs $(library_of "$(cat "$base.txt.needs")") ($(cat "$base.txt.needs"))") ;;
    *) failed+=("$source") ;;
  esac
done

echo "Compiled for Windows (${#compiled[@]}):"
printf '  %s\n' "${compiled[@]}"
echo "Left out (${#left_out[@]}): Debian has no MinGW build of these libraries, or the source is POSIX-only:"
printf '  %s\n' "${left_out[@]}"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED to compile for Windows:"
  for source in "${failed[@]}"; do
    echo "--- $source"
    cat "$build/log/$(echo "$source" | tr '/' '_').txt"
  done
  exit 1
fi
for source in "${program_sources[@]}"; do
  if [[ ! " ${compiled[*]} " =~ " $source " ]]; then
    echo "FAILED: $source is part of the test program but was not compiled" >&2
    exit 1
  fi
done

echo "== Linking vopplet-open.exe, pack_ico.exe and vopplet-windows-tests.exe"
# -static: the programs must run under Wine without MinGW's DLLs beside them.
"$cxx" -static -mwindows "$(object_of winopen/vopplet-open.cpp)" -o "$build/vopplet-open.exe" -lshell32 -lole32
"$cxx" -static "$(object_of tools/pack_ico.cpp)" -o "$build/pack_ico.exe"
objects=()
for source in "${program_sources[@]}"; do objects+=("$(object_of "$source")"); done
"$cxx" -static "${objects[@]}" "$build/obj/gtest-all.o" "$build/obj/gtest_main.o" \
  -o "$build/vopplet-windows-tests.exe" -lshell32

# The icon's PNGs need the renderer, so the Linux build draws them and packs its own .ico; in CI its
# tree is already built and this does nothing.
linux_build=${VOPPLET_LINUX_BUILD:-build}
echo "== The icon, rendered and packed by the Linux build in $linux_build"
if [ ! -f "$linux_build/CMakeCache.txt" ] &&
   ! cmake -S "$root" -B "$linux_build" >"$build/log/linux-configure.txt" 2>&1; then
  cat "$build/log/linux-configure.txt"
  echo "FAILED: no Linux build to render the icon; scripts/setup.sh test installs what it needs" >&2
  exit 1
fi
if ! cmake --build "$linux_build" --target vopplet_icons >"$build/log/linux-icons.txt" 2>&1; then
  cat "$build/log/linux-icons.txt"
  echo "FAILED: the Linux build could not render and pack the icon" >&2
  exit 1
fi
linux_build=$(cd "$linux_build" && pwd)
read -r -a icon_sizes < <(sed -n 's/^set(VOPPLET_ICON_SIZES \(.*\))$/\1/p' dist/icons.cmake)
[ "${#icon_sizes[@]}" -gt 0 ] || { echo "FAILED: no icon sizes in dist/icons.cmake" >&2; exit 1; }
mkdir "$run_dir/icon"
for size in "${icon_sizes[@]}"; do
  cp "$linux_build/dist/hicolor/${size}x$size/apps/$app_id.png" "$run_dir/icon/$size.png"
done

cp "$build/vopplet-open.exe" "$build/pack_ico.exe" "$build/vopplet-windows-tests.exe" "$run_dir/"
[ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$run_dir"/*.exe "$run_dir/icon" "$run_dir"/icon/*
echo "== Wine $(WINEDEBUG=-all wine --version) as $user, prefix $run_dir/prefix"
for _ in $(seq 600); do [ -s "$build/log/wineboot.status" ] && break; sleep 0.5; done
[ -s "$build/log/wineboot.status" ] || { echo "wineboot did not finish" >&2; cat "$build/log/wineboot.txt"; exit 1; }
[ "$(cat "$build/log/wineboot.status")" -eq 0 ] || { cat "$build/log/wineboot.txt"; exit 1; }
# Wine shows Linux's dot-files as hidden whatever their attributes say; the temporary files' own
# hidden attribute is what the tests look at.
wine_run reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >/dev/null 2>&1

echo "== vopplet-windows-tests.exe"
status=0
wine_run "$run_dir/vopplet-windows-tests.exe" --gtest_brief=1 2>&1 | tr -d '\r' || status=1

echo "== vopplet-open.exe"
# Wine's shell hands a folder to its own explorer.exe, which needs no display to be started; the
# prefix's wineserver ends it with everything else.
opener_case() {  # opener_case <expected status> <what> <arguments...>
  local expected=$1 what=$2 got=0
  shift 2
  wine_run "$run_dir/vopplet-open.exe" "$@" >/dev/null 2>&1 || got=$?
  if [ "$got" -eq "$expected" ]; then
    echo "  ok: $what: exit status $got"
  else
    echo "  FAILED: $what: exit status $got, expected $expected"
    status=1
  fi
}
opener_case 1 "no argument"
opener_case 1 "two arguments" 'Z:\tmp' 'Z:\tmp'
opener_case 1 "a folder that does not exist" "Z:${run_dir//\//\\}\\missing"
opener_case 0 "an existing folder" "Z:${run_dir//\//\\}\\folder"

echo "== pack_ico.exe and dist/svgvopplet.rc"
icon_case() {  # icon_case <what> <log> <command...>: the command's status says whether it holds
  local what=$1 log=$2
  shift 2
  if "$@" >"$log" 2>&1; then
    echo "  ok: $what"
  else
    echo "  FAILED: $what"
    sed 's/^/    /' "$log"
    status=1
  fi
}
icon_dir="Z:${run_dir//\//\\}\\icon"
pngs=()
for size in "${icon_sizes[@]}"; do pngs+=("$icon_dir\\$size.png"); done
icon_case "packs the ${#icon_sizes[@]} PNGs under Wine" "$build/log/pack_ico.txt" \
  wine_run "$run_dir/pack_ico.exe" "$icon_dir\\packed.ico" "${pngs[@]}"
icon_case "the same bytes as the Linux build's .ico" "$build/log/ico-compare.txt" \
  cmp "$run_dir/icon/packed.ico" "$linux_build/dist/$app_id.ico"
# As the CMake build compiles it: the .rc names the .ico by its file name alone, and the folder
# of the .ico is on the include path.
rc_object="$build/obj/svgvopplet_rc.o"
rm -f "$rc_object"
icon_case "$windres compiles dist/svgvopplet.rc" "$build/log/windres.txt" \
  "$windres" -I "$linux_build/dist" -O coff "$root/dist/svgvopplet.rc" -o "$rc_object"
# Read back as a resource script: the group that Qt and Explorer load, and one icon in it per size.
holds_icons() {
  local script icons
  script=$("$windres" -J coff -O rc "$rc_object") || return 1
  icons=$(grep -cE '^[0-9]+ 3 ' <<<"$script" || true)
  grep -qE '^"IDI_ICON1" 14 ' <<<"$script" || { echo "no icon group IDI_ICON1"; return 1; }
  [ "$icons" -eq "${#icon_sizes[@]}" ] || { echo "$icons icons, not ${#icon_sizes[@]}"; return 1; }
}
icon_case "the resource holds IDI_ICON1 with ${#icon_sizes[@]} icons" "$build/log/resource.txt" holds_icons

# ==== The whole project, against the libraries scripts/windows-deps.sh builds ====================
# Built with CMake and cmake/windows-mingw.cmake: the window, the CLI, the worker, the folder
# opener and every test; run under Wine in the same fresh prefix, as the same user. librsvg alone is
# a stand-in (tests/windows/stand_in_rsvg.c), so what needs real rendering is left out below.
whole_status=0
whole() {
  local deps test_prefix whole_build release_build install_dir stamp
  echo "== The whole project: the Windows libraries (scripts/windows-deps.sh)"
  if [ -n "${VOPPLET_WINDOWS_DEPS:-}" ]; then
    deps=$VOPPLET_WINDOWS_DEPS
  else
    deps=$("$root/scripts/windows-deps.sh") || { echo "FAILED: the Windows libraries were not built" >&2; return 1; }
  fi
  echo "  in $deps"

  # The stand-in renderer and GoogleTest, which only the tests need, in a prefix of their own; made
  # again when their sources, the toolchain file or the libraries change.
  test_prefix=$build/test-prefix
  stamp=$(cat "$root/tests/windows/stand_in_rsvg.c" "$root/tests/windows/librsvg/rsvg.h" \
              "$root/cmake/windows-mingw.cmake" <(echo "$deps") <(dpkg-query -W googletest) | sha256sum | cut -c1-16)
  if [ "$(cat "$test_prefix/.stamp" 2>/dev/null)" != "$stamp" ]; then
    echo "== The stand-in renderer and GoogleTest for Windows"
    rm -rf "$test_prefix" "$build/gtest-build"
    mkdir -p "$test_prefix"/{bin,lib/pkgconfig,include/librsvg-2.0/librsvg}
    cp "$root/tests/windows/librsvg/rsvg.h" "$test_prefix/include/librsvg-2.0/librsvg/"
    local pc=(env PKG_CONFIG_LIBDIR="$deps/lib/pkgconfig" PKG_CONFIG_PATH= pkg-config)
    # Named so that no one takes it for librsvg in the ZIP this check makes.
    # shellcheck disable=SC2046
    x86_64-w64-mingw32-gcc-posix -std=c11 -O2 -Wall -Wextra -Werror -shared \
      -I"$test_prefix/include/librsvg-2.0" $("${pc[@]}" --cflags gio-2.0 cairo) \
      "$root/tests/windows/stand_in_rsvg.c" -o "$test_prefix/bin/vopplet-stand-in-rsvg.dll" \
      -Wl,--out-implib,"$test_prefix/lib/librsvg-2.dll.a" $("${pc[@]}" --libs gio-2.0 cairo) \
      >"$build/log/stand-in-rsvg.txt" 2>&1 || { cat "$build/log/stand-in-rsvg.txt"; return 1; }
    cat >"$test_prefix/lib/pkgconfig/librsvg-2.0.pc" <<EOF
prefix=$test_prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: librsvg
Description: the Windows check's stand-in for librsvg (tests/windows/stand_in_rsvg.c)
Version: 2.54.7
Requires: glib-2.0 gio-2.0 cairo
Libs: -L\${libdir} -lrsvg-2
Cflags: -I\${includedir}/librsvg-2.0
EOF
    if ! { cmake -S /usr/src/googletest -B "$build/gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
             -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-mingw.cmake" -DVOPPLET_WINDOWS_PREFIX="$deps" \
             -DCMAKE_INSTALL_PREFIX="$test_prefix" -DBUILD_GMOCK=OFF &&
           cmake --build "$build/gtest-build" -j "$(nproc)" && cmake --install "$build/gtest-build"; } \
         >"$build/log/gtest.txt" 2>&1; then
      cat "$build/log/gtest.txt"
      return 1
    fi
    echo "$stamp" >"$test_prefix/.stamp"
  fi

  whole_build=$build/whole
  release_build=$build/release
  install_dir=$build/install
  # Two builds: the tests' with the stand-in for librsvg, whose drawings can crash, hang and take
  # all memory on request, and the release's with the renderer users get, libvips's DLL, which is
  # installed and zipped and converts real drawings below.
  # -O2, not CMake's -O3 for Release: at -O3 MinGW's GCC 12 warns of an overlapping memcpy inside
  # std::string's own inlined code (-Wrestrict, a false positive of GCC 12), and warnings are errors.
  local common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-mingw.cmake"
                -DVOPPLET_WINDOWS_PREFIX="$deps" -DVOPPLET_HOST_DIST="$linux_build/dist"
                -DCMAKE_INSTALL_PREFIX="$install_dir" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
                -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG")
  local tree what
  for tree in "$whole_build" "$release_build"; do
    # CMake keeps what pkg-config found the first time: a build made against other libraries starts
    # afresh.
    if [ -d "$tree" ] && [ "$(cat "$tree/.windows-libraries" 2>/dev/null)" != "$deps" ]; then
      rm -rf "$tree"
    fi
    mkdir -p "$tree"
    echo "$deps" >"$tree/.windows-libraries"
  done
  echo "== The whole project: configuring and building the tests' build in $whole_build"
  if ! cmake -S "$root" -B "$whole_build" "${common[@]}" -DVOPPLET_TEST_PREFIX="$test_prefix" \
         -DVOPPLET_RENDERER=librsvg >"$build/log/whole-configure.txt" 2>&1; then
    cat "$build/log/whole-configure.txt"
    return 1
  fi
  echo "== The whole project: configuring and building the release's build in $release_build (libvips)"
  if ! cmake -S "$root" -B "$release_build" "${common[@]}" -DVOPPLET_RENDERER=vips -DBUILD_TESTING=OFF \
         >"$build/log/release-configure.txt" 2>&1; then
    cat "$build/log/release-configure.txt"
    return 1
  fi
  for what in whole release; do
    tree=$whole_build
    [ "$what" = release ] && tree=$release_build
    if ! cmake --build "$tree" -j "$(nproc)" >"$build/log/$what-build.txt" 2>&1; then
      grep -E "error|warning|FAILED" "$build/log/$what-build.txt" | head -n 80
      echo "FAILED: the $what build did not build for Windows (all of it in $build/log/$what-build.txt)"
      return 1
    fi
    echo "  built in $tree: $(find "$tree" -name '*.exe' -not -path '*/CMakeFiles/*' | wc -l) programs"
  done

  echo "== The deploy step of the release's build: cmake --install and cpack -G ZIP"
  rm -rf "$install_dir" "$build/package"
  if ! cmake --install "$release_build" >"$build/log/install.txt" 2>&1; then
    cat "$build/log/install.txt"
    return 1
  fi
  if ! (cd "$release_build" && cpack -G ZIP -B "$build/package") >"$build/log/cpack.txt" 2>&1; then
    cat "$build/log/cpack.txt"
    return 1
  fi
  echo "  $(cd "$install_dir" && find . -type f | wc -l) files installed; $(cd "$build/package" && ls ./*.zip)"

  whole_wine "$deps" "$test_prefix" "$whole_build" "$install_dir"
}

# Test programs and what is left out of each, with why: "*" leaves the program out, else the
# names are GoogleTest filters or Qt Test functions, each with its reason after a colon.
declare -A wine_left_out=(
  [engine_render]="*:compares what librsvg draws, and the stand-in renderer fills a rectangle"
  [engine_pdf_effects]="*:measures the effects librsvg draws into a PDF (the stand-in renderer draws none) through poppler's pdfimages and pdffonts, Linux programs"
  [engine_undrawn]="PdfPage.*:reads the PDF back through poppler's pdfinfo, a Linux program"
  [engine_sizes]="RenderAtSize.*:compares what librsvg draws at each size (the stand-in renderer fills the whole page) and reads PDFs through poppler's pdfinfo
ExportAtSizes.*:reads the PDFs back through poppler's pdfinfo, a Linux program"
  [engine_bundle]="*:reads every output back through Python (Pillow, ezdxf) and unzip, Linux programs"
  [engine_raster_formats]="Jpeg/JpegCases.*:reads the JPEG back through Python's Pillow, a Linux program
Webp/WebpCases.*:reads the WebP back through Python's Pillow, a Linux program
Sizes/PngPpi.*:reads the PNG's density back through Python's Pillow, a Linux program"
  [engine_zip]="ZipWriter.MembersAreWholeUnderTheirNamesDeflatedOrStored:tests the zip with unzip -t, a Linux program"
  [engine_svgroot]="*:checks what it reads of a drawing's root (its lengths, its size, the fitting to whole pixels, the mark for measuring what is drawn) against what librsvg itself measures and draws, and the stand-in renderer does neither"
  [engine_bad_input]="*:librsvg's own refusals (entities, broken XML, references) are what it checks"
  [engine_export]="*:compares PNG and PDF outputs with what librsvg draws"
  [engine_runner]="RunnerTest.StopEndsTheRunSoon*:timed from the run's start, which Wine's process start-up (about a second a worker) overruns
RunnerTest.ProgressNamesTheFileTheLogWaitsForWhileLaterFilesAreDone:its hanging first file must still be under way when the others are done, which Wine's process start-up on a busy machine can overrun
Faults/WorkerFault.*/hang:its worker has 1.5 s for the file, which Wine's process start-up on a busy machine can overrun
Faults/WorkerFault.*/out_of_memory:Wine does not enforce a job object's memory limit
Needs/RedoneAlone.*more_than_full*:Wine does not enforce a job object's memory limit, so a file needing more than the full cap converts"
  [inkscape_test]="ExportTest.StartFailureOtherThanMissingIsReportedWithItsMessage:Wine hangs starting a program whose command line passes Windows' 32767-character limit
Rows/InkscapeArguments.*:compares the program's path as built, a Linux path, with the one Wine hands over (Z:\\...)
Runs/ExistingBasePdf.*:compares POSIX permission bits, which Windows files do not have
Cases/RendererInstead.SaysWhatIsMissingAndWhy/NoPageOfItsOwn:the drawing has no size of its own, which only librsvg measures from what it draws
ExportTest.UnwritableAiFolderFailsTheCopyOfTheFreshPdfWithTheSystemsMessage:Wine lets the tests' user write into the folder the test makes read-only
ExportTest.OutputTreeMovedDuringAnExportFailsItAndLeavesNoEmptyOutput:under Wine the export's temporary file stays in the moved tree; not yet known whether Windows leaves it too"
  [tst_window]="image_options:reads the JPEG back through Qt's JPEG plugin, which the Windows Qt build leaves out, and compares the corners of what the renderer draws, which the stand-in renderer fills whole"
  [tst_openfolder]="handsOverOneArgument:throws under Wine once the stand-in opener has started (the cases before it pass); not yet known why"
  [tst_worker]="*:its one function, batch, expects no line telling of a wait, which a file on a busy machine under Wine's process start-up (over two seconds) gets"
  [tst_log]="tags_line_up:Wine's offscreen platform has no fixed-pitch font"
)
whole_wine() {
  local deps=$1 test_prefix=$2 whole_build=$3 install_dir=$4 folder runtime=()
  # Windows looks for a program's DLLs in the program's folder first, and a test may start a
  # program with a PATH of its own: as a Windows developer would, the build tree gets the DLLs (and
  # Qt's plugins, which Qt also finds beside the program) in every folder that holds programs.
  # Hard links where they can be, as they are many and large.
  runtime=("$deps"/bin/*.dll "$deps"/bin/gspawn-win64-helper*.exe "$test_prefix"/bin/*.dll)
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll; do
    runtime+=("$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)")
  done
  while read -r folder; do
    cp -fl "${runtime[@]}" "$folder/" 2>/dev/null || cp -f "${runtime[@]}" "$folder/"
    for plugins in platforms styles imageformats; do
      mkdir -p "$folder/$plugins"
      cp -fl "$deps/plugins/$plugins"/*.dll "$folder/$plugins/" 2>/dev/null ||
        cp -f "$deps/plugins/$plugins"/*.dll "$folder/$plugins/"
    done
  done < <(find "$whole_build" -name '*.exe' -not -path '*/CMakeFiles/*' -printf '%h\n' | sort -u)

  echo "== The whole project's tests under Wine"
  local test results=() name entry names reasons log report functions line i
  while read -r test; do
    name=$(basename "$test" .exe)
    log=$build/log/wine-$name.txt
    entry=${wine_left_out[$name]:-}
    names=() reasons=()
    while IFS= read -r line; do
      [ -n "$line" ] || continue
      names+=("${line%%:*}")
      reasons+=("${line#*:}")
    done <<<"$entry"
    if [ "${names[0]:-}" = "*" ]; then
      results+=("left out: $name: ${reasons[0]}")
      continue
    fi
    for i in "${!names[@]}"; do
      results+=("left out: $name ${names[$i]}: ${reasons[$i]}")
    done
    case "$name" in
      tst_*)
        # Wine passes no variable that begins with QT_, but WINEQT_QPA_PLATFORM reaches the program
        # as QT_QPA_PLATFORM; Qt Test's output through a pipe came out empty, so it goes to a file.
        report=$run_dir/$name.txt
        rm -f "$report"
        functions=()
        if [ "${#names[@]}" -gt 0 ]; then
          # Qt Test runs the functions it is given: all but those left out.
          mapfile -t functions < <(wine_run_env WINEQT_QPA_PLATFORM=offscreen "$test" -functions 2>/dev/null |
                                   tr -d '\r' | sed -n 's/()$//p' | grep -vxF -f <(printf '%s\n' "${names[@]}"))
        fi
        if wine_run_env WINEQT_QPA_PLATFORM=offscreen "$test" -o "Z:${report//\//\\},txt" "${functions[@]}" \
             >"$log" 2>&1; then
          results+=("ok: $name ($(tr -d '\r' <"$report" | sed -n 's/^Totals: \([0-9]* passed\), \([0-9]* failed\), \([0-9]* skipped\).*/\1, \2, \3/p'))")
        else
          results+=("FAILED: $name")
          whole_status=1
        fi
        [ -f "$report" ] && tr -d '\r' <"$report" >>"$log"
        ;;
      *)
        local filter=
        [ "${#names[@]}" -gt 0 ] && filter="--gtest_filter=-$(IFS=:; echo "${names[*]}")"
        if wine_run_env WINEDEBUG=-all "$test" --gtest_brief=1 ${filter:+"$filter"} >"$log" 2>&1; then
          results+=("ok: $name ($(tr -d '\r' <"$log" | grep -oE '[0-9]+ tests? from' | tail -n1 | sed 's/ from//'), $(tr -d '\r' <"$log" | grep -oE 'SKIPPED \] [0-9]+' | grep -oE '[0-9]+$' || echo 0) skipped)")
        else
          results+=("FAILED: $name")
          whole_status=1
        fi
        ;;
    esac
  done < <(ctest --test-dir "$whole_build" --show-only=json-v1 2>/dev/null |
           python3 -c 'import json,sys; [print(t["command"][0]) for t in json.load(sys.stdin)["tests"] if t.get("command") and t["command"][0].endswith(".exe")]' |
           sort -u)
  printf '  %s\n' "${results[@]}"
  for result in "${results[@]}"; do
    case "$result" in FAILED:*)
      name=${result#FAILED: }
      echo "--- $name"
      tr -d '\r' <"$build/log/wine-$name.txt" | grep -avE '^PASS|^\[ +OK' | tail -n 60 ;;
    esac
  done

  whole_deployed "$install_dir"
}
# The zip, unpacked where the tests' user reads it: the CLI converts a folder and the window starts,
# with nothing on PATH beyond Wine's own system folders, then both convert real drawings, which must
# come out as the Linux build's do. For the window the check adds Qt's offscreen platform (Wine here
# has no display) and the window probe of tools/windowprobe.cpp, which prints the shown window's
# title (and a message box's text) and ends the program. Into the Wine prefix, as Windows would
# have them: bcryptprimitives.dll's ProcessPrng, which libvips-42.dll imports and Wine 8 lacks
# (tests/windows/bcryptprimitives.c), and the fonts the Linux build draws text with.
whole_deployed() {
  local install_dir=$1 app sample=$run_dir/sample output got=0 zip file
  zip=$(ls "$build"/package/*.zip)
  echo "== The zip under Wine: $(basename "$zip"), unpacked into the fresh prefix"
  /usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$run_dir/unzipped"
  app=$(find "$run_dir/unzipped" -mindepth 1 -maxdepth 1 -type d | head -n1)
  for file in bin/libvips-42.dll bin/fonts/fonts.conf licenses/LGPL-3.0.txt licenses/GPL-3.0.txt licenses/MPL-1.1.txt \
              licenses/Apache-2.0.txt licenses/libvips-libraries.txt; do
    if [ -s "$app/$file" ]; then
      echo "  ok: the zip holds $file"
    else
      echo "  FAILED: the zip holds no $file"
      whole_status=1
    fi
  done
  if ! x86_64-w64-mingw32-gcc-posix -O2 -Wall -Wextra -Werror -shared "$root/tests/windows/bcryptprimitives.c" \
         -o "$run_dir/prefix/drive_c/windows/system32/bcryptprimitives.dll" >"$build/log/bcryptprimitives.txt" 2>&1; then
    cat "$build/log/bcryptprimitives.txt"
    whole_status=1
    return
  fi
  mkdir -p "$run_dir/prefix/drive_c/windows/Fonts"
  cp $(fc-list --format '%{file}\n' | grep -iE '\.(ttf|otf)$' | sort -u) "$run_dir/prefix/drive_c/windows/Fonts/"
  mkdir -p "$app/bin/platforms" "$app/bin/generic" "$sample"
  cp "$deps/plugins/platforms/qoffscreen.dll" "$app/bin/platforms/"
  if ! cmake --build "$release_build" --target vopplet_window_probe >"$build/log/window-probe.txt" 2>&1; then
    cat "$build/log/window-probe.txt"
    whole_status=1
    return
  fi
  cp "$release_build/tools/plugins/generic/"*.dll "$app/bin/generic/"
  cat >"$sample/sample.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30" fill="#00ff00"><rect width="40" height="30"/></svg>
SVG
  [ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$run_dir/unzipped" "$sample" "$run_dir/prefix/drive_c/windows"
  # No Inkscape here: the PNG comes from libvips, and the PDF line says what to install.
  wine_run_env WINEDEBUG=-all "$app/bin/svgvopplet-cli.exe" --formats png,pdf "Z:${sample//\//\\}" \
    >"$build/log/deployed-cli.txt" 2>&1 || got=$?
  if [ "$got" -eq 1 ] && grep -q "inkscape.org" "$build/log/deployed-cli.txt" &&
     [ ! -e "$sample/converted/PDF Format/sample.pdf" ] &&
     /usr/bin/python3 - "$sample/converted/PNG Format/sample.png" >>"$build/log/deployed-cli.txt" 2>&1 <<'PY'
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGBA")
assert image.size == (40, 30), image.size
assert set(image.getdata()) == {(0, 255, 0, 255)}, set(image.getdata())
PY
  then
    echo "  ok: svgvopplet-cli.exe converts a folder: a 40 x 30 green PNG, and a PDF line that says to install Inkscape"
  else
    echo "  FAILED: svgvopplet-cli.exe, exit status $got"
    sed 's/^/    /' "$build/log/deployed-cli.txt"
    whole_status=1
  fi
  got=0
  output=$(wine_run_env WINEQT_QPA_PLATFORM=offscreen "$app/bin/svgvopplet.exe" -plugin windowprobe 2>&1) || got=$?
  if [ "$got" -eq 0 ] && grep -qx "window: SVG Vopplet" <<<"$(tr -d '\r' <<<"$output")"; then
    echo "  ok: svgvopplet.exe starts and shows its window, \"SVG Vopplet\""
  else
    echo "  FAILED: svgvopplet.exe, exit status $got, showed no window titled \"SVG Vopplet\""
    sed 's/^/    /' <<<"$output"
    whole_status=1
  fi
  # Without its renderer, or with another DLL under its name, the window shows the start-up box,
  # which names the file.
  local broken=$run_dir/broken case_name
  for case_name in missing wrong; do
    rm -rf "$broken"
    cp -r "$app" "$broken"
    if [ "$case_name" = missing ]; then
      rm "$broken/bin/libvips-42.dll"
    else
      cp "$broken/bin/zlib1.dll" "$broken/bin/libvips-42.dll"
    fi
    [ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$broken"
    got=0
    output=$(wine_run_env WINEQT_QPA_PLATFORM=offscreen "$broken/bin/svgvopplet.exe" -plugin windowprobe 2>&1 | tr -d '\r') || got=$?
    if grep -qx "window: Dependency missing" <<<"$output" && grep -q "^text: .*libvips-42.dll" <<<"$output"; then
      echo "  ok: with libvips-42.dll $case_name, the \"Dependency missing\" box: $(grep '^text: .*libvips-42.dll' <<<"$output" | head -n1 | cut -c7-)"
    else
      echo "  FAILED: with libvips-42.dll $case_name, no \"Dependency missing\" box naming it"
      sed 's/^/    /' <<<"$output"
      whole_status=1
    fi
  done
  rm -rf "$broken"
  real_drawings "$app"
}

# 50 icons of four npm icon sets (the packages of bench/corpus.cpp, kept in
# ~/.cache/svgvopplet/drawings), three of Inkscape's examples and seven drawings sized in each of
# the ways a root can give its size, converted to PNG at scale 4 by the
# Linux build, by the zip's CLI under Wine and by the zip's window under Wine (offscreen; the window
# probe ticks PNG, picks scale 4 and clicks Convert, as a user would), each of the two compared with
# the Linux build's by tests/windows/compare_renders.py.
real_drawings() {
  local app=$1 drawings=$run_dir/drawings linux_copy=$run_dir/drawings-linux window_copy=$run_dir/drawings-window
  local spec name version folder count
  local cache=${VOPPLET_DEPS_CACHE:-$HOME/.cache/svgvopplet}/drawings files picked i n
  echo "== Real drawings: the zip's CLI and window under Wine against the Linux build's"
  mkdir -p "$drawings" "$cache"
  for spec in bootstrap-icons@1.13.2:icons:13 @mdi/svg@7.4.47:svg:13 @twemoji/svg@15.0.0:.:12 flag-icons@7.6.0:flags/4x3:12; do
    IFS=: read -r name folder count <<<"$spec"
    version=${name##*@} name=${name%@*}
    local unpacked=$cache/$(tr '/@' '__' <<<"$name")-$version
    if [ ! -d "$unpacked/package" ]; then
      rm -rf "$unpacked.partial"
      mkdir -p "$unpacked.partial"
      if ! (cd "$unpacked.partial" && npm pack --silent "$name@$version" >/dev/null && tar -xzf ./*.tgz) \
           >"$build/log/npm-$count.txt" 2>&1; then
        echo "  FAILED: npm pack $name@$version"
        cat "$build/log/npm-$count.txt"
        whole_status=1
        return
      fi
      rm -rf "$unpacked" && mv "$unpacked.partial" "$unpacked"
    fi
    mapfile -t files < <(find "$unpacked/package/$folder" -maxdepth 1 -name '*.svg' | sort)
    n=${#files[@]}
    for ((i = 0; i < count; i++)); do
      picked=${files[$((i * n / count))]}
      cp "$picked" "$drawings/$(tr '/@' '__' <<<"${name#@}")-$(basename "$picked")"
    done
  done
  for name in gradient.svg markers.svg rope-3D.svg; do
    cp "/usr/share/inkscape/examples/$name" "$drawings/inkscape-$name"
  done
  # And the ways a root gives a drawing its size (tests/windows/sizing): lengths that are not whole
  # 256ths of a pixel, one length with a viewBox or without, a percentage, none at all; one of them
  # compressed under an .svg name.
  for file in "$root"/tests/windows/sizing/*.svg; do
    cp "$file" "$drawings/sizing-$(basename "$file")"
  done
  gzip -9 -n -c "$root/tests/windows/sizing/mm-width-and-viewbox.svg" >"$drawings/sizing-gzipped-mm-width-and-viewbox.svg"
  cp -r "$drawings" "$linux_copy"
  cp -r "$drawings" "$window_copy"
  [ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$drawings" "$window_copy"
  local linux_cli=$linux_build/svgvopplet-cli windows_start windows_seconds status=0
  # Wine here has no Inkscape, which on Linux draws what the renderer leaves out (rope-3D's blurred
  # clones): the Linux build runs without it too, so that both PNGs of every drawing are the renderer's.
  if ! env PATH=/nonexistent "$linux_cli" --formats png --scale 4 "$linux_copy" >"$build/log/drawings-linux.txt" 2>&1; then
    echo "  FAILED: the Linux build's CLI did not convert the drawings"
    tail -n 20 "$build/log/drawings-linux.txt"
    whole_status=1
    return
  fi
  windows_start=$SECONDS
  wine_run_env WINEDEBUG=-all "$app/bin/svgvopplet-cli.exe" --formats png --scale 4 "Z:${drawings//\//\\}" \
    >"$build/log/drawings-windows.txt" 2>&1 || status=$?
  windows_seconds=$((SECONDS - windows_start))
  echo "  $(ls "$drawings" | grep -c '\.svg$') drawings, scale 4: the zip's svgvopplet-cli.exe took ${windows_seconds} s under Wine (exit status $status)"
  if [ "$status" -ne 0 ]; then
    echo "  FAILED: svgvopplet-cli.exe did not convert every drawing"
    tr -d '\r' <"$build/log/drawings-windows.txt" | grep -v "✓" | tail -n 20 | sed 's/^/    /'
    whole_status=1
  fi
  echo "  The zip's CLI against the Linux build's CLI:"
  /usr/bin/python3 "$root/tests/windows/compare_renders.py" "$linux_copy/converted/PNG Format" \
    "$drawings/converted/PNG Format" || whole_status=1

  # The window's own run: its folder from the command line, as "Open with" hands it over; the
  # probe prints the log and the summary under the bar once Convert is enabled again.
  local total summary
  total=$(ls "$window_copy" | grep -c '\.svg$')
  status=0
  windows_start=$SECONDS
  wine_run_env WINEQT_QPA_PLATFORM=offscreen "$app/bin/svgvopplet.exe" "Z:${window_copy//\//\\}" \
    -plugin windowprobe:convert:png:4 >"$build/log/drawings-window.txt" 2>&1 || status=$?
  windows_seconds=$((SECONDS - windows_start))
  summary=$(tr -d '\r' <"$build/log/drawings-window.txt" | sed -n 's/^summary: //p')
  echo "  $total drawings, scale 4: the zip's svgvopplet.exe (offscreen) took ${windows_seconds} s under Wine" \
       "(exit status $status): \"$summary\""
  # Every drawing done, none with a failure; a note is a drawing done too (rope-3D's blurred clones,
  # which only Inkscape draws, as on the CLI's run).
  local done=-1 noted=0
  if [[ $summary =~ ^$total\ files:\ ([0-9]+)\ done,\ 0\ with\ failures(,\ ([0-9]+)\ with\ notes)?$ ]]; then
    done=${BASH_REMATCH[1]} noted=${BASH_REMATCH[3]:-0}
  fi
  if [ "$status" -ne 0 ] || [ $((done + noted)) -ne "$total" ]; then
    echo "  FAILED: svgvopplet.exe did not convert every drawing"
    tr -d '\r' <"$build/log/drawings-window.txt" | grep -v -e "^log: ✓" -e "^log: \[" | tail -n 20 | sed 's/^/    /'
    whole_status=1
  fi
  echo "  The zip's window against the Linux build's CLI:"
  /usr/bin/python3 "$root/tests/windows/compare_renders.py" "$linux_copy/converted/PNG Format" \
    "$window_copy/converted/PNG Format" || whole_status=1
}
wine_run_env() {  # wine_run_env <variable=value> <program> <arguments...>
  local variable=$1
  shift
  as_user env "${wine_env[@]}" "$variable" wine "$@" </dev/null
}

if [ -n "$whole_project" ]; then
  whole || whole_status=1
  [ "$whole_status" -eq 0 ] || status=1
fi

cat <<'EOF'
== What this check cannot tell
  - Wine is not Windows: it runs MinGW's default C runtime, msvcrt (the release links UCRT), keeps
    files on a case-sensitive Linux file system that it makes look case-insensitive, and grants
    some things Windows refuses: it lets a hidden file be overwritten by fopen("wb") and lets a
    rename replace a read-only file. The tests check the attributes themselves, not Wine's verdicts.
  - Without --whole, nothing that needs GLib, cairo, librsvg, libpng, libdeflate or Qt is compiled
    (see "Left out" above): the renderer, the Inkscape runner, the worker processes (GSubprocess,
    job objects), the window. With it, librsvg is a stand-in that fills each drawing with one
    colour, so no drawing is checked; the tests that compare drawings are listed as left out.
  - Wine's job objects do not enforce a memory limit, and its processes start slower than
    Windows': the memory-limit and timed Stop cases are left out, not passed.
  - No real Inkscape, virus scanner or Explorer: "another program" is a handle the tests open, and
    the icon resource is compiled and read back, never shown.
EOF
echo "== Windows check finished in $((SECONDS - started)) s: $([ "$status" -eq 0 ] && echo passed || echo FAILED)"
exit "$status"
