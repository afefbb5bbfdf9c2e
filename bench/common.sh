# Sourced by the benchmark scripts (bench/*/run.sh) from the project root: the checks before a run,
# the reader-sims and the temporary folder cleaned up on the way out, and one measured step.

source scripts/reader-sim.sh

# bench_require_optimised <build folder> — ends the script with 2 unless the folder holds an optimised
# build: the default preset's Quick build (./build) and the Debug builds are compiled to be quick to
# make, and their figures are not the program's.
bench_require_optimised() {
  local type
  type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null)"
  case "$type" in
    Release | RelWithDebInfo | MinSizeRel) ;;
    *)
      echo "$1 is not an optimised build (build type \"${type:-none}\"): give the folder of a RelWithDebInfo build, or none for ./build-bench" >&2
      exit 2
      ;;
  esac
}

# bench_build <build folder> <program…> — installs what the benchmarks use, turns the benchmark
# programs on in the build (configuring a RelWithDebInfo build there first when there is none),
# checks that it is an optimised build and builds the programs.
bench_build() {
  local build="$1"
  shift
  scripts/install-deps.sh default bench
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DORVELO_BUILD_BENCH=ON >/dev/null
  else
    local extra=()
    command -v ccache >/dev/null && extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELO_BUILD_BENCH=ON "${extra[@]}" >/dev/null
  fi
  bench_require_optimised "$build"
  cmake --build "$build" --target "$@"
}

# bench_prepare <build folder> <program…> — builds the programs (bench_build), sets bin to the
# build's program folder and work to a new temporary folder, removed (with every reader-sim
# started) when the script ends. Ends the script with 2 when a program or /usr/bin/time is missing.
bench_prepare() {
  local build="$1" exe
  shift
  bench_build "$build" "$@"
  bin="$(cd "$build" && pwd)/bin"
  for exe in "$@"; do
    if [ ! -x "$bin/$exe" ]; then
      echo "$bin/$exe is missing: build the tree first (scripts/build.sh, or cmake --build <folder>)" >&2
      exit 2
    fi
  done
  [ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: run scripts/install-deps.sh bench" >&2; exit 2; }
  work="$(mktemp -d)"
  trap bench_cleanup EXIT
}

bench_cleanup() {
  stop_reader_sim
  bench_netns_down
  rm -rf "$work"
}

# The network namespace of bench_netns_up, while it stands.
bench_ns=""

# bench_netns_up <rate> — as root with iproute2 at hand (scripts/install-deps.sh bench), makes a
# network namespace joined to this host by one veth pair with a tc tbf limit of <rate> (e.g.
# 100mbit) on the namespace's side, where the terminals' replies come from, and sets bench_ns (its
# name), bench_ns_host (its address, where reader-sims listen), bench_ns_veth (this side's end of the
# pair) and bench_ns_run (the command that runs a program in it). Reader-sims go there with
# sim_host="$bench_ns_host" and sim_run_in=("${bench_ns_run[@]}") (scripts/reader-sim.sh). It is
# removed, with whatever still runs in it, when the script ends (bench_cleanup). Returns 1, with
# nothing made, when it cannot (not root, no `ip netns`).
bench_netns_up() {
  local rate="$1" net
  [ "$(id -u)" = 0 ] && command -v ip >/dev/null && command -v tc >/dev/null || return 1
  ip netns add "orvelo-bench-$$" 2>/dev/null || return 1
  bench_ns="orvelo-bench-$$"
  bench_ns_veth="veth-$$"
  # A /24 of 10.77 that exists only between this host and the namespace, one per script running.
  net="10.77.$(($$ % 250))"
  bench_ns_host="$net.2"
  bench_ns_run=(ip netns exec "$bench_ns")
  if ! {
    ip link add "$bench_ns_veth" type veth peer name term0 netns "$bench_ns" &&
      ip addr add "$net.1/24" dev "$bench_ns_veth" &&
      ip link set "$bench_ns_veth" up &&
      ip -n "$bench_ns" addr add "$bench_ns_host/24" dev term0 &&
      ip -n "$bench_ns" link set term0 up &&
      ip -n "$bench_ns" link set lo up &&
      ip netns exec "$bench_ns" tc qdisc add dev term0 root tbf rate "$rate" burst 32kbit latency 50ms
  }; then
    bench_netns_down
    return 1
  fi
}

# bench_ns_received — the bytes that have come out of the namespace over the pair so far, as this
# side counts them (every frame whole, headers included).
bench_ns_received() {
  cat "/sys/class/net/$bench_ns_veth/statistics/rx_bytes"
}

bench_netns_down() {
  [ -n "$bench_ns" ] || return 0
  ip netns pids "$bench_ns" 2>/dev/null | xargs -r kill -TERM 2>/dev/null || true
  ip link del "$bench_ns_veth" 2>/dev/null || true
  ip netns del "$bench_ns" 2>/dev/null || true
  bench_ns=""
}

# bench_run <name> <command…> — runs the command with its output in $work/out.txt and
# $work/err.txt, and sets bench_started and bench_ended (seconds since the epoch), elapsed (seconds,
# three decimals) and rss (peak memory in kB). A failed command ends the script with 1 after
# showing its output through $bench_failure_output (default: all of it).
bench_run() {
  local name="$1"
  shift
  bench_started="$(date +%s.%N)"
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "$name failed:" >&2
    ${bench_failure_output:-cat} "$work/out.txt" "$work/err.txt" >&2
    exit 1
  }
  bench_ended="$(date +%s.%N)"
  elapsed="$(awk -v s="$bench_started" -v e="$bench_ended" 'BEGIN { printf "%.3f", e - s }')"
  rss="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
}
