#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the .deb (Release), checks what it ships (desktop entry, AppStream metainfo, icon sizes,
# package fields, the command-line twin and the worker, the licence, the Debian copyright file and
# changelog, the manual pages) and runs lintian on it, installs it with apt, starts the installed
# program on the offscreen platform and reads the title of the window it shows, converts a drawing
# with the installed svgvopplet-cli, then removes the package again.
#   scripts/check-package.sh [build-dir]      default: build-release, the tree `setup.sh run` uses
# Installs and removes a system package: runs as root, or through sudo. The tools it needs come with
# `scripts/setup.sh test` (or `run`), except lintian, which it installs itself when missing.
set -euo pipefail

cd "$(dirname "$0")/.."
build=${1:-build-release}
package=svgvopplet

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
fail() {
  echo "check-package: $*" >&2
  exit 1
}

installed() {
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"
}

lists() {  # lists <comma-separated field> <package>: whether the field names the package
  grep -Eq "(^|, )$2( |,|$)" <<<"$1"
}

# Debian's documents are compressed with gzip -9n: the highest level, and no stored name or time
# stamp, so the same sources give the same package.
check_gzip() {
  local header
  gzip -t "$1" || fail "$1 is not intact gzip data"
  header=$(od -An -tx1 -N10 "$1" | tr -d ' \n')
  (( (0x${header:6:2} & 0x08) == 0 )) || fail "$1 stores a file name (gzip without -n)"
  [ "${header:8:8}" = 00000000 ] || fail "$1 stores a time stamp (gzip without -n)"
  [ "${header:16:2}" = 02 ] || fail "$1 is not compressed at the highest level (gzip without -9)"
}

# The body of the licence paragraph that the "Files: *" paragraph of a machine-readable copyright
# file names, with the format's indentation and " ." lines undone; fails when the file does not have
# that shape.
copyright_licence() {
  awk -v RS= -F '\n' '
    $1 == "Files: *" {
      for (i = 2; i <= NF; i++) {
        if ($i ~ /^Copyright: [^ ]/) copyright = 1
        if ($i ~ /^License: [^ ]/) name = substr($i, 10)
      }
    }
    $1 ~ /^License: [^ ]/ && NF > 1 {
      text = ""
      for (i = 2; i <= NF; i++) text = text (substr($i, 2) == "." ? "" : substr($i, 2)) "\n"
      texts[substr($1, 10)] = text
    }
    END {
      if (!copyright || name == "" || !(name in texts)) exit 1
      print name
      printf "%s", texts[name]
    }' "$1"
}

if installed; then
  fail "$package is installed already; remove it first, this check installs and removes it itself"
fi

# lintian is this check's own tool: setup.sh does not bring it.
if ! command -v lintian >/dev/null; then
  echo "== Installing lintian"
  apt_install() { as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends lintian; }
  apt_install || { as_root apt-get update && apt_install; }
fi

echo "== The licence"
# The repository's LICENSE is the MIT licence: its title, a copyright line and the grant.
[ "$(head -n1 LICENSE)" = "MIT License" ] || fail "LICENSE is not the MIT licence"
grep -Eq '^Copyright \(c\) [0-9]{4}' LICENSE || fail "LICENSE names no copyright holder"
grep -q '^Permission is hereby granted, free of charge' LICENSE || fail "LICENSE lacks the MIT grant"

