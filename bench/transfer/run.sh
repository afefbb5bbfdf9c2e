#!/usr/bin/env bash
# Transfer benchmark, run by hand: one reader-sim holding RECORDS attendance records (default
# 1,000,000), an "all records" transfer into the transfer and backup files, once through
# orvelo-aktar and once through the main window (offscreen, log pane included). Prints records per
# second and peak memory of each; then what the delivery ledger costs: the same transfer through
# orvelo-aktar without the ledger (ORVELO_BENCH_WITHOUT_LEDGER=1, an opt-out for this benchmark
# only), and a second new-records run over the same records, all of which the ledger skips.
#
#   bash bench/transfer/run.sh [build folder] [baseline build folder]
#
# (default: ./build-bench, configured when missing). With a baseline build folder (an earlier release,
# e.g. one whose frames were not sealed) its own reader-sim and orvelo-aktar run the same transfer
# the same way, and the ratio of the two records-per-second figures is printed; the login's CPU time
# per connection is measured with login-bench.
#
# Goals on the 2-core reference machine: orvelo-aktar at least 1,000,000 records/s, the window
# within 2x of that, peak memory under 400 MB each; the ledger costs at most 15 %, and the run that
# skips everything takes no longer than the first; sealed frames at least 0.9x the baseline's
# records/s; the login at most 5 ms of CPU per connection; the client at most 0.35 s of CPU (user +
# sys) per 1,000,000 records.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench}"
baseline="${2:-}"
records="${RECORDS:-1000000}"
source bench/common.sh
bench_prepare "$build" reader-sim orvelo-aktar transfer-window-bench login-bench
if [ -n "$baseline" ]; then
  baseline_bin="$(cd "$baseline" && pwd)/bin"
  [ -x "$baseline_bin/reader-sim" ] && [ -x "$baseline_bin/orvelo-aktar" ] || {
    echo "$baseline_bin has no reader-sim and orvelo-aktar" >&2
    exit 2
  }
fi

start_reader_sim "$bin/reader-sim" "$work/sim.log" --users 1000 --records "$records"
own_port="$sim_port"

write_sim_settings "$work/bench.ini" "$work"

measure() {
  local name="$1"
  shift
  rm -f "$work/data.txt" "$work/backup.txt" "$work"/data.txt.ledger*
  bench_run "$name" "$@"
  local lines
  lines="$(wc -l <"$work/data.txt")"
  if [ "$lines" != "$records" ] || ! cmp -s "$work/data.txt" "$work/backup.txt"; then
    echo "$name wrote $lines lines instead of $records, or the two files differ" >&2
    exit 1
  fi
  report "$name"
}

report() {
  rate="$(awk -v r="$records" -v s="$bench_started" -v e="$bench_ended" 'BEGIN { printf "%.0f", r / (e - s) }')"
  awk -v n="$1" -v r="$records" -v s="$bench_started" -v e="$bench_ended" -v m="$rss" 'BEGIN {
    t = e - s
    printf "%-22s %9d records  %6.3f s  %10.0f records/s  peak memory %6.1f MB\n", n, r, t, r / t, m / 1024
  }'
}

echo "reader-sim on 127.0.0.1:$sim_port holds $records records"
# The first transfer from a fresh reader-sim is slower whichever build or ledger setting runs it
# (the terminal's first reply, the page cache); one unmeasured run puts every measured one on equal
# terms.
measure "warm-up" "$bin/orvelo-aktar" --settings "$work/bench.ini" transfer --all >/dev/null
# The ledger's cost is a few hundredths of a second on a run of well under a second: a single pair
# of runs is at the mercy of whatever else the machine does, so the three runs go round ROUNDS
# times (default 5) and their medians are compared.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
withouts=() firsts=() seconds=()
for _ in $(seq 1 "${ROUNDS:-5}"); do
  measure "without ledger" env ORVELO_BENCH_WITHOUT_LEDGER=1 "$bin/orvelo-aktar" --settings "$work/bench.ini" transfer --all
  withouts+=("$elapsed")
  # The earlier release kept no ledger: its run compares with this one's run without the ledger.
  sealed_rate="$rate"
  measure "orvelo-aktar" "$bin/orvelo-aktar" --settings "$work/bench.ini" transfer --all
  firsts+=("$elapsed")
  # The ledger now holds every record: a new-records run writes none of them again.
  bench_run "second, all skipped" "$bin/orvelo-aktar" --settings "$work/bench.ini" transfer
  if [ "$(wc -l <"$work/data.txt")" != "$records" ]; then
    echo "the second run wrote records again" >&2
    exit 1
  fi
  report "second, all skipped"
  seconds+=("$elapsed")
