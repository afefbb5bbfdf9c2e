#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest on the offscreen platform.
# Pass "asan" to run the same tests under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/install-deps.sh "$preset"
scripts/build.sh "$preset"
export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset" -j "$(nproc)"
