#!/usr/bin/env bash
# Builds the .deb (Release), checks what it ships (desktop entry, AppStream metainfo, icon sizes,
# package fields, the command-line twin and the worker), installs it with apt, starts the installed
# program on the offscreen platform and reads the title of the window it shows, converts a drawing
# with the installed svgvopplet-cli, then removes the package again.
#   scripts/check-package.sh [build-dir]      default: build-release, the tree `setup.sh run` uses
# Installs and removes a system package: runs as root, or through sudo. The tools it needs come with
# `scripts/setup.sh test` (or `run`).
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

if installed; then
  fail "$package is installed already; remove it first, this check installs and removes it itself"
fi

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
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb --field "$deb" Recommends)" = inkscape ] || fail "Recommends is not inkscape"
if grep -q inkscape <<<"$depends"; then fail "inkscape must be recommended, not a dependency"; fi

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
[ -f "$stage/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no scalable icon"
cmake -DICON_ROOT="$stage/usr/share/icons/hicolor" -DICON_NAME="$app_id" -P dist/check-icon-sizes.cmake
# The window and the command line convert through the worker, which they look for in
# ../libexec/svgvopplet beside their own folder.
cli=/usr/bin/svgvopplet-cli
worker=/usr/libexec/svgvopplet/svgvopplet-worker
for program in /usr/bin/svgvopplet "$cli" "$worker"; do
  [ -f "$stage$program" ] && [ -x "$stage$program" ] || fail "the package does not ship an executable $program"
done

echo "== Installing $deb"
trap 'rm -rf "$stage"; as_root apt-get purge -y "$package" >/dev/null 2>&1 || true' EXIT
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb"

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
