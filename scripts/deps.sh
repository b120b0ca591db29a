#!/usr/bin/env bash
# Installs the Debian packages the editor needs that are not there yet.
#   scripts/deps.sh run    what building and starting the editor needs
#   scripts/deps.sh test   that, and what every test needs
set -euo pipefail

run_packages=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  fonts-ipafont-gothic python3 libacl1-dev libattr1-dev)
test_packages=(xvfb xauth openbox xdotool x11-utils clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
  dpkg-dev desktop-file-utils acl attr)

wanted=("${run_packages[@]}")
[[ "${1:-run}" == test ]] && wanted+=("${test_packages[@]}")

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

sudo=()
((EUID == 0)) || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
