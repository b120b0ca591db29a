#!/usr/bin/env bash
# The Windows build: the editor cross-compiled with mingw-w64 against the Qt that
# scripts/windows-qt.sh builds from Debian's source (built first when its cache is empty), with
# the tests run under Wine through CTest's emulator (scripts/wine-run.sh).
#   scripts/windows.sh configure          configure build/windows
#   scripts/windows.sh build [target...]  configure, then build (everything, or the targets)
#   scripts/windows.sh package            build the program and make the zip players unpack:
#                                         build/windows/morvella-<version>-windows-x64.zip
#   scripts/windows.sh test [ctest args]  build everything, run the Qt Test executables under
#                                         Wine, then make the zip and run the real program from
#                                         it under Wine (tests/wine/wine_e2e.py)
#   scripts/windows.sh e2e [test...]      make the zip and run only that check (or some of it)
# The packages every step needs are installed first (scripts/deps.sh windows). The build uses
# every core this process may run on (run it under taskset to limit it).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/windows
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
triple=$mingw_triple

"$root/scripts/deps.sh" windows
qt=$("$root/scripts/windows-qt.sh" | tail -n1)
[[ -e $qt/.complete ]] || {
  echo "windows: no Windows Qt at $qt" >&2
  exit 1
}

configure() {
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$qt" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
    -DMORVELLA_BUILD_TESTS=ON \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh;--qt;$qt;--prefix;$build/wineprefix"
}

