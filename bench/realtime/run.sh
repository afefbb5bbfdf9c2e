#!/usr/bin/env bash
# Real-time monitor flood benchmark, run by hand: one simulated terminal sends RATE events a second
# (default 10,000) for SECONDS seconds (default 10) to the monitor window (offscreen) on 127.0.0.1.
# Prints events per second received, decoded and shown, events lost, the longest stall of the
# window's event loop, and peak memory.
#
#   bash bench/realtime/run.sh [build folder]      (default: ./build)
#
# Goals on the 2-core reference machine: none lost at 10,000/s, the event loop never stalled longer
# than 100 ms.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
source bench/common.sh
bench_build "$build" realtime-monitor-bench
bin="$(cd "$build" && pwd)/bin"
if [ ! -x "$bin/realtime-monitor-bench" ]; then
  echo "$bin/realtime-monitor-bench is missing: build the tree first" >&2
  exit 2
fi
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: run scripts/install-deps.sh bench" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
/usr/bin/time -v -o "$work/time.txt" "$bin/realtime-monitor-bench" "${RATE:-10000}" "${SECONDS_TO_RUN:-10}" || status=$?
rss="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
awk -v m="$rss" 'BEGIN { printf "memory    peak %.1f MB\n", m / 1024 }'
exit "$status"
