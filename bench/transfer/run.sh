#!/usr/bin/env bash
# Transfer benchmark, run by hand: one reader-sim holding RECORDS attendance records (default
# 1,000,000), an "all records" transfer into the transfer and backup files, once through
# orvelo-aktar and once through the main window (offscreen, log pane included). Prints records per
# second and peak memory of each.
#
#   bash bench/transfer/run.sh [build folder]      (default: ./build, built by scripts/build.sh)
#
# Goals on the 2-core reference machine: orvelo-aktar at least 1,000,000 records/s, the window
# within 2x of that, peak memory under 400 MB each.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
records="${RECORDS:-1000000}"
bin="$(cd "$build" && pwd)/bin"
for exe in reader-sim orvelo-aktar transfer-window-bench; do
  if [ ! -x "$bin/$exe" ]; then
    echo "$bin/$exe is missing: build the tree first (scripts/build.sh, or cmake --build <folder>)" >&2
    exit 2
  fi
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: run scripts/install-deps.sh" >&2; exit 2; }

work="$(mktemp -d)"
source scripts/reader-sim.sh
cleanup() {
  stop_reader_sim
  rm -rf "$work"
}
trap cleanup EXIT

start_reader_sim "$bin/reader-sim" "$work/sim.log" --users 1000 --records "$records"

write_sim_settings "$work/bench.ini" "$work"

measure() {
  local name="$1"
  shift
  rm -f "$work/data.txt" "$work/backup.txt"
  local start end
  start="$(date +%s.%N)"
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "$name failed:" >&2
    cat "$work/out.txt" "$work/err.txt" >&2
    exit 1
  }
  end="$(date +%s.%N)"
  local lines rss
  lines="$(wc -l <"$work/data.txt")"
  rss="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
  if [ "$lines" != "$records" ] || ! cmp -s "$work/data.txt" "$work/backup.txt"; then
    echo "$name wrote $lines lines instead of $records, or the two files differ" >&2
    exit 1
  fi
  awk -v n="$name" -v r="$records" -v s="$start" -v e="$end" -v m="$rss" 'BEGIN {
    t = e - s
    printf "%-14s %9d records  %6.3f s  %10.0f records/s  peak memory %6.1f MB\n", n, r, t, r / t, m / 1024
  }'
}

echo "reader-sim on 127.0.0.1:$sim_port holds $records records"
measure "orvelo-aktar" "$bin/orvelo-aktar" --settings "$work/bench.ini" transfer --all
measure "window" env QT_QPA_PLATFORM=offscreen "$bin/transfer-window-bench" "$work/bench.ini"
sed -n 's/^click took: /window click:  /p' "$work/out.txt"