echo "== Building the package (Release, in $build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" --parallel "$(nproc)"
cmake --build "$build" --target vopplet_window_probe
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/package"
debs=("$build"/package/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $build/package, found: ${debs[*]}"
deb=$(realpath "${debs[0]}")

echo "== Package fields"
dpkg-deb --field "$deb" Package Version Architecture Maintainer Section Depends Recommends Homepage
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 librsvg2-2 libcairo2 libglib2.0-0; do
  lists "$depends" "$lib" || fail "Depends lacks $lib: $depends"
done
# Inkscape for EPS and AI, xdg-utils for Open Output Folder's xdg-open: wanted, not needed.
recommends=$(dpkg-deb --field "$deb" Recommends)
for recommended in inkscape xdg-utils; do
  lists "$recommends" "$recommended" || fail "Recommends lacks $recommended: $recommends"
  if lists "$depends" "$recommended"; then fail "$recommended must be recommended, not a dependency"; fi
done
for field in Section Priority; do
  [ -n "$(dpkg-deb --field "$deb" "$field")" ] || fail "the package has no $field"
done
version=$(dpkg-deb --field "$deb" Version)
[[ $version == *-* ]] || fail "Version $version has no Debian revision for its changelog.Debian"

echo "== What it ships"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dpkg-deb -x "$deb" "$stage"
(cd "$stage" && find . -type f | sort)
desktops=("$stage"/usr/share/applications/*.desktop)
[ "${#desktops[@]}" -eq 1 ] && [ -f "${desktops[0]}" ] || fail "expected one desktop entry"
app_id=$(basename "${desktops[0]}" .desktop)
desktop-file-validate "${desktops[0]}"
appstreamcli validate --no-net "$stage/usr/share/metainfo/$app_id.metainfo.xml"
grep -qx "Icon=$app_id" "${desktops[0]}" || fail "the desktop entry's icon is not $app_id"
# It takes a folder on its command line ("Open with another application"), but lists no type: an
# entry for inode/directory can become the desktop's folder opener, and then Open Output Folder
# would open this program again instead of the folder.
grep -Eq '^Exec=[^ ]+ (.* )?%[fFuU]( |$)' "${desktops[0]}" || fail "the desktop entry's Exec takes no folder"
! grep -q '^MimeType=' "${desktops[0]}" || fail "the desktop entry lists a MIME type"
metainfo_file="$stage/usr/share/metainfo/$app_id.metainfo.xml"
grep -Eq '<project_license>[[:space:]]*MIT[[:space:]]*</project_license>' "$metainfo_file" ||
  fail "the metainfo's project_license is not MIT"
grep -Eq '<image( [^>]*)?>[[:space:]]*https://[^<[:space:]]+[[:space:]]*</image>' "$metainfo_file" ||
  fail "the metainfo has no screenshot at an https address"
grep -Eq '<url type="bugtracker">[[:space:]]*https?://[^<[:space:]]+[[:space:]]*</url>' "$metainfo_file" ||
  fail "the metainfo has no bug-tracker address"
[ -f "$stage/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no scalable icon"
cmake -DICON_ROOT="$stage/usr/share/icons/hicolor" -DICON_NAME="$app_id" -P dist/check-icon-sizes.cmake
# The window and the command line convert through the worker, which they look for in
# ../libexec/svgvopplet beside their own folder.
cli=/usr/bin/svgvopplet-cli
worker=/usr/libexec/svgvopplet/svgvopplet-worker
for program in /usr/bin/svgvopplet "$cli" "$worker"; do
  [ -f "$stage$program" ] && [ -x "$stage$program" ] || fail "the package does not ship an executable $program"
done

echo "== Copyright, changelog and manual pages"
doc="$stage/usr/share/doc/$package"
copyright="$doc/copyright"
[ -f "$copyright" ] || fail "the package has no /usr/share/doc/$package/copyright"
[ "$(head -n1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format"
licence=$(copyright_licence "$copyright") ||
  fail "the copyright file has no \"Files: *\" paragraph with Copyright and License, or no text for that licence"
licence_name=$(head -n1 <<<"$licence")
case $licence_name in
  Expat|MIT) ;;
  *) fail "the copyright file licenses the sources as $licence_name, not MIT (Expat)" ;;
esac
diff -u <(sed -n '/^Permission is hereby granted/,$p' LICENSE) <(tail -n +2 <<<"$licence") ||
  fail "the copyright file's licence text is not LICENSE's"
changelog="$doc/changelog.Debian.gz"
[ -f "$changelog" ] || fail "the package has no /usr/share/doc/$package/changelog.Debian.gz"
check_gzip "$changelog"
gzip -dc "$changelog" >"$stage/changelog"
[ "$(dpkg-parsechangelog -l "$stage/changelog" -S Source)" = "$package" ] ||
  fail "the changelog's top entry is not for $package"
[ "$(dpkg-parsechangelog -l "$stage/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's top entry is not for version $version"
# Every program on PATH has its page, which man renders without a warning (as lintian checks).
for program in "$stage"/usr/bin/*; do
  page="$stage/usr/share/man/man1/$(basename "$program").1.gz"
  [ -f "$page" ] || fail "no manual page for /usr/bin/$(basename "$program")"
  check_gzip "$page"
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
    fail "man cannot render $page"
  [ -z "$warnings" ] || fail "man warns about $page: $warnings"
done

echo "== lintian"
# No error and no warning; and none of the hardening tags, which lintian only reports as information.
# The package's own overrides (shown as O:) are explained in docs/packaging.md; lintian
# counts a shown override towards --fail-on, so the tags decide here, not its status.
lint=$(lintian --fail-on none --display-info --show-overrides "$deb" 2>&1) || fail "lintian did not run"
echo "${lint:-(no tags)}"
if grep -Eq '^[EW]: ' <<<"$lint"; then fail "lintian reports errors or warnings"; fi
if grep -Eq '^[EWI]: [^ ]+ hardening-' <<<"$lint"; then fail "lintian finds binaries built without hardening"; fi

echo "== Installing $deb"
trap 'rm -rf "$stage"; as_root apt-get purge -y "$package" >/dev/null 2>&1 || true' EXIT
# Without the recommended packages, which the fields above already check: the purge at the end then
# leaves the machine as it was (xdg-utils alone would pull in a dozen packages and a terminal).
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb"

# The desktop entry must start the installed binary.
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "/usr/share/applications/$app_id.desktop")
binary=$(command -v "$exec_name") || fail "the desktop entry's Exec=$exec_name is not on PATH"
dpkg -L "$package" | grep -qx "$binary" || fail "$binary does not belong to $package"

echo "== Starting $binary on the offscreen platform"
# The probe plugin prints the visible top-level windows' titles once the event loop runs, then
# ends the program.
status=0
output=$(QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$(realpath "$build/tools/plugins")" \
         QT_QPA_GENERIC_PLUGINS=windowprobe timeout 60 "$binary" 2>&1) || status=$?
echo "$output"
[ "$status" -eq 0 ] || fail "the installed program ended with status $status"
grep -qx "window: SVG Vopplet" <<<"$output" || fail "the installed program showed no window titled \"SVG Vopplet\""

echo "== Converting a drawing with the installed $cli"
# The installed CLI looks for its worker only where the package puts it, so a written PNG shows it
# found the installed one.
for program in "$cli" "$worker"; do
  dpkg -L "$package" | grep -qx "$program" || fail "$program does not belong to $package"
done
sample="$stage/cli-sample"
mkdir "$sample"
cat >"$sample/sample.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="8" height="8" fill="#c00"/></svg>
SVG
status=0
output=$(timeout 60 "$cli" "$sample" --formats png,pdf 2>&1) || status=$?
echo "$output"
[ "$status" -eq 0 ] || fail "the installed $cli ended with status $status"
png="$sample/converted/PNG Format/sample.png"
[ -s "$png" ] || fail "the installed $cli wrote no $png"
[ "$(file --brief --mime-type "$png")" = image/png ] || fail "$png is not a PNG"

echo "== Removing $package"
as_root apt-get purge -y "$package"
trap 'rm -rf "$stage"' EXIT
if installed; then
  fail "$package is still installed"
fi
for program in "$binary" "$cli" "$worker"; do
  [ ! -e "$program" ] || fail "$program is still there after removal"
done
echo "check-package: all checks passed"
