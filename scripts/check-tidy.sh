#!/usr/bin/env bash
# Runs clang-tidy, as .clang-tidy configures it, over the program's own sources; any finding
# fails. Needs the default build's compile_commands.json.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
run-clang-tidy-14 -p build/default -quiet "^$(pwd)/(app|components|forms|platform|shell)/" >build/default/clang-tidy.log 2>&1 || {
  grep -E "error:|warning:" build/default/clang-tidy.log | grep -v "warnings generated" >&2
  echo "clang-tidy found the above." >&2
  exit 1
}
echo "clang-tidy: no findings."
