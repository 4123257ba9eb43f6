#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing on a Debian machine, builds, and then either starts the window or runs the
# tests.
#   scripts/setup.sh run        build (release) and start SVG Vopplet
#   scripts/setup.sh test       build and run the whole test suite
#   scripts/setup.sh sanitize   the same tests in a build with AddressSanitizer and UBSan
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git
  qt6-base-dev
  librsvg2-dev librsvg2-common libcairo2-dev libglib2.0-dev libpng-dev zlib1g-dev libdeflate-dev
  libxml2-dev
  libjpeg62-turbo-dev libwebp-dev libzip-dev
  googletest libgtest-dev
  inkscape
  # Inkscape's DXF output is one of its Python extensions, which need these.
  python3-lxml python3-cssselect python3-numpy
  poppler-utils
  # The tests read JPEG, WebP, DXF and zip outputs with readers of their own.
  python3-pil python3-ezdxf unzip
  desktop-file-utils appstream file
  dbus-daemon
)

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

build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" --parallel "$(nproc)"
}

run_tests() {  # run_tests <dir>
  # Widgets run without a display; the tests pick the offscreen platform themselves as well.
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$1" --output-on-failure --timeout 600
}

case "${1:-}" in
  run)
    install_missing
    build build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    exec ./build-release/svgvopplet
    ;;
  test)
    install_missing
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    run_tests build
    ;;
  sanitize)
    install_missing
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DVOPPLET_SANITIZE=ON -DVOPPLET_BENCHMARKS=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_tests build-asan
    ;;
  *)
    echo "usage: $0 run|test|sanitize" >&2
    exit 2
    ;;
esac
