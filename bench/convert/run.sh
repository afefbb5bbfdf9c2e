#!/usr/bin/env bash
# Benchmark of the CSV/TXT conversion, run by hand:
#   bash bench/convert/run.sh [build folder]      (default: build-bench; ROWS=… to change the size)
# Generates a CSV and a TXT list of ROWS records each in a temporary folder, converts both into the
# transfer and backup files with `orvelo-aktar convert`, then does the same transform with mawk,
# checks that both produced the same files, and prints the best of RUNS (3) runs: elapsed and CPU
# times, their ratios and peak memory.
# Nothing leaves this machine: no terminal takes part in a conversion.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
rows=${ROWS:-1000000}
exe=$build/bin/orvelo-aktar

(cd "$root" && source bench/common.sh && bench_build "$build" orvelo-aktar)

for tool in mawk /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours" "$work/mawk"

# Lists as a spreadsheet saves them: CR LF, a heading, the date in column 9 (CSV) or 10 (TXT),
# more columns after it.
echo "generating $rows rows per file in $work"
mawk -v n="$rows" 'BEGIN {
  ORS = "\r\n"
  print "Sira,Okuyucu,Kullanici,Ad,Soyad,Bolum,Kart,Yon,Tarih,Not"
  for (i = 1; i <= n; i++)
    printf "%d,%d,%d,Ad%d,Soyad,Bolum,K%d,G,2013/05/%02d %02d:%02d:%02d,-\r\n", i, i % 50 + 1, i % 100000 + 1, i, i, i % 28 + 1, i % 24, i % 60, (i * 7) % 60
}' > "$work/in.csv"
mawk -v n="$rows" 'BEGIN {
  ORS = "\r\n"
  print "Sira\tOkuyucu\tKullanici\tAd\tSoyad\tBolum\tKart\tYon\tCihaz\tTarih\tNot"
  for (i = 1; i <= n; i++)
    printf "%d\t%d\t%d\tAd%d\tSoyad\tBolum\tK%d\tG\tC\t2014/12/%02d %02d:%02d:%02d\t-\r\n", i, i % 7 + 1, i * 3 % 1000000, i, i, i % 31 + 1, i % 24, i % 60, (i * 11) % 60
}' > "$work/in.txt"

(umask 077 && : >"$work/ours/settings.ini") # it holds a reader's password
cat > "$work/ours/settings.ini" <<INI
[READERS]
count=1
[OUTPUT]
path=$work/ours/
pathFile=data.txt
backup=$work/ours/
backupFile=backup.txt
scSil=0
[INPUT]
csvFile=$work/in.csv
txtFile=$work/in.txt
csvFilePath=$work/
[READER_1]
siraNo=1
IP=127.0.0.1
Port=5500
cihazNo=1
sifre=0
model=
INI

# Elapsed seconds, CPU seconds (user + system) and peak memory (MB) of one command.
measure() {
  local log=$1; shift
  /usr/bin/time -v -o "$log" "$@" > "$log.out"
  mawk '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; elapsed = s }
    /User time \(seconds\)/ { cpu += $NF }
    /System time \(seconds\)/ { cpu += $NF }
    /Maximum resident set size/ { rss = $NF / 1024 }
    END { printf "%s %.2f %.1f\n", elapsed, cpu, rss }' "$log"
}

cat > "$work/mawk.sh" <<SH
set -e
mawk -F, 'BEGIN { ORS = "\r\n" } NR > 1 { l = sprintf("%03d,%06d,%02d,%s", \$2, \$3, \$2, \$9); print l >> "$work/mawk/data.txt"; print l >> "$work/mawk/backup.txt" }' "$work/in.csv"
mawk -F'\t' 'BEGIN { ORS = "\r\n" } NR > 1 { l = sprintf("%03d,%06d,%02d,%s", \$2, \$3, \$2, \$10); print l >> "$work/mawk/data.txt"; print l >> "$work/mawk/backup.txt" }' "$work/in.txt"
SH

# Best of RUNS alternating runs, each into fresh files: other work on the machine only ever adds time.
runs=${RUNS:-3}
best() { mawk -v cur="$1" -v new="$2" 'BEGIN { split(cur, a, " "); split(new, b, " "); print (cur == "" || b[1] < a[1]) ? new : cur }'; }
ours="" theirs=""
for ((r = 1; r <= runs; r++)); do
  rm -f "$work"/ours/*.txt "$work"/ours/*.ledger* "$work"/mawk/*.txt # the ledger too: it would hold every line converted
  ours=$(best "$ours" "$(measure "$work/ours.time" "$exe" --settings "$work/ours/settings.ini" convert)")
  [ "$r" -eq 1 ] && cat "$work/ours.time.out"
  theirs=$(best "$theirs" "$(measure "$work/mawk.time" bash "$work/mawk.sh")")
done
read -r ours_s ours_cpu ours_mb <<< "$ours"
read -r mawk_s mawk_cpu mawk_mb <<< "$theirs"

for f in data.txt backup.txt; do
  cmp -s "$work/ours/$f" "$work/mawk/$f" || { echo "DIFFERENT $f: orvelo-aktar and mawk disagree" >&2; exit 1; }
done
lines=$(wc -l < "$work/ours/data.txt")
echo "both produced the same transfer and backup files ($lines lines each); best of $runs runs:"
printf 'orvelo-aktar convert: %6.2f s elapsed, %6.2f s CPU, peak %6.1f MB (files synced to disk)\n' "$ours_s" "$ours_cpu" "$ours_mb"
printf 'mawk:                 %6.2f s elapsed, %6.2f s CPU, peak %6.1f MB\n' "$mawk_s" "$mawk_cpu" "$mawk_mb"
mawk -v a="$ours_s" -v b="$mawk_s" -v c="$ours_cpu" -v d="$mawk_cpu" 'BEGIN {
  if (b > 0 && d > 0) printf "ratio orvelo-aktar / mawk: %.2f elapsed, %.2f CPU (goal <= 1.00)\n", a / b, c / d }'
