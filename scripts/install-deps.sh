#!/usr/bin/env bash
# Installs the Debian 12 packages that what is asked for needs, and nothing more:
#   scripts/install-deps.sh [default|asan|fuzz|bench|package|format]...   (default: default)
# default and asan build the programs and the tests (asan with gcc's sanitizers); fuzz builds the
# programs and the libFuzzer targets with clang, without tests; bench adds what the benchmark
# scripts use (iproute2 and nftables for their network namespaces, socat for a plain TCP stream
# through one), package what scripts/package.sh and its checks use, format what
# scripts/check-format.sh uses.
# Safe to run again: only what is missing is installed.
set -euo pipefail

programs=(
  build-essential cmake ninja-build pkg-config ccache mold
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  libsimpleini-dev libcsv-dev libsqlite3-dev libsodium-dev libxxhash-dev
)
# The widget tests lay out text on the offscreen platform: they need a font.
tests=(libgtest-dev libgmock-dev fonts-dejavu-core)

packages=()
[ $# -gt 0 ] || set -- default
for what in "$@"; do
  case "$what" in
    default | asan) packages+=("${programs[@]}" "${tests[@]}") ;;
    fuzz) packages+=("${programs[@]}" clang libclang-rt-14-dev) ;;
    bench) packages+=("${programs[@]}" mawk time iproute2 nftables socat) ;;
    package) packages+=("${programs[@]}" dpkg-dev file lintian systemd) ;;
    format) packages+=(clang-format) ;;
    *)
      echo "install-deps.sh: unknown \"$what\" (default, asan, fuzz, bench, package, format)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
