#!/usr/bin/env bash
# Builds the Debian package from the install rules, checks what it holds and depends on,
# unpacks it into a fresh root and starts the program from there under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd build/default && cpack -G DEB >/dev/null)
deb=$(ls build/default/morvella_*_amd64.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Package: $deb ($(stat -c %s "$deb") bytes)"
echo "Depends: $depends"
for need in libqt6widgets6 libqt6gui6 libqt6core6 fonts-ipafont-gothic; do
  grep -q "$need" <<<"$depends" || { echo "the package does not depend on $need" >&2; exit 1; }
done
apt-get install --simulate -q "./$deb" >/dev/null
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
for f in usr/bin/morvella usr/share/applications/morvella.desktop usr/share/doc/morvella/LICENSE \
  usr/share/icons/hicolor/{32x32,64x64,128x128,256x256}/apps/morvella.png; do
  [[ -e "$root/$f" ]] || { echo "the package lacks $f" >&2; exit 1; }
done
desktop-file-validate "$root/usr/share/applications/morvella.desktop"
python3 tests/e2e/e2e.py "$root/usr/bin/morvella" test_starts_with_caption