done
without="$(printf '%s\n' "${withouts[@]}" | median)"
first="$(printf '%s\n' "${firsts[@]}" | median)"
second="$(printf '%s\n' "${seconds[@]}" | median)"
awk -v w="$without" -v f="$first" -v s="$second" 'BEGIN {
  printf "medians: without ledger %.3f s, with ledger %.3f s, second run %.3f s\n", w, f, s
  printf "ledger cost: %+.1f %% (goal at most 15 %%); second run %.3f s against %.3f s for the first\n",
         (f - w) / w * 100, s, f
}'
# The client's CPU per 1,000,000 records: user + sys of orvelo-aktar's "all records" transfer with
# the ledger, median of CPU_ROUNDS runs (default 5). CPU time, unlike wall time, is little disturbed
# by what else the machine does. Goal: at most 0.35 s.
cpus=() cpu_rss=()
for _ in $(seq 1 "${CPU_ROUNDS:-5}"); do
  measure "orvelo-aktar, CPU" "$bin/orvelo-aktar" --settings "$work/bench.ini" transfer --all >/dev/null
  cpus+=("$(awk -v r="$records" '/User time/ { u = $NF } /System time/ { s = $NF }
                                  END { printf "%.3f", (u + s) * 1000000 / r }' "$work/time.txt")")
  cpu_rss+=("$rss")
done
awk -v c="$(printf '%s\n' "${cpus[@]}" | median)" -v m="$(printf '%s\n' "${cpu_rss[@]}" | median)" \
  -v n="${CPU_ROUNDS:-5}" 'BEGIN {
  printf "client CPU per 1,000,000 records: %.3f s user + sys, median of %d (goal at most 0.35 s); peak memory %.1f MB\n", c, n, m / 1024
}'
if [ -n "$baseline" ]; then
  start_reader_sim "$baseline_bin/reader-sim" "$work/baseline-sim.log" --users 1000 --records "$records"
  write_sim_settings "$work/baseline.ini" "$work"
  measure "warm-up" "$baseline_bin/orvelo-aktar" --settings "$work/baseline.ini" transfer --all >/dev/null
  measure "baseline" "$baseline_bin/orvelo-aktar" --settings "$work/baseline.ini" transfer --all
  awk -v a="$sealed_rate" -v b="$rate" 'BEGIN { printf "sealed/baseline records/s: %.2f (goal: at least 0.90)\n", a / b }'
fi
"$bin/login-bench" "$own_port"
measure "window" env QT_QPA_PLATFORM=offscreen "$bin/transfer-window-bench" "$work/bench.ini"
sed -n 's/^click took: /window click:  /p' "$work/out.txt"

# Eight readers side by side against one: 8 reader-sims of RECORDS/8 records each, transferred at
# --parallel 8, against the one reader-sim of RECORDS above; the two go round SIDE_ROUNDS times
# (default 5), each time printed, and their medians are compared (goal: eight no slower than one).
side_by_side() {
  local per=$((records / 8)) ports=() i ones=() eights=()
  if [ $((per * 8)) != "$records" ]; then
    echo "eight readers side by side: skipped, RECORDS ($records) is not a multiple of 8"
    return
  fi
  for i in $(seq 1 8); do
    start_reader_sim "$bin/reader-sim" "$work/sim-eight-$i.log" --users 1000 --records "$per"
    ports+=("$sim_port")
  done
  write_sim_settings "$work/eight.ini" "$work" "${ports[@]}"
  measure "warm-up" "$bin/orvelo-aktar" --settings "$work/eight.ini" transfer --all --parallel 8 >/dev/null
  for _ in $(seq 1 "${SIDE_ROUNDS:-5}"); do
    measure "one reader" "$bin/orvelo-aktar" --settings "$work/bench.ini" transfer --all --parallel 8
    ones+=("$elapsed")
    measure "8 readers side by side" "$bin/orvelo-aktar" --settings "$work/eight.ini" transfer --all --parallel 8
    eights+=("$elapsed")
  done
  awk -v o="$(printf '%s\n' "${ones[@]}" | median)" -v e="$(printf '%s\n' "${eights[@]}" | median)" \
    -v p="$per" -v r="$records" 'BEGIN {
    printf "medians: 8 readers x %d records %.3f s, one reader x %d records %.3f s, ratio %.2f (goal at most 1.00)\n",
           p, e, r, o, e / o
  }'
}
side_by_side

