#!/usr/bin/env bash
# Builds the benchmarks and prints one table: start-up, one write, the About box, memory and
# scale, each beside its floor. Never part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
missing=()
for p in ghex; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p"); done
if ((${#missing[@]})); then
  sudo=(); ((EUID == 0)) || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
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
