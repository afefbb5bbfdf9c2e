#!/usr/bin/env bash
# Real-time monitor flood benchmark, run by hand: one simulated terminal sends RATE events a second
# (default 10,000) for SECONDS seconds (default 10) to the monitor window (offscreen) on 127.0.0.1,
# sealed and signed with the keys of a reader-sim (from its state file) whose event key and public
# key the window reads when it starts listening.
# Prints events per second received, decoded and shown, events lost, the longest stall of the
# window's event loop, and peak memory.
#
#   bash bench/realtime/run.sh [build folder]      (default: ./build-bench)
#
# Goals on the 2-core reference machine: none lost at 10,000/s, the event loop never stalled longer
# than 100 ms.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
bench_prepare "${1:-build-bench}" realtime-monitor-bench reader-sim
# The terminal whose event key the window reads when it starts listening; it sends no events of
# its own (the benchmark plays it, with the keys of its state file).
start_reader_sim "$bin/reader-sim" "$work/sim.log" --password 1234 --state "$work/sim.state"
status=0
/usr/bin/time -v -o "$work/time.txt" "$bin/realtime-monitor-bench" "$sim_port" "$work/sim.state" "${RATE:-10000}" \
  "${SECONDS_TO_RUN:-10}" || status=$?
rss="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
awk -v m="$rss" 'BEGIN { printf "memory    peak %.1f MB\n", m / 1024 }'
exit "$status"
