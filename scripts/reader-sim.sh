# Sourced by the scripts that need a simulated terminal (run.sh, the benchmarks).
#
#   start_reader_sim <reader-sim binary> <log file> [reader-sim options…]
#
# Starts reader-sim on 127.0.0.1 with a free port, waits until it says where it listens, and sets
# sim_pid and sim_port. stop_reader_sim ends it (safe to call more than once, e.g. from a trap).

start_reader_sim() {
  local exe="$1" log="$2"
  shift 2
  "$exe" --listen 127.0.0.1:0 "$@" >"$log" 2>&1 &
  sim_pid=$!
  sim_port=""
  # Seeding a million records takes a moment: allow up to a minute.
  for _ in $(seq 1 600); do
    sim_port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$log" | head -n 1)"
    [ -n "$sim_port" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "reader-sim did not start:" >&2
  cat "$log" >&2
  return 1
}

stop_reader_sim() {
  if [ -n "${sim_pid:-}" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}

# write_sim_settings <settings file> <output folder> — a settings file with one reader pointing at
# the reader-sim started above, writing data.txt and backup.txt into the output folder.
write_sim_settings() {
  local file="$1" folder="$2"
  cat >"$file" <<INI
[READERS]
count=1

[OUTPUT]
path=$folder/
pathFile=data.txt
backup=$folder/
backupFile=backup.txt
scSil=0

[INPUT]
csvFile=
txtFile=
csvFilePath=

[READER_1]
siraNo=1
IP=127.0.0.1
Port=$sim_port
cihazNo=1
sifre=0
model=Role YOK
INI
}
