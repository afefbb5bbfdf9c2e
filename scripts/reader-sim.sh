# Sourced by the scripts that need a simulated terminal (run.sh, the benchmarks).
#
#   start_reader_sim <reader-sim binary> <log file> [reader-sim options…]
#
# Starts reader-sim on 127.0.0.1 with a free port, waits until it says where it listens, and sets
# sim_pid and sim_port (call it again for a second terminal; keep the first one's port before).
# stop_reader_sim ends every reader-sim started so (safe to call more than once, e.g. from a trap).
# A benchmark with a network namespace of its own (bench/common.sh) sets sim_host to the address
# there and sim_run_in to the command that runs a program in it; write_sim_settings then names
# sim_host too.

sim_pids=()
sim_run_in=()

start_reader_sim() {
  local exe="$1" log="$2" host="${sim_host:-127.0.0.1}"
  shift 2
  "${sim_run_in[@]}" "$exe" --listen "$host:0" "$@" >"$log" 2>&1 &
  sim_pid=$!
  sim_pids+=("$sim_pid")
  sim_port=""
  # Seeding a million records takes a moment: allow up to a minute.
  for _ in $(seq 1 600); do
    sim_port="$(sed -n "s/^listening on ${host//./\\.}:\\([0-9][0-9]*\\)\$/\\1/p" "$log" | head -n 1)"
    [ -n "$sim_port" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "reader-sim did not start:" >&2
  cat "$log" >&2
  return 1
}

stop_reader_sim() {
  local pid
  for pid in "${sim_pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
}

# write_sim_settings <settings file> <output folder> [port…] — a settings file with one reader on
# 127.0.0.1 (or sim_host) per port given (by default the reader-sim started last), numbered from 1,
# writing data.txt and backup.txt into the output folder.
write_sim_settings() {
  local file="$1" folder="$2"
  shift 2
  [ "$#" -gt 0 ] || set -- "$sim_port"
  # It holds the readers' passwords: readable by its owner only, as the program writes it.
  rm -f "$file"
  (umask 077 && : >"$file")
  {
    cat <<INI
[READERS]
count=$#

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
INI
    local n=1 port
    for port in "$@"; do
      cat <<INI

[READER_$n]
siraNo=$n
IP=${sim_host:-127.0.0.1}
Port=$port
cihazNo=1
sifre=0
model=Role YOK
INI
      n=$((n + 1))
    done
  } >"$file"
}
