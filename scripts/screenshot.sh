#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remakes docs/screenshot.png, the README's picture: the real window, under Xvfb with a plain window
# manager, in the middle of a run over a sample folder that this script writes (forty small drawings
# and one broken file, so both kinds of status line show), with More options open.
#   scripts/screenshot.sh [build-dir]      default: build-release, the tree `setup.sh run` uses
# Installs what it needs itself (Xvfb, xdotool, ImageMagick, Openbox), so the run and test set-ups
# stay lean.
set -euo pipefail

cd "$(dirname "$0")/.."
build=${1:-build-release}
shot=docs/screenshot.png

if [ "${2:-}" != --inside-xvfb ]; then
  tools=(xvfb xauth x11-utils xdotool imagemagick openbox fonts-dejavu-core)
  missing=()
  for p in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
  cmake --build "$build" --parallel "$(nproc)"
  exec xvfb-run -a -s "-screen 0 1024x800x24" "$0" "$build" --inside-xvfb
fi

# From here on inside Xvfb.
work=$(mktemp -d /tmp/vopplet-shot.XXXXXX)
trap 'rm -rf "$work"' EXIT
# A settings folder of its own, so the picture shows the defaults, not this machine's last run.
export XDG_CONFIG_HOME=$work/config
sample=$work/artwork
mkdir "$sample"
# Enough drawings that the run is still going when the picture is taken: EPS and AI go through
# Inkscape, about a second a file.
colours=(ffb020 3d4f8f 2fd08a e0457b 7a5cff 00a3c4 f2711c 5b8c2a c23b22 8a8f98)
for i in $(seq -w 1 40); do
  c=${colours[$((10#$i % ${#colours[@]}))]}
  cat >"$sample/badge-$i.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <circle cx="32" cy="32" r="28" fill="#$c"/><path d="M20 33 l8 8 16-18" fill="none" stroke="#fff" stroke-width="6"/>
</svg>
SVG
done
cat >"$sample/logo.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="120" height="40">
  <rect width="120" height="40" rx="8" fill="#3d4f8f"/><circle cx="20" cy="20" r="10" fill="#2fd08a"/>
</svg>
SVG
printf '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect' >"$sample/broken.svg"

openbox >/dev/null 2>&1 &
wm=$!
# A window mapped before the window manager has taken over the screen stays unmapped.
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.2
done
QT_QPA_PLATFORM=xcb "$build/svgvopplet" &
app=$!
trap 'kill "$app" "$wm" 2>/dev/null || true; rm -rf "$work"' EXIT

window=$(timeout 60 xdotool search --sync --onlyvisible --name 'SVG Vopplet$' | head -n 1)
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
xdotool windowsize --sync "$window" 820 680
xdotool windowmove --sync "$window" 40 40
xdotool windowactivate --sync "$window"
sleep 1

# The folder field has the focus at start. Alt+M opens More options, Alt+C presses Convert.
xdotool type --delay 10 "$sample"
xdotool key --delay 200 alt+m
sleep 1
xdotool key --delay 200 alt+c

# The picture is taken mid-run: once some outputs are written, well before the last drawing.
total=$(find "$sample" -maxdepth 1 -name '*.svg' | wc -l)
count=0
for _ in $(seq 240); do
  sleep 0.5
  count=$( (find "$sample/converted" -type f -name '*.eps' 2>/dev/null || true) | wc -l)
  [ "$count" -ge 8 ] && break
  if [ "$count" -eq 0 ] && [ "$SECONDS" -gt 90 ]; then
    echo "screenshot: the run did not start" >&2
    exit 1
  fi
done
[ "$count" -lt "$total" ] || { echo "screenshot: the run ended before the picture was taken" >&2; exit 1; }
xdotool mousemove 0 0
sleep 0.5

mkdir -p "$(dirname "$shot")"
import -frame -window "$window" "$shot"
echo "wrote $shot (mid-run: $count of $total drawings' EPS written)"
