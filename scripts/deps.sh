#!/usr/bin/env bash
# Installs the Debian packages the editor needs that are not there yet.
#   scripts/deps.sh run    what building and starting the editor needs
#   scripts/deps.sh test   that, and what every test needs
#   scripts/deps.sh bench  that, and what the benchmarks compare against (GHex) and
#                          their start-up probe builds with (the X11 headers)
#   scripts/deps.sh windows-qt  what "run" installs, and what scripts/windows-qt.sh cross-builds
#                          Qt with (mingw-w64, Wine, quilt)
#   scripts/deps.sh windows  that, and what the Windows package and its check under Wine need
# A fresh Debian often runs its unattended upgrades at first boot: apt's locks are waited for
# (up to ten minutes) instead of failing at once.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# dpkg-dev and file: cpack needs them for the package the README installs (without
# dpkg-shlibdeps the package would not depend on Qt).
run_packages=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  fonts-ipafont-gothic python3 xvfb xauth
  libacl1-dev libattr1-dev libfontconfig-dev libxxhash-dev pkgconf dpkg-dev file)
# strace: the crash-state test records a real write with it. ntfs-3g, exfatprogs, exfat-fuse,
# dosfstools, fusefat and fuse3: tst_filesystems makes and mounts NTFS, exFAT and FAT images.
test_packages=(openbox xdotool x11-utils x11-apps clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
  desktop-file-utils lintian appstream fakeroot acl attr
  dbus-daemon at-spi2-core libglib2.0-bin fonts-dejavu-core strace
  ntfs-3g exfatprogs exfat-fuse dosfstools fusefat fuse3)
bench_packages=(ghex libx11-dev)
# What cross-building Qt and running its programs under Wine need; the host Qt's tools (moc, rcc,
# uic) run during the build.
cross_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine64 perl quilt)
# icoutils: the program's icon; imagemagick: the check's screenshots (import); xclip: the texts of
# its message boxes; locales: the Japanese and English locales it runs Wine in; tesseract-ocr: the
# status bar's text, which only the screen shows; fonts-dejavu-core: the only faces of the run
# without Japanese fonts.
windows_packages=(icoutils openbox xdotool x11-utils x11-apps xclip imagemagick dbus-daemon locales
  tesseract-ocr fonts-dejavu-core)

wanted=("${run_packages[@]}")
case "${1:-run}" in
  run) ;;
  test) wanted+=("${test_packages[@]}") ;;
  bench) wanted+=("${test_packages[@]}" "${bench_packages[@]}") ;;
  windows-qt) wanted+=("${cross_packages[@]}") ;;
  windows) wanted+=("${cross_packages[@]}" "${windows_packages[@]}") ;;
  *)
    echo "usage: scripts/deps.sh [run|test|bench|windows-qt|windows]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

refuse() {
  cat >&2 <<MSG
scripts/deps.sh: these Debian packages are missing: ${missing[*]}
Installing them needs root: $1.
Have root install them, then run this command again:
    apt-get install ${missing[*]}
MSG
  exit 1
}

find_root || refuse "$no_root"

echo "Installing: ${missing[*]}"
apt_update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o DPkg::Lock::Timeout="$apt_lock_wait" "${missing[@]}"
