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
  rm -rf "$work"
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
