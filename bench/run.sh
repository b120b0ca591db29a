#!/usr/bin/env bash
# Builds the benchmarks and prints the tables: start-up, one write, the About box, memory and
# scale, each beside its floor measured in the same run. Never part of the test command.
# RUNS (21) start-ups per batch, BATCHES (5) batches, SCALE_RUNS (5) and SCALE_RUNS_GIB (3) runs
# per image size, SCALE_DIR the folder of the scale files (on a disk, not tmpfs), FAT_RUNS (200)
# writes on the FAT volume.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
cmake --preset default -DMORVELLA_BUILD_BENCH=ON >/dev/null
cmake --build --preset default
b=build/default
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$b/bench/bench_write" 200 >"$out/write"
# The write on a FAT volume (fusefat on an image), as root only: mounting needs it.
if [ "$(id -u)" = 0 ] && [ -w /dev/fuse ]; then
  truncate -s 64M "$out/fat.img"
  mkfs.vfat "$out/fat.img" >/dev/null
  mkdir "$out/fat"
  fusefat -o rw+ "$out/fat.img" "$out/fat" >/dev/null 2>&1
  trap 'umount "$out/fat" 2>/dev/null; rm -rf "$out"' EXIT
  mkdir "$out/fat/game"
  "$b/bench/bench_fatwrite" "${FAT_RUNS:-200}" "$out/fat/game" >"$out/fatwrite"
  umount "$out/fat"
fi
"$b/bench/bench_about" 2>/dev/null >"$out/about"
start=$SECONDS
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 bench/bench.py "$b" "${RUNS:-21}" "${BATCHES:-5}" >"$out/gui"
"$b/bench/bench_scale" "${SCALE_DIR:-$b}" "${SCALE_RUNS:-5}" "${SCALE_RUNS_GIB:-3}" >"$out/scale"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg); measuring took $((SECONDS - start)) s"
echo
python3 bench/table.py "$out"
