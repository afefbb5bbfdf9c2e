#!/usr/bin/env bash
# Users benchmark, run by hand: a reader-sim holding USERS users (default 3,000) with all ten
# fingers, a password and a card each, and an empty second reader-sim, over loopback:
#   1. "Get All Enroll Data" into the user window (offscreen, users-window-bench);
#   2. orvelo-aktar users export of the first terminal into an all-enrollment file;
#   3. orvelo-aktar users import of that file into the second terminal, with its read-back check.
# Prints the time and peak memory of each.
#
#   bash bench/users/run.sh [build folder]      (default: ./build-bench, configured when missing)
#
# Goals on the 2-core reference machine: each step under 5 s, peak memory under 400 MB each.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench}"
users="${USERS:-3000}"
source bench/common.sh
bench_prepare "$build" reader-sim orvelo-aktar users-window-bench
bench_failure_output="tail -n 5"

QT_QPA_PLATFORM=offscreen "$bin/users-window-bench" make-state "$work/source.state" "$users"
start_reader_sim "$bin/reader-sim" "$work/source.log" --state "$work/source.state"
source_port="$sim_port"
start_reader_sim "$bin/reader-sim" "$work/target.log" --state "$work/target.state"
target_port="$sim_port"

write_sim_settings "$work/bench.ini" "$work" "$source_port" "$target_port"

measure() {
  local name="$1"
  shift
  bench_run "$name" "$@"
  awk -v n="$name" -v u="$users" -v s="$bench_started" -v e="$bench_ended" -v m="$rss" 'BEGIN {
    printf "%-22s %6d users  %6.3f s  peak memory %6.1f MB\n", n, u, e - s, m / 1024
  }'
}

echo "reader-sim on 127.0.0.1:$source_port holds $users users with 10 fingers each; 127.0.0.1:$target_port is empty"
measure "window Get All Enroll" env QT_QPA_PLATFORM=offscreen "$bin/users-window-bench" window "$work/bench.ini"
sed -n 's/^click took: /window click:          /p; s/^rows listed: /window rows:           /p' "$work/out.txt"
measure "users export" "$bin/orvelo-aktar" --settings "$work/bench.ini" users export --reader 1 "$work/all.fpt"
measure "users import" "$bin/orvelo-aktar" --settings "$work/bench.ini" users import --reader 2 "$work/all.fpt"
new="$(grep -c $'\tnew$' "$work/out.txt" || true)"
if [ "$new" != "$users" ] || ! grep -q '^every user written and verified$' "$work/out.txt"; then
  echo "the import planned $new new users instead of $users, or did not verify them" >&2
  exit 1
fi
echo "import: $new users written and verified"