# The namespace form: one reader-sim of RECORDS in a network namespace this script makes, behind a
# 100 Mbit/s tc tbf limit on the terminal's side (bench_netns_up in bench/common.sh). The transfer's
# time is set against the wire's own time for the bytes it drew through the link (counted at this
# side's end of the veth pair, frames whole): as many bytes sent over a plain TCP stream through the
# same link with socat, its time scaled to the transfer's frame bytes; bytes / rate is printed
# beside it. NS_ROUNDS pairs (default 3), each printed, and the median of their ratios (goal: the
# transfer within 1.15x of the wire).
# As root with `ip netns` only; elsewhere it says so and skips.
namespace_form() {
  local sim_host sim_run_in=() ratios=() before t_bytes s_bytes started s_elapsed wire port=5599 i
  if ! bench_netns_up 100mbit; then
    echo "namespace form: skipped (root and iproute2's ip netns are needed)"
    return
  fi
  sim_host="$bench_ns_host"
  sim_run_in=("${bench_ns_run[@]}")
  start_reader_sim "$bin/reader-sim" "$work/sim-ns.log" --users 1000 --records "$records"
  write_sim_settings "$work/ns.ini" "$work"
  measure "warm-up" "$bin/orvelo-aktar" --settings "$work/ns.ini" transfer --all >/dev/null
  for i in $(seq 1 "${NS_ROUNDS:-3}"); do
    before="$(bench_ns_received)"
    measure "100 Mbit/s namespace" "$bin/orvelo-aktar" --settings "$work/ns.ini" transfer --all
    t_bytes=$(($(bench_ns_received) - before))
    if command -v socat >/dev/null; then
      head -c "$t_bytes" /dev/zero >"$work/wire.bin"
      "${bench_ns_run[@]}" socat -u "OPEN:$work/wire.bin" "TCP-LISTEN:$port,bind=$sim_host,reuseaddr" &
      local sender=$!
      for _ in $(seq 1 100); do
        "${bench_ns_run[@]}" ss -Hltn "sport = :$port" | grep -q . && break
        sleep 0.05
      done
      before="$(bench_ns_received)"
      started="$(date +%s.%N)"
      socat -u "TCP:$sim_host:$port" OPEN:/dev/null
      s_elapsed="$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }')"
      s_bytes=$(($(bench_ns_received) - before))
      wait "$sender"
      wire="$(awk -v t="$s_elapsed" -v a="$t_bytes" -v b="$s_bytes" 'BEGIN { printf "%.3f", t * a / b }')"
    else
      echo "socat is missing (scripts/install-deps.sh bench): the wire's time is bytes / rate"
      wire="$(awk -v a="$t_bytes" 'BEGIN { printf "%.3f", a * 8 / 100e6 }')"
    fi
    awk -v n="$i" -v t="$elapsed" -v b="$t_bytes" -v w="$wire" 'BEGIN {
      printf "namespace round %d: transfer %.3f s over %d bytes of frames; the wire %.3f s (plain TCP stream), %.3f s (bytes / rate); ratio %.2f (goal at most 1.15)\n",
             n, t, b, w, b * 8 / 100e6, t / w
    }'
    ratios+=("$(awk -v t="$elapsed" -v w="$wire" 'BEGIN { printf "%.4f", t / w }')")
  done
  awk -v r="$(printf '%s\n' "${ratios[@]}" | median)" -v n="${#ratios[@]}" 'BEGIN {
    printf "namespace form: median ratio of %d rounds %.2f (goal at most 1.15)\n", n, r
  }'
}
namespace_form
