#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows check, on Debian: MinGW-w64 (x86-64, posix threads) compiles every project source that
# needs nothing beyond the C++ library, the Windows API, GoogleTest and the project's own headers,
# links the folder opener (winopen/), the icon packer (tools/pack_ico.cpp) and a test program of the
# platform rules and file helpers, and runs them under Wine as an unprivileged user. Debian has no
# MinGW builds of GLib, cairo, librsvg, libpng, zlib, libdeflate or Qt, so whatever needs them is left
# out, and the check says which and why. The executable's icon resource (dist/svgvopplet.rc) is compiled with
# MinGW's windres around the .ico of a Linux build, whose renderer draws the icon's PNGs.
#   scripts/windows-check.sh            install what is missing, build in build-win/, run
# VOPPLET_WINDOWS_BUILD names another build folder; VOPPLET_LINUX_BUILD the Linux build (default
# build/, which `scripts/setup.sh test` makes; configured here when it is not there). Takes about two
# minutes on two cores, plus the packages' installation on a machine that lacks them.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest)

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
for folder in engine engine/platform engine/convert engine/run frontend cli tools bench tests/support tests/engine; do flags+=(-I"$root/$folder"); done
# What CMake defines for some sources, as a Windows build tree would have it. VOPPLET_WORKER stays
# undefined: the test support then needs no runner, which needs GLib.
for definition in FIXTURES="$root/tests/fixtures" SOURCE_DIR="$root" BUILD_DIR_REL=build-windows BUILD_TYPE=Release \
                  LIBEXEC_FROM_BIN=../libexec/svgvopplet FAKE_INKSCAPE=inkscape.exe FAULT_WORKER=fault_worker.exe \
                  CLI=svgvopplet-cli.exe APP_ID=$app_id MAKER_URL=https://vopplet.example.org \
                  MAKER_HOST=vopplet.example.org; do
  flags+=("-DVOPPLET_${definition%%=*}=\"${definition#*=}\"")
done
warnings=(-Wall -Wextra -Werror)

# Headers of the libraries Debian builds for Linux only: a source that needs one is left out.
external_header='(glib|gio/|gobject/|cairo|librsvg/|png\.h|zlib\.h|libdeflate\.h|Q[A-Za-z]+|qt[a-z]*/)'
library_of() {
  case "$1" in
    glib*|gio/*|gobject/*) echo GLib ;;
    cairo*) echo cairo ;;
    librsvg/*) echo librsvg ;;
    png.h) echo libpng ;;
    zlib.h) echo zlib ;;
    libdeflate.h) echo libdeflate ;;
    *) echo Qt ;;
  esac
}

# Built only on POSIX systems by CMake too (if(UNIX)), since they are about POSIX itself.
declare -A posix_only=(
  [tests/engine/test_permissions.cpp]="POSIX permission bits, as an unprivileged user"
  [tests/cli/test_cli.cpp]="runs the CLI through a POSIX shell and stops it with POSIX signals"
)

# Objects for the test program; compiled like every other source, then linked.
program_sources=(
  engine/platform/text.cpp engine/platform/names.cpp engine/platform/files.cpp engine/platform/programs.cpp
  engine/platform/running.cpp engine/convert/fsutil.cpp engine/run/listing.cpp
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

cat <<'EOF'
== What this check cannot tell
  - Wine is not Windows: it runs MinGW's default C runtime, msvcrt (the release links UCRT), keeps
    files on a case-sensitive Linux file system that it makes look case-insensitive, and grants
    some things Windows refuses: it lets a hidden file be overwritten by fopen("wb") and lets a
    rename replace a read-only file. The tests check the attributes themselves, not Wine's verdicts.
  - Nothing that needs GLib, cairo, librsvg, libpng, libdeflate or Qt is compiled (see "Left out"
    above): the renderer, the Inkscape runner, the worker processes (GSubprocess, job objects), the
    window.
  - No real Inkscape, virus scanner or Explorer: "another program" is a handle the tests open, and
    the icon resource is compiled and read back, never shown.
EOF
echo "== Windows check finished in $((SECONDS - started)) s: $([ "$status" -eq 0 ] && echo passed || echo FAILED)"
exit "$status"
