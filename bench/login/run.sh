#!/usr/bin/env bash
# The terminal's attempt limit, run by hand: a password guesser on 127.0.0.2 against a fresh
# reader-sim for each figure, and the right password's login from 127.0.0.1 during a burst of 200
# wrong or abandoned logins. Prints each figure with its goal.
#
#   bash bench/login/run.sh [build folder]      (default: ./build)
#
# The figures are the terminal's deliberate waits, not computing speed, so any build serves.
# Goals: 20 wrong logins take at least 15 s (in a row, and 4 at a time); the right password gets in
# within 3 s during either burst.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/reader-sim.sh
build="${1:-build}"
cmake -S . -B "$build" -DORVELO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target login-limit-bench reader-sim
bin="$(cd "$build" && pwd)/bin"
work="$(mktemp -d)"
trap 'stop_reader_sim; rm -rf "$work"' EXIT
status=0
for phase in sequential parallel burst-wrong burst-abandoned; do
  start_reader_sim "$bin/reader-sim" "$work/sim-$phase.log" --password 1234
  "$bin/login-limit-bench" "$sim_port" "$phase" || status=1
  stop_reader_sim
  sim_pids=()
done
exit "$status"
