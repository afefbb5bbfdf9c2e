#!/usr/bin/env bash
# The memory of a site of large logs: READERS reader-sims (default 20) holding RECORDS attendance
# records each (default 1,000,000), one `orvelo-aktar transfer --all` at the default number of
# visits side by side. Prints its time and peak memory (goal: under 600 MB) and checks that every
# record was written once: the transfer file holds READERS × RECORDS lines, every reader says it
# wrote RECORDS of them, and the backup is the same file. Beside it, the peak memory of the same
# transfer of one of those readers alone, for scale. PARALLEL=N runs the site's transfer at
# --parallel N instead.
#
#   bash bench/site/memory.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh

build="${1:-build-bench}"
readers="${READERS:-20}"
records="${RECORDS:-1000000}"
bench_prepare "$build" orvelo-aktar reader-sim

ports=()
for i in $(seq 1 "$readers"); do
  start_reader_sim "$bin/reader-sim" "$work/sim-$i.log" --users 1000 --records "$records"
  ports+=("$sim_port")
done
write_sim_settings "$work/site.ini" "$work" "${ports[@]}"

parallel=()
[ -n "${PARALLEL:-}" ] && parallel=(--parallel "$PARALLEL")
echo "site: $readers readers × $records records, orvelo-aktar transfer --all ${parallel[*]:-at the default parallelism}"
bench_run "transfer" "$bin/orvelo-aktar" --settings "$work/site.ini" transfer --all "${parallel[@]}"
expected=$((readers * records))
lines="$(wc -l <"$work/data.txt")"
# One line per reader on stdout: order, address, status, records written.
ok="$(awk -F '\t' -v r="$records" '$3 == "Ok." && $4 == r { n++ } END { print n + 0 }' "$work/out.txt")"
if [ "$lines" != "$expected" ] || [ "$ok" != "$readers" ] || ! cmp -s "$work/data.txt" "$work/backup.txt"; then
  echo "the transfer wrote $lines lines instead of $expected, $ok of $readers readers wrote $records records, or the two files differ" >&2
  cat "$work/out.txt" "$work/err.txt" >&2
  exit 1
fi
awk -v t="$elapsed" -v m="$rss" -v n="$expected" 'BEGIN {
  printf "transfer  %d records  %7.2f s  peak memory %6.1f MB (goal: under 600 MB)\n", n, t, m / 1024
}'
echo "every record written once: $lines lines in both files, which are identical"

mkdir "$work/one"
write_sim_settings "$work/one.ini" "$work/one" "${ports[0]}"
bench_run "one reader" "$bin/orvelo-aktar" --settings "$work/one.ini" transfer --all
awk -v t="$elapsed" -v m="$rss" -v n="$records" 'BEGIN {
  printf "one reader alone  %d records  %7.2f s  peak memory %6.1f MB\n", n, t, m / 1024
}'
