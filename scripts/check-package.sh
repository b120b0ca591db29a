#!/usr/bin/env bash
# Builds the Debian package from the install rules and checks it as Debian would: lintian and
# the AppStream validator must find nothing at all, and it must depend on what it needs. Then
# installs it with dpkg into a throwaway root (a dpkg database of its own, so the machine's is
# never touched), starts the program installed there under Xvfb, and removes it again.
# The throwaway root holds only the package, not Qt: the program started from it finds its
# libraries on this machine, which is what the dependencies promise.
set -euo pipefail
cd "$(dirname "$0")/.."
# dpkg wants ldconfig and start-stop-daemon, which a user's PATH on Debian does not reach.
PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
(cd build/default && cpack -G DEB >/dev/null 2>&1) || (cd build/default && cpack -G DEB)
deb=$(ls build/default/morvella_*_amd64.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Package: $deb ($(stat -c %s "$deb") bytes)"
echo "Depends: $depends"
for need in libqt6widgets6 libqt6gui6 libqt6core6 fonts-ipafont-gothic; do
  grep -q "$need" <<<"$depends" || { echo "the package does not depend on $need" >&2; exit 1; }
done
apt-get install --simulate -q "./$deb" >/dev/null

# Every tag lintian knows, down to the pedantic ones, counts as a finding.
findings=$(lintian --display-info --display-experimental --pedantic "$deb" 2>&1 |
  grep -v '^running with root privileges is not recommended!$' || true)
if [[ -n "$findings" ]]; then
  echo "lintian finds fault with the package:" >&2
  echo "$findings" >&2
  exit 1
fi
echo "lintian: no findings"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
# The dependencies were checked against this machine above; the empty root has none of them.
dpkg=(dpkg --root="$root" --force-depends --force-script-chrootless --log=/dev/null)
((EUID == 0)) || dpkg=(fakeroot "${dpkg[@]}" --force-not-root)
"${dpkg[@]}" --install "$deb" >"$root/dpkg.log" 2>&1 || { cat "$root/dpkg.log" >&2; exit 1; }
id=org.morvellaeditor.morvella
for f in usr/games/morvella usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
  usr/share/man/man6/morvella.6.gz usr/share/man/ja/man6/morvella.6.gz usr/share/doc/morvella/{copyright,changelog.gz} \
  usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/morvella.png; do
  [[ -e "$root/$f" ]] || { echo "the installed package lacks $f" >&2; exit 1; }
done
desktop-file-validate "$root/usr/share/applications/$id.desktop"
# The metadata alone, then together with the desktop file it launches; a hint counts too.
for check in "validate $root/usr/share/metainfo/$id.metainfo.xml" "validate-tree $root"; do
  # shellcheck disable=SC2086
  if ! appstreamcli ${check%% *} --no-net --pedantic --explain ${check#* } >"$root/as.log" 2>&1 ||
    grep -Eq '^ *[EWIP]: ' "$root/as.log"; then
    echo "appstreamcli ${check%% *} has remarks on the metadata:" >&2
    cat "$root/as.log" >&2
    exit 1
  fi
done
echo "appstreamcli: no findings"
python3 tests/e2e/e2e.py "$root/usr/games/morvella" test_starts_with_caption test_help_window
"${dpkg[@]}" --purge morvella >"$root/dpkg.log" 2>&1 || { cat "$root/dpkg.log" >&2; exit 1; }
left=$(find "$root" -path "$root/var" -prune -o -path "$root/*.log" -prune -o -print | tail -n +2)
[[ -z "$left" ]] || { echo "removing the package left files behind: $left" >&2; exit 1; }
