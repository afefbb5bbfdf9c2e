#!/usr/bin/env bash
# A site of 21 readers visited side by side: 16 live readers with RECORDS attendance records each
# (default 100,000), 1 that is silent at login, 1 that trickles its replies and 3 switched off.
# Prints the time of the transfer, the clock run and `status` at N = 1 and at N = PARALLEL (default
# 8) beside the slowest single reader's time for each (goal: N = PARALLEL within 1.2× of it).
# WHAT=transfer (or clock, status) runs only those. The slow readers come after the live ones, the
# hardest order for PARALLEL visits at once: their visits start only as live readers end (the
# transfer opens their connections ahead, so their timeouts run meanwhile).
#
# As root, with `ip netns` and nftables at hand, the readers live in a network namespace this script
# makes (one veth pair, a 100 Mbit/s tc tbf limit on the terminals' side, nftables dropping every SYN
# to the 3 switched-off readers, so they cost the whole connect timeout) and removes on the way out.
# Elsewhere it says so and runs the loopback form: readers on 127.0.0.1, the switched-off ones on
# ports where nothing listens, no bandwidth limit.
#
#   bash bench/site/run.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh

build="${1:-build-bench}"
records="${RECORDS:-100000}"
parallel="${PARALLEL:-8}"
bench_prepare "$build" orvelo-aktar reader-sim

use_ns=0
# The records come from the terminals' side: that direction gets the 100 Mbit/s link.
if command -v nft >/dev/null && bench_netns_up 100mbit; then
  use_ns=1
  sim_host="$bench_ns_host"
  sim_run_in=("${bench_ns_run[@]}")
else
  echo "no network namespaces here (root, iproute2 and nftables are needed): the loopback form runs"
fi
host="${sim_host:-127.0.0.1}"

# kind port… : every reader as "kind address:port"
readers=()
start_sim() { # kind, reader-sim options…
  local kind="$1"
  shift
  start_reader_sim "$bin/reader-sim" "$work/sim-${#readers[@]}.log" "$@"
  readers+=("$kind $host:$sim_port")
}
for i in $(seq 1 16); do start_sim live --users 50 --records "$records"; done
start_sim silent --stall-hello
start_sim trickling --users 5 --records 100 --trickle-after 0 1
off_ports=()
for i in 1 2 3; do
  if [ "$use_ns" = 1 ]; then
    port=$((40000 + i))
  else
    # A port a reader-sim had: nothing listens there once it is gone.
    start_sim probe
    port="${readers[-1]##*:}"
    unset 'readers[-1]'
    kill -TERM "${sim_pids[-1]}" && wait "${sim_pids[-1]}" 2>/dev/null || true
  fi
  off_ports+=("$port")
  readers+=("off $host:$port")
done
if [ "$use_ns" = 1 ]; then
  ports="$(IFS=,; echo "${off_ports[*]}")"
  "${bench_ns_run[@]}" nft -f - <<NFT
table inet site {
  chain input {
    type filter hook input priority 0; policy accept;
    tcp dport { $ports } tcp flags & (syn|ack) == syn drop
  }
}
NFT
fi

# settings <file> <folder> <reader line…>
settings() {
  local file="$1" folder="$2" n=1 line address
  shift 2
  rm -f "$file"
  (umask 077 && : >"$file")
  printf '[READERS]\ncount=%d\n\n[OUTPUT]\npath=%s/\npathFile=data.txt\nbackup=%s/\nbackupFile=backup.txt\nscSil=0\n' \
    "$#" "$folder" "$folder" >>"$file"
  for line in "$@"; do
    address="${line#* }"
    printf '\n[READER_%d]\nsiraNo=%d\nIP=%s\nPort=%s\ncihazNo=1\nsifre=0\nmodel=Role YOK\n' \
      "$n" "$n" "${address%:*}" "${address##*:}" >>"$file"
    n=$((n + 1))
  done
}

# seconds <command…>: the wall time of one run, in a fresh output folder
seconds() {
  local folder start
  folder="$(mktemp -d -p "$work")"
  start=$(date +%s.%N)
  "$@" >"$folder/out.txt" 2>"$folder/err.txt" || true
  awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'
}

echo "site: ${#readers[@]} readers (16 live × $records records, 1 silent, 1 trickling, 3 switched off)"
for what in ${WHAT:-transfer clock status}; do
  args=("$what")
  [ "$what" = transfer ] && args+=(--all)
  slowest=0
  slowest_kind=""
  for kind in live silent trickling off; do
    for line in "${readers[@]}"; do
      [ "${line%% *}" = "$kind" ] || continue
      folder="$(mktemp -d -p "$work")"
      settings "$folder/one.ini" "$folder" "$line"
      t="$(seconds "$bin/orvelo-aktar" --settings "$folder/one.ini" "${args[@]}" --parallel 1)"
      if awk -v t="$t" -v s="$slowest" 'BEGIN { exit !(t > s) }'; then slowest="$t"; slowest_kind="$kind"; fi
      break
    done
  done
  folder="$(mktemp -d -p "$work")"
  settings "$folder/site.ini" "$folder" "${readers[@]}"
  one="$(seconds "$bin/orvelo-aktar" --settings "$folder/site.ini" "${args[@]}" --parallel 1)"
  folder="$(mktemp -d -p "$work")"
  settings "$folder/site.ini" "$folder" "${readers[@]}"
  many="$(seconds "$bin/orvelo-aktar" --settings "$folder/site.ini" "${args[@]}" --parallel "$parallel")"
  printf '%-8s slowest single reader %6ss (%s)   N=1 %7ss   N=%d %7ss   ratio %.2f (goal <= 1.20)\n' \
    "$what" "$slowest" "$slowest_kind" "$one" "$parallel" "$many" "$(awk -v m="$many" -v s="$slowest" 'BEGIN { print m / s }')"
done
