#!/usr/bin/env bash
# Builds the benchmarks and prints one table: start-up, one write, the About box, memory and
# scale, each beside its floor. Never part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
cmake --preset default -DMORVELLA_BUILD_BENCH=ON >/dev/null
cmake --build --preset default
b=build/default
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$b/bench/bench_write" 200 >"$out/write"
"$b/bench/bench_about" 2>/dev/null >"$out/about"
python3 bench/bench.py "$b" "${RUNS:-15}" >"$out/gui"
"$b/bench/bench_scale" "${SCALE_DIR:-$b}" >"$out/scale"
python3 bench/table.py "$out"
