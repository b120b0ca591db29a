#!/usr/bin/env bash
# Builds the Qt the Windows build of the editor links: Debian's own qt6-base source, the same
# version as the machine's Qt (its moc, rcc and uic are the host tools), with Debian's security
# patches, cross-compiled with mingw-w64 as shared DLLs, and installed into a cache outside the
# clone. The cache is keyed by this script, the toolchain file, the compiler and the Qt version:
# a second run with the cache present only says where it is.
#   scripts/windows-qt.sh          build if needed; the last line printed is the Qt prefix
#   scripts/windows-qt.sh --prefix print the prefix the current key names, build nothing
# MORVELLA_WINQT_CACHE (default /var/cache/morvella-winqt) holds the builds,
# MORVELLA_WINQT_WORK (default /var/tmp/morvella-winqt-work) the source and build trees.
# The build uses every core this process may run on (run it under taskset to limit it).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
toolchain=$root/cmake/mingw-w64.cmake
cache=${MORVELLA_WINQT_CACHE:-/var/cache/morvella-winqt}
work=${MORVELLA_WINQT_WORK:-/var/tmp/morvella-winqt-work}
triple=x86_64-w64-mingw32

say() { echo "windows-qt: $*" >&2; }

sudo=()
if ((EUID != 0)); then
  command -v sudo >/dev/null || {
    say "installing packages and writing $cache need root (or sudo)"
    exit 1
  }
  sudo=(sudo)
fi

# What the build and the tests under Wine need. The host Qt's tools run during the build.
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine64 xvfb xauth fonts-ipafont-gothic
  cmake ninja-build perl python3 quilt dpkg-dev qt6-base-dev qt6-base-dev-tools)

install_missing() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return
  say "installing ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

host_qt_version() { dpkg-query -W -f='${Version}' qt6-base-dev; }

cache_key() {
  {
    sha256sum <"${BASH_SOURCE[0]}"
    sha256sum <"$toolchain"
    "$triple-g++-posix" --version | head -n1
    dpkg-query -W -f='${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    host_qt_version
  } | sha256sum | cut -c1-16
}

# A deb-src entry for the release's main component, made from the machine's own deb entry for
# it (deb822 .sources files or one-line .list files), so the source comes from where the
# binaries came from.
add_deb_src() {
  local codename out=/etc/apt/sources.list.d/morvella-deb-src.sources
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  local entry
  entry=$(
    {
      for f in /etc/apt/sources.list.d/*.sources; do
        [[ -e $f ]] || continue
        awk -v cn="$codename" '
          function flush() {
            if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " cn " ") && (" " comps " ") ~ / main /)
              { print "URIs: " uris; if (signed != "") print "Signed-By: " signed; done = 1; exit }
            types = uris = suites = comps = signed = ""
          }
          /^[[:space:]]*$/ { flush(); next }
          /^#/ { next }
          /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
          /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
          /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
          /^Components:/ { sub(/^Components:[[:space:]]*/, ""); comps = $0 }
          /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); signed = $0 }
          END { if (!done) flush() }' "$f"
      done
      for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -e $f ]] || continue
        awk -v cn="$codename" '
          $1 == "deb" {
            i = 2; opts = ""
            if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
            if ($(i + 1) != cn) next
            for (j = i + 2; j <= NF; j++) if ($j == "main") {
              print "URIs: " $i
              if (match(opts, /signed-by=[^] ]+/)) print "Signed-By: " substr(opts, RSTART + 10, RLENGTH - 10)
              exit
            }
          }' "$f"
      done
    } | awk '/^URIs:/ { n++ } n <= 1'
  )
  [[ -n $entry ]] || {
    say "no deb entry for $codename main among the apt sources; add a deb-src line for it by hand"
    exit 1
  }
  say "adding a deb-src entry for $codename main ($out)"
  printf 'Types: deb-src\n%s\nSuites: %s\nComponents: main\n' "$entry" "$codename" |
    "${sudo[@]}" tee "$out" >/dev/null
  "${sudo[@]}" apt-get update -q
}

has_source() { apt-cache showsrc qt6-base 2>/dev/null | grep -qx "Version: $1"; }

install_missing
version=$(host_qt_version)
key=$(cache_key)
prefix=$cache/$key
if [[ ${1:-} == --prefix ]]; then
  echo "$prefix"
  exit 0
fi
if [[ -e $prefix/.complete ]]; then
  say "Qt $version for Windows is in the cache"
  echo "$prefix"
  exit 0
fi

start=$SECONDS
has_source "$version" || add_deb_src
has_source "$version" || {
  say "apt offers no source for qt6-base $version"
  exit 1
}

tree=$work/$key
rm -rf "$tree"
mkdir -p "$tree"
cd "$tree"
apt-get source --download-only -q "qt6-base=$version"
dpkg-source --skip-patches -x qt6-base_*.dsc src >/dev/null
cd src
# Only the security fixes: the other Debian patches serve the Linux packages (paths, ABI
# markers, platform plugins) and are not needed for the DLLs.
grep -iE '^[^#]*cve' debian/patches/series >debian/patches/series.security || true
say "applying $(wc -l <debian/patches/series.security) security patches"
if [[ -s debian/patches/series.security ]]; then
  QUILT_PATCHES=debian/patches QUILT_SERIES=series.security quilt push -a -q
fi

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# Installed straight to its final place (Qt's files name their prefix); only the marker written
# last makes it count, so an interrupted build is redone.
"${sudo[@]}" rm -rf "$prefix"
mkdir -p ../build
cd ../build
../src/configure -prefix "$prefix" -xplatform win32-g++ -qt-host-path /usr \
  -release -shared -nomake tests -nomake examples \
  -no-opengl -no-dbus -no-icu -no-pkg-config -no-fontconfig \
  -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent \
  -no-feature-printsupport -no-feature-vulkan \
  -no-feature-direct2d -no-feature-directwrite3 -no-feature-tabletevent \
  -qt-zlib -qt-pcre -qt-doubleconversion -qt-harfbuzz -qt-freetype -qt-libpng \
  -no-libjpeg -no-gif \
  -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$multiarch/cmake" >configure.log 2>&1 || {
  tail -n 40 configure.log >&2
  say "configure failed; the whole log is $PWD/configure.log"
  exit 1
}
cmake --build . --parallel "$(nproc)"
"${sudo[@]}" cmake --install . >/dev/null
{
  echo "qt6-base $version (security patches: $(paste -sd' ' ../src/debian/patches/series.security))"
  "$triple-g++-posix" --version | head -n1
  echo "built in $((SECONDS - start)) s on $(nproc) cores"
} | "${sudo[@]}" tee "$prefix/morvella-winqt.txt" >/dev/null
"${sudo[@]}" touch "$prefix/.complete"
rm -rf "$tree"
say "built Qt $version for Windows in $((SECONDS - start)) s; installed $(du -sh "$prefix" | cut -f1)"
echo "$prefix"
