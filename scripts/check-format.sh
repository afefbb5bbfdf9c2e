#!/usr/bin/env bash
# Fails when any tracked C++ file is not as .clang-format lays it out, naming each one, so a
# reformat never has to ride along with a change of substance.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=""
for name in clang-format clang-format-14; do
  if command -v "$name" >/dev/null; then
    formatter="$name"
    break
  fi
done
if [ -z "$formatter" ]; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh format)" >&2
  exit 2
fi

mapfile -d '' files < <(git ls-files -z '*.cpp' '*.h')
off=()
for file in "${files[@]}"; do
  "$formatter" --dry-run -Werror "$file" >/dev/null 2>&1 || off+=("$file")
done

if [ ${#off[@]} -gt 0 ]; then
  printf '%s\n' "${off[@]}"
  echo "check-format: ${#off[@]} of ${#files[@]} file(s) off-format (cmake --build build --target format)" >&2
  exit 1
fi
echo "check-format: all ${#files[@]} C++ files are formatted"