# The DLLs a program or DLL imports, by the names it gives.
imports() { "$triple-objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }

version=$(sed -n 's/^project(morvella VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=morvella-$version-windows-x64
zip=$build/$name.zip

# The program, the DLLs it needs found from the imports of everything shipped (the plugins Qt
# loads at run time included), and the texts a player and the licences need. A DLL that is none
# of ours must be one Windows itself has (Wine's own are the list), never a redistributable one;
# the API sets (api-ms-win-*) are names the Windows loader resolves, no files.
package() {
  cmake --build "$build" --parallel "$(nproc)" --target morvella
  local stage=$build/package/$name
  local runtime=() system
  mapfile -t runtime < <(mingw_runtime_dirs)
  system=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/wine/x86_64-windows
  # The same build gives the same files in the same order: every file and every PE header
  # stamped with the last commit's time (strip writes the time it runs into the header
  # otherwise). Only the zip's extra fields, which carry each file's access and change times,
  # differ from one run to the next.
  local epoch when
  epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 1767225600)
  export SOURCE_DATE_EPOCH=$epoch
  when=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
  rm -rf "$build/package" "$zip"
  mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$stage/fonts" "$stage/licenses"
  # Stripped of their symbol tables, which only a debugger reads (libstdc++ shrinks from 23 MB
  # to 2 MB).
  "$triple-strip" --strip-unneeded -o "$stage/morvella.exe" "$build/morvella.exe"
  "$triple-strip" --strip-unneeded -o "$stage/platforms/qwindows.dll" "$qt/plugins/platforms/qwindows.dll"
  "$triple-strip" --strip-unneeded -o "$stage/styles/qwindowsvistastyle.dll" "$qt/plugins/styles/qwindowsvistastyle.dll"
  cp /usr/share/qt6/translations/qtbase_ja.qm "$stage/translations/"
  # The Japanese faces for a Windows that has none (outside Japan they are an optional feature):
  # the program adds them for itself only when the system lacks every face it names.
  cp /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf /usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf \
    "$stage/fonts/"

  local queue=("$stage/morvella.exe" "$stage/platforms/qwindows.dll" "$stage/styles/qwindowsvistastyle.dll")
  local shipped=() file dll dir found
  while ((${#queue[@]})); do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
      [[ -e $stage/$dll || ${dll,,} == api-ms-win-* ]] && continue
      found=
      for dir in "$qt/bin" "${runtime[@]}"; do
        [[ -e $dir/$dll ]] && found=$dir/$dll && break
      done
      if [[ -n $found ]]; then
        "$triple-strip" --strip-unneeded -o "$stage/$dll" "$found"
        shipped+=("$found")
        queue+=("$stage/$dll")
      elif [[ $dll =~ ^(msvcp|vcruntime|msvcr[0-9]|d3dx|d3dcompiler_) ]] ||
        [[ -z $(find "$system" -maxdepth 1 -iname "$dll" -print -quit) ]]; then
        echo "windows: $(basename "$file") needs $dll, which is neither built here nor part of Windows" >&2
        exit 1
      fi
    done < <(imports "$file")
  done

  # Each DLL's licence is the copyright file of the Debian package that ships it (the Qt DLLs
  # are built from qt6-base's source, whose copyright libqt6core6 carries), with the licence
  # texts those files name.
  local packages=(libqt6core6 qt6-translations-l10n fonts-ipafont-gothic) listing=()
  for found in "${shipped[@]}"; do
    [[ $found == "$qt"/* ]] && continue
    packages+=("$(dpkg-query -S "$found" | cut -d: -f1)")
  done
  local p texts
  for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
    cp "/usr/share/doc/$p/copyright" "$stage/licenses/$p.txt"
    listing+=("  licenses/$p.txt (version $(dpkg-query -W -f='${Version}' "$p"))")
  done
  # Each text once: "GPL" and "LGPL" are links to the latest version's text, copied by that name.
  texts=$(grep -ho '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9]' "$stage"/licenses/*.txt |
    while read -r p; do [[ -f $p ]] && readlink -f "$p"; done | sort -u)
  for p in $texts; do
    cp "$p" "$stage/licenses/$(basename "$p").txt"
  done
  cp "$root/LICENSE" "$stage/licenses/morvella.txt"
  cp "$root/dist/windows/qt.conf" "$stage/"
  # Notepad of older Windows reads a text without a byte-order mark in the system's code page.
  # The Qt line reads "qt6-base <version> (security patches: <name> <name> ...)"; the names go
  # one a line.
  local built qtversion qtpatches
  built=$(head -n1 "$qt/morvella-winqt.txt")
  qtversion=$(sed -n '1s/^qt6-base \([^ ]*\).*/\1/p' <<<"$built")
  qtpatches=$(sed -n '1s/.*(security patches: \(.*\))$/\1/p' <<<"$built" | tr ' ' '\n' | sed 's/^/    /')
  {
    printf '\xef\xbb\xbf'
    sed -e "s/@VERSION@/$version/" -e "s|@QTVERSION@|$qtversion|" "$root/dist/windows/README.txt" |
      while IFS= read -r line; do
        if [[ $line == @QTPATCHES@ ]]; then printf '%s\n' "${qtpatches:-    (none)}"; else printf '%s\n' "$line"; fi
      done
    printf '%s\n' "${listing[@]}"
  } | sed 's/$/\r/' >"$stage/README.txt"

  (cd "$build/package" && find "$name" -type f | LC_ALL=C sort >files.txt &&
    TZ=UTC cmake -E tar cf "$zip" --format=zip --mtime="$when UTC" --files-from=files.txt)
  echo "windows: $zip"
}

action=${1:-build}
(($#)) && shift
case $action in
  configure) configure ;;
  build)
    configure
    if (($#)); then
      cmake --build "$build" --parallel "$(nproc)" --target "$@"
    else
      cmake --build "$build" --parallel "$(nproc)"
    fi
    ;;
  package)
    configure
    package
    ;;
  test)
    configure
    cmake --build "$build" --parallel "$(nproc)"
    # The program's check runs whatever the unit tests say, and the command fails if either did.
    failed=0
    ctest --test-dir "$build" --output-on-failure --no-tests=error "$@" || failed=1
    package
    python3 "$root/tests/wine/wine_e2e.py" "$zip" || failed=1
    exit "$failed"
    ;;
  e2e)
    configure
    cmake --build "$build" --parallel "$(nproc)" --target hold_name
    package
    python3 "$root/tests/wine/wine_e2e.py" "$zip" "$@"
    ;;
  *)
    echo "usage: scripts/windows.sh [configure|build [target...]|package|test [ctest args]|e2e [test...]]" >&2
    exit 2
    ;;
esac
