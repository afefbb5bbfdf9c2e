#!/usr/bin/env bash
# The delivery ledger over a year, run by hand: DAYS daily new-records transfers (default 365)
# without the erase, each after the terminal stored RECORDS punches that day (default 5,000), from
# one reader-sim that keeps every record. Each run must write that day's records and nothing else.
# Prints the time and peak memory of the first and the last run (goal: the last within 1.5x the
# first in both) and the ledger file's size.
#
#   bash bench/ledger/run.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench}"
days="${DAYS:-365}"
records="${RECORDS:-5000}"
source bench/common.sh
bench_prepare "$build" reader-sim orvelo-aktar ledger-day-of-punches
state="$work/terminal.state"
first_day="2025-01-01"
for day in $(seq 1 "$days"); do
  date="$(date -u -d "$first_day + $((day - 1)) days" +%F)"
  stop_reader_sim
  sim_pids=()
  "$bin/ledger-day-of-punches" "$state" "$date" "$records"
  start_reader_sim "$bin/reader-sim" "$work/sim.log" --state "$state"
  write_sim_settings "$work/bench.ini" "$work"
  bench_run "day $day" "$bin/orvelo-aktar" --settings "$work/bench.ini" transfer
  lines="$(wc -l <"$work/data.txt")"
  if [ "$lines" != "$((day * records))" ] || ! cmp -s "$work/data.txt" "$work/backup.txt"; then
    echo "day $day: $lines lines instead of $((day * records)), or the two files differ" >&2
    exit 1
  fi
  if [ "$day" = 1 ]; then
    first_time="$elapsed" first_rss="$rss"
  fi
  [ $((day % 30)) = 0 ] && echo "day $day: $elapsed s, peak memory $((rss / 1024)) MB"
done
ledger_size="$(stat -c %s "$work/data.txt.ledger")"
awk -v ft="$first_time" -v fm="$first_rss" -v lt="$elapsed" -v lm="$rss" -v d="$days" -v n="$records" -v l="$ledger_size" 'BEGIN {
  printf "first run: %.3f s, peak memory %.1f MB\n", ft, fm / 1024
  printf "run %d (%d records held): %.3f s, peak memory %.1f MB\n", d, d * n, lt, lm / 1024
  printf "last/first: time %.2fx, memory %.2fx (goal: at most 1.5x each); ledger file %d bytes\n", lt / ft, lm / fm, l
}'
