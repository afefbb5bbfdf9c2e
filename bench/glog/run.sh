#!/usr/bin/env bash
# Log manager benchmark, run by hand: one reader-sim holding RECORDS attendance records (default
# 1,000,000); the "GLog Manager" window (offscreen) fetches and lists all of them after a click on
# "Get All Glog", and orvelo-aktar transfers all of them on the same terminal in the same run for
# comparison. Prints the time from click to filled list, the transfer's time and both peak memories.
#
#   bash bench/glog/run.sh [build folder]      (default: ./build-bench, configured when missing)
#
# Goals on the 2-core reference machine: the window within 2x of the transfer's time, peak memory
# under 400 MB.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench}"
records="${RECORDS:-1000000}"
source bench/common.sh
bench_prepare "$build" reader-sim orvelo-aktar glog-window-bench

start_reader_sim "$bin/reader-sim" "$work/sim.log" --users 1000 --records "$records"
write_sim_settings "$work/bench.ini" "$work"
echo "reader-sim on 127.0.0.1:$sim_port holds $records records"

# The transfer only reads here (the settings keep scSil=0), so the window sees the same records.
bench_run "orvelo-aktar" "$bin/orvelo-aktar" --settings "$work/bench.ini" transfer --all
transfer_time="$elapsed"
transfer_rss="$rss"
lines="$(wc -l <"$work/data.txt")"
[ "$lines" = "$records" ] || { echo "the transfer wrote $lines lines instead of $records" >&2; exit 1; }

bench_run "window" env QT_QPA_PLATFORM=offscreen "$bin/glog-window-bench" "$work/bench.ini"
listed="$(sed -n 's/^listed rows: //p' "$work/out.txt")"
click="$(sed -n 's/^click to filled list: \([0-9.]*\) s$/\1/p' "$work/out.txt")"
scroll="$(sed -n 's/^scroll to the last row: \([0-9.]*\) s$/\1/p' "$work/out.txt")"
[ "$listed" = "$records" ] || { echo "the window listed $listed rows instead of $records" >&2; exit 1; }

awk -v n="$records" -v tt="$transfer_time" -v tr="$transfer_rss" -v c="$click" -v s="$scroll" \
  -v wt="$elapsed" -v wr="$rss" 'BEGIN {
  printf "orvelo-aktar transfer --all  %9d records  %6.3f s (whole process)  peak memory %6.1f MB\n", n, tt, tr / 1024
  printf "GLog Manager click to list   %9d rows     %6.3f s  (%.2fx the transfer)  peak memory %6.1f MB\n", n, c, c / tt, wr / 1024
  printf "GLog Manager last page       %6.3f s; whole window process %6.3f s\n", s, wt
}'
