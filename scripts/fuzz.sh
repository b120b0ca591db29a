#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a while (seconds, default 60) over the corpus
# kept in fuzz/corpus; inputs that once failed, in fuzz/regressions, are run first.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
# What each run says is kept in build/fuzz/NAME.log; printed are its totals, or on a failure the
# end of what it said.
run() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "scripts/fuzz.sh: $1 failed; all it said is in $log" >&2
    exit 1
  fi
}
for name in strtoint backupname; do
  bin=build/fuzz/fuzz/fuzz_$name
  mkdir -p build/fuzz/crashes
  if compgen -G "fuzz/regressions/$name/*" >/dev/null; then
    run "build/fuzz/$name-regressions.log" "$bin" fuzz/regressions/$name/*
    echo "fuzz_$name: every input that once failed ($(compgen -G "fuzz/regressions/$name/*" | wc -l)) passes"
  fi
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  run "build/fuzz/$name.log" "$bin" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/crashes/$name- "$work" "fuzz/corpus/$name"
  # libFuzzer ends with the dictionary it recommends, then its totals: the totals alone.
  echo "fuzz_$name:"
  sed -n '/^Done [0-9]* runs/,$p' "build/fuzz/$name.log"
done
