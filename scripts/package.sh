#!/usr/bin/env bash
# Builds the Debian package and prints the path of the .deb.
#
# ORVELO_BUILD_DIR=<folder> packages an existing build (CI packages the one its tests ran on);
# otherwise ./build-package is configured without tests and built in Release.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

scripts/install-deps.sh package >&2
if [ -n "${ORVELO_BUILD_DIR:-}" ]; then
  build="$(cd "$ORVELO_BUILD_DIR" && pwd)"
  cmake --build "$build" -j "$(nproc)" >&2
else
  build="$root/build-package"
  extra=()
  command -v ccache >/dev/null && extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELO_BUILD_TESTS=OFF "${extra[@]}" >&2
  cmake --build "$build" -j "$(nproc)" >&2
fi

# Only this run's package is left in the folder, so the one printed is the one just made.
rm -rf "$build/package"
(cd "$build" && cpack -G DEB) >&2
deb="$(ls "$build"/package/*.deb)"
echo "$deb"
