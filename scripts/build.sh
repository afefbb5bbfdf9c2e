#!/usr/bin/env bash
# Configures and builds a preset (default: "default"). Used by test.sh and run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
# CI holds the tree to its clean warning state.
extra=()
[ "${CI:-}" = "true" ] && extra+=(-DORVELO_WERROR=ON)
cmake --preset "$preset" "${extra[@]}" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
