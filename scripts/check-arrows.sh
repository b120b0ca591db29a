#!/usr/bin/env bash
# Fails when an include points against the arrows app -> forms -> shell, components -> platform,
# with platform/core (QtCore) never reaching into platform/gui (Widgets).
set -euo pipefail
cd "$(dirname "$0")/.."

# room: the rooms its files may not include
rules=(
  "platform/core:platform/gui components forms shell app"
  "platform/gui:components forms shell app"
  "components:platform/gui forms shell app"
  "shell:forms app"
  "forms:app"
  "tests:app"
  "fuzz:app"
  "bench:app"
)
found=0
for rule in "${rules[@]}"; do
  room=${rule%%:*}
  for banned in ${rule#*:}; do
    if git ls-files --cached --others --exclude-standard "$room" | grep -E '\.(cpp|h)$' \
      | xargs -r grep -HnE "^\s*#\s*include\s+\"$banned/" >&2; then
      echo "  ^ $room may not include $banned/" >&2
      found=1
    fi
  done
done
# Every include names its room from the top of the tree, never by climbing out of its own.
if git ls-files --cached --others --exclude-standard | grep -E '\.(cpp|h)$' \
  | xargs -r grep -HnE '^\s*#\s*include\s+"\.\./' >&2; then
  echo "  ^ an include names its room from the top of the tree, not with \"../\"" >&2
  found=1
fi
((found == 0)) || exit 1
echo "Include arrows: every include points one way."
