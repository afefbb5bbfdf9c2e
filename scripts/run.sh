#!/usr/bin/env bash
# The main job on simulated hardware: installs what is missing, builds, starts reader-sim on
# 127.0.0.1 with 50 users and 2000 attendance records, writes a settings file of its own in
# ./demo/ whose one reader points at it, runs the transfer, stops reader-sim and tells where the
# transfer file is and how many lines it holds.
#
# With a display (and CI not set) the window does the transfer: press "KAYITLARI  AKTAR", then
# close the window. Otherwise orvelo-aktar does it, unattended.
#
# ORVELO_BUILD_DIR=<folder> uses an existing build instead of building ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

scripts/install-deps.sh
if [ -n "${ORVELO_BUILD_DIR:-}" ]; then
  bin="$ORVELO_BUILD_DIR/bin"
else
  scripts/build.sh
  bin="$root/build/bin"
fi

demo="$root/demo"
mkdir -p "$demo"
# The demo folder is ours alone: each run starts from empty files so the count below is this run's.
rm -f "$demo/data.txt" "$demo/backup.txt" "$demo/reader-sim.log" "$demo/trace.txt"

source scripts/reader-sim.sh
trap stop_reader_sim EXIT
start_reader_sim "$bin/reader-sim" "$demo/reader-sim.log" --users 50 --records 2000 --trace "$demo/trace.txt"
echo "reader-sim listens on 127.0.0.1:$sim_port (50 users, 2000 records)"

write_sim_settings "$demo/Orvelo_Aktarim.ini" "$demo"

status=0
if [ -n "${DISPLAY:-}" ] && [ "${CI:-}" != "true" ]; then
  # The window takes no arguments and reads the settings file beside its executable, so it runs
  # from a copy in the demo folder.
  cp "$bin/Orvelo_Aktarim" "$demo/Orvelo_Aktarim"
  echo "The window opens now: press \"KAYITLARI  AKTAR\", then close the window (KAPAT)."
  "$demo/Orvelo_Aktarim" || status=$?
else
  "$bin/orvelo-aktar" --settings "$demo/Orvelo_Aktarim.ini" transfer || status=$?
fi

stop_reader_sim
trap - EXIT

lines=0
[ -f "$demo/data.txt" ] && lines="$(wc -l <"$demo/data.txt")"
echo "Transfer file: $demo/data.txt ($lines lines)"
echo "Backup file:   $demo/backup.txt"
exit "$status"
