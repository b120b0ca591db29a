#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the normal build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, the Debian package installed into a
# fresh root and started, the fuzzers for a short while, and the format and clang-tidy checks.
# It holds the build tree's lock throughout, so a scripts/run.sh started meanwhile waits. The
# last line says which test rows were skipped, and why, when some were.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
# shellcheck source=scripts/lib.sh
. scripts/lib.sh && build_lock scripts/test.sh
cmake --workflow --preset default
cmake --workflow --preset asan
scripts/check-package.sh
scripts/fuzz.sh 20
scripts/check-arrows.sh
scripts/check-guest-build.sh
scripts/check-format.sh
scripts/check-tidy.sh
python3 scripts/skipped-rows.py build/default build/asan
