#!/usr/bin/env bash
# Installs what is missing, builds the editor and starts it beside a sample save file, made
# afresh each run (an edit from the last run, and its backup, are thrown away).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake --preset default >/dev/null
cmake --build --preset default --target morvella
sample=build/sample
rm -rf "$sample"
mkdir -p "$sample"
python3 tools/make_sample_save.py "$sample/SAVE1.H01"
echo "The open dialog starts in $(pwd)/$sample, where SAVE1.H01 holds 12345 in money."
cd "$sample" && exec ../default/morvella
