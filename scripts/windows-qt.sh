#!/usr/bin/env bash
# Builds the Qt the Windows build of the editor links: Debian's own qt6-base source, the same
# version as the machine's Qt (its moc, rcc and uic are the host tools), with Debian's security
# patches, cross-compiled with mingw-w64 as shared DLLs, and installed into a cache outside the
# clone. The cache is keyed by this script, the toolchain file, the compiler and the Qt version:
# a second run with the cache present only says where it is. Two runs at once never share a
# half-built prefix or work tree: the second waits for the first, then finds its Qt in the cache.
# The packages the build needs are installed first (scripts/deps.sh windows-qt).
#   scripts/windows-qt.sh          build if needed; the last line printed is the Qt prefix
#   scripts/windows-qt.sh --prefix print the prefix the current key names, build nothing
# MORVELLA_WINQT_CACHE (default /var/cache/morvella-winqt) holds the builds,
# MORVELLA_WINQT_WORK (default /var/tmp/morvella-winqt-work) the source and build trees.
# The build uses every core this process may run on (run it under taskset to limit it).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/lib.sh
. "$here/lib.sh"
root=$(dirname "$here")
toolchain=$root/cmake/mingw-w64.cmake
cache=${MORVELLA_WINQT_CACHE:-/var/cache/morvella-winqt}
work=${MORVELLA_WINQT_WORK:-/var/tmp/morvella-winqt-work}
triple=$mingw_triple

say() { echo "windows-qt: $*" >&2; }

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
  entry=$(python3 - "$codename" /etc/apt <<'PY'
import glob
import re
import sys

codename, apt = sys.argv[1:]


def entry(uris, signed_by):
    print("URIs:", uris)
    if signed_by is not None:
        print("Signed-By:", signed_by)
    sys.exit()


# deb822: paragraphs of "Field: value" (field names in any case; a value goes on in the lines
# that start with a space, kept as they are), comment lines anywhere.
for path in sorted(glob.glob(f"{apt}/sources.list.d/*.sources")):
    fields = {}
    with open(path) as f:
        for line in f.read().splitlines() + [""]:
            if not line.strip():
                if ("deb" in fields.get("types", "").split() and codename in fields.get("suites", "").split()
                        and "main" in fields.get("components", "").split()):
                    entry(fields.get("uris", ""), fields.get("signed-by"))
                fields = {}
            elif line.startswith("#"):
                continue
            elif line[0] in " \t" and fields:
                fields[name] += "\n" + line
            else:
                name, _, value = line.partition(":")
                name = name.strip().lower()
                fields[name] = value.strip()
# One-line: deb [option=value ...] uri suite component ...
for path in [f"{apt}/sources.list"] + sorted(glob.glob(f"{apt}/sources.list.d/*.list")):
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        continue
    for line in lines:
        m = re.match(r"\s*deb\s+(?:\[([^]]*)\]\s+)?(\S+)\s+(\S+)\s+([^#]*)", line)
        if m and m[3] == codename and "main" in m[4].split():
            options = dict(o.split("=", 1) for o in (m[1] or "").split() if "=" in o)
            entry(m[2], options.get("signed-by"))
PY
  )
  [[ -n $entry ]] || {
    say "no deb entry for $codename main among the apt sources; add a deb-src line for it by hand"
    exit 1
  }
  say "adding a deb-src entry for $codename main ($out)"
  printf 'Types: deb-src\n%s\nSuites: %s\nComponents: main\n' "$entry" "$codename" |
    "${sudo[@]}" tee "$out" >/dev/null
  apt_update
}

has_source() { apt-cache showsrc qt6-base 2>/dev/null | grep -qx "Version: $1"; }

"$here/deps.sh" windows-qt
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

find_root || {
  say "writing $cache needs root: $no_root"
  exit 1
}
# The prefix's lock in the cache, then the work tree's, each held until this run ends.
"${sudo[@]}" mkdir -p "$cache"
"${sudo[@]}" touch "$cache/$key.lock"
mkdir -p "$work"
touch "$work/$key.lock"
exec 7<"$cache/$key.lock" 8<"$work/$key.lock"
for fd in 7 8; do
  flock -n "$fd" && continue
  say "another run is building Qt $version for Windows ($prefix); waiting for it to end"
  flock "$fd"
done
if [[ -e $prefix/.complete ]]; then
  say "Qt $version for Windows is in the cache (built by the run this one waited for)"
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
