#!/usr/bin/env bash
# Installs the Debian packages the editor needs that are not there yet.
#   scripts/deps.sh run    what building and starting the editor needs
#   scripts/deps.sh test   that, and what every test needs
#   scripts/deps.sh bench  that, and what the benchmarks compare against (GHex) and
#                          their start-up probe builds with (the X11 headers)
#   scripts/deps.sh windows  what "run" installs, and what the Windows package and its check
#                          under Wine need beyond what scripts/windows-qt.sh installs
# A fresh Debian often runs its unattended upgrades at first boot: apt's locks are waited for
# (up to ten minutes) instead of failing at once.
set -euo pipefail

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
# icoutils: the program's icon; imagemagick: the check's screenshots (import); xclip: the texts of
# its message boxes; locales: the Japanese and English locales it runs Wine in; tesseract-ocr: the
# status bar's text, which only the screen shows; fonts-dejavu-core: the only faces of the run
# without Japanese fonts.
windows_packages=(icoutils openbox xdotool x11-utils x11-apps xclip imagemagick dbus-daemon locales
  tesseract-ocr fonts-dejavu-core)
lock_wait=600

wanted=("${run_packages[@]}")
case "${1:-run}" in
  run) ;;
  test) wanted+=("${test_packages[@]}") ;;
  bench) wanted+=("${test_packages[@]}" "${bench_packages[@]}") ;;
  windows) wanted+=("${windows_packages[@]}") ;;
  *)
    echo "usage: scripts/deps.sh [run|test|bench|windows]" >&2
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

sudo=()
if ((EUID != 0)); then
  command -v sudo >/dev/null || refuse "this is not root and there is no sudo"
  if ! sudo -n true 2>/dev/null; then
    [[ -t 0 ]] || refuse "sudo does not let $(id -un) in without a password, and there is no terminal to type one in"
    sudo -v || refuse "sudo did not let $(id -un) in"
  fi
  sudo=(sudo)
fi

echo "Installing: ${missing[*]}"
# apt-get update does not wait for the lists' lock by itself.
for ((waited = 0; ; waited += 5)); do
  if out=$("${sudo[@]}" apt-get update -q 2>&1); then
    break
  fi
  if ! grep -q "Could not get lock" <<<"$out" || ((waited >= lock_wait)); then
    echo "$out" >&2
    exit 1
  fi
  ((waited > 0)) || echo "Waiting for another apt to finish (it holds the package lists' lock)..."
  sleep 5
done
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o DPkg::Lock::Timeout="$lock_wait" "${missing[@]}"
