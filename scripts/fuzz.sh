#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a while (seconds, default 60) over the corpus
# kept in fuzz/corpus; inputs that once failed, in fuzz/regressions, are run first.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for name in strtoint backupname; do
  bin=build/fuzz/fuzz/fuzz_$name
  if compgen -G "fuzz/regressions/$name/*" >/dev/null; then
    "$bin" fuzz/regressions/$name/*
  fi
  work=build/fuzz/corpus/$name
  mkdir -p "$work" build/fuzz/crashes
  "$bin" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix=build/fuzz/crashes/$name- \
    "$work" "fuzz/corpus/$name" 2>&1 | tail -n 12
done
