#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the normal build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzzers for a short while, and the
# format check.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake --workflow --preset default
cmake --workflow --preset asan
scripts/fuzz.sh 20
scripts/check-format.sh
echo "All tests passed."
