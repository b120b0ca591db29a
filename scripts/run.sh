#!/usr/bin/env bash
# Installs what is missing, builds the editor and starts it beside a sample save file, made
# afresh each run (an edit from the last run, and its backup, are thrown away).
# One build at a time in this tree: a second run (or the test command) waits for the build
# under way, and says so. The sample is never replaced under an editor started from it that
# still runs: that run keeps the sample's lock as long as its editor runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
# shellcheck source=scripts/lib.sh
. scripts/lib.sh && build_lock scripts/run.sh
cmake --preset default >/dev/null
cmake --build --preset default --target morvella
exec 9>&-
sample=build/sample
exec 8>build/.sample.lock
if ! flock -n 8; then
  echo "scripts/run.sh: the editor started from $sample still runs; its sample save stays as it is." >&2
  echo "Close that editor, then run this command again." >&2
  exit 1
fi
rm -rf "$sample"
mkdir -p "$sample"
python3 tools/make_sample_save.py "$sample/SAVE1.H01"
echo "The open dialog starts in $(pwd)/$sample, where SAVE1.H01 holds 12345 in money."
# The editor inherits the sample's lock (descriptor 8) and holds it until it ends.
cd "$sample" && exec ../default/morvella
