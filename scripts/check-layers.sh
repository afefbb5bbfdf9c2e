#!/usr/bin/env bash
# Fails on any include that goes against the one-way layering of the folders, so a wrong arrow is
# caught before review rather than by the next reader of the code.
#
# A file's layer is its folder. tests/, bench/ and fuzz/ may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

# layer: the layers its files may include (its own always allowed).
declare -A allowed=(
  [core]=""
  [kavrin_devices]="core"
  [device]="kavrin_devices core"
  [delivery]="kavrin_devices core"
  [transfer]="delivery device kavrin_devices core"
  [convert]="delivery device kavrin_devices core"
  [admin_core]="device kavrin_devices core"
  [controls]="core"
  [admin]="admin_core transfer convert delivery controls device kavrin_devices core"
  [app]="admin admin_core transfer convert delivery controls device kavrin_devices core"
  [cli]="admin_core transfer convert delivery device kavrin_devices core"
  [simulator]="kavrin_devices core"
)

table=""
for layer in "${!allowed[@]}"; do table+="$layer=${allowed[$layer]};"; done

# One pass over every tracked source: file, line and the folder/file it includes.
report=$(git ls-files -z '*.h' '*.cpp' | xargs -0 grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/[^"]+"' |
  awk -v table="$table" '
    BEGIN {
      n = split(table, rows, ";")
      for (i = 1; i <= n; i++) {
        if (rows[i] == "") continue
        split(rows[i], kv, "=")
        known[kv[1]] = 1
        m = split(kv[2], targets, " ")
        for (j = 1; j <= m; j++) may[kv[1] SUBSEP targets[j]] = 1
      }
    }
    function layer(path,   folder) {
      folder = path; sub(/\/.*/, "", folder)
      return folder
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      target = rest; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
      from = layer(file); to = layer(target)
      if (!(from in known) || !(to in known) || from == to) next
      if (!((from SUBSEP to) in may))
        printf "%s:%s: %s may not include %s (\"%s\")\n", file, line, from, to, target
    }')

failures=0
if [ -n "$report" ]; then
  echo "$report"
  failures=$(printf '%s\n' "$report" | wc -l)
fi

if [ "$failures" -gt 0 ]; then
  echo "check-layers: $failures include(s) against the layering (table in scripts/check-layers.sh)" >&2
  exit 1
fi
echo "check-layers: every include follows the layering"
