#!/usr/bin/env bash
# Configures and builds a preset (default: "default"). Used by test.sh and run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
# CI holds the tree to its clean warning state.
extra=()
[ "${CI:-}" = "true" ] && extra+=(-DORVELO_WERROR=ON)
# A compiler cache, where the machine has one, makes rebuilds after a branch switch cheap.
command -v ccache >/dev/null && extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# The test programs compile with precompiled headers, which ccache caches only when told to.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
cmake --preset "$preset" "${extra[@]}" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
