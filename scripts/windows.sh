#!/usr/bin/env bash
# The Windows build: the editor cross-compiled with mingw-w64 against the Qt that
# scripts/windows-qt.sh builds from Debian's source (built first when its cache is empty), with
# the tests run under Wine through CTest's emulator (scripts/wine-run.sh).
#   scripts/windows.sh configure          configure build/windows
#   scripts/windows.sh build [target...]  configure, then build (everything, or the targets)
#   scripts/windows.sh test [ctest args]  configure, build, run the tests under Wine
# The build uses every core this process may run on (run it under taskset to limit it).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/windows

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
  test)
    configure
    cmake --build "$build" --parallel "$(nproc)"
    ctest --test-dir "$build" --output-on-failure "$@"
    ;;
  *)
    echo "usage: scripts/windows.sh [configure|build [target...]|test [ctest args]]" >&2
    exit 2
    ;;
esac
