#!/usr/bin/env bash
# Runs one Windows program of the cross build under Wine: CTest's emulator for the Windows build
# (scripts/windows.sh passes it as CMAKE_CROSSCOMPILING_EMULATOR).
#   scripts/wine-run.sh --qt <cross Qt prefix> --prefix <Wine prefix> program.exe [arguments]
# Wine drops the Unix variables named QT_*: each is handed on as WINEQT_*, which Wine passes to
# the program as QT_*. Qt Test writes to the debugger, not the console, unless told otherwise.
# Without DISPLAY the program runs on a private Xvfb display; Wine's first start in a prefix
# must see a display, or it sets the prefix up without one.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

qt=
prefix=
while (($#)); do
  case $1 in
    --qt) qt=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    *) break ;;
  esac
done
if [[ -z $qt || -z $prefix || $# -eq 0 ]]; then
  echo "usage: scripts/wine-run.sh --qt <Qt prefix> --prefix <Wine prefix> program.exe [arguments]" >&2
  exit 2
fi

if [[ -z ${DISPLAY:-} && -z ${MORVELLA_WINE_XVFB:-} ]]; then
  export MORVELLA_WINE_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --qt "$qt" --prefix "$prefix" "$@"
fi

# Debian's wine64 package keeps its programs out of PATH (the wine package adds the links).
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: the programs need neither, and Wine would ask to install them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The Qt DLLs, the compiler's runtime DLLs.
runtime=$(mingw_runtime_dirs | sed 's/^/;Z:/' | tr -d '\n')
export WINEPATH="Z:${qt}/bin${runtime}${WINEPATH:+;$WINEPATH}"

while IFS='=' read -r name _; do
  [[ $name == QT_* ]] && export "WINE$name=${!name}"
done < <(env)
export WINEQT_FORCE_STDERR_LOGGING=1
# The offscreen platform on Windows has no fontconfig: it reads the fonts of one folder, and
# without Japanese ones there every Japanese text is boxes.
[[ -n ${WINEQT_QPA_FONTDIR:-} ]] || export WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/opentype/ipafont-gothic

# Several tests may start at once; the prefix is made by one of them. A program that crashes
# gets a backtrace on stderr instead of Wine's crash dialog, which would wait for a click until
# the test's timeout.
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [[ ! -e $prefix/.morvella-ready ]]; then
    "$wine" wineboot --init >/dev/null 2>&1
    "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    "$wineserver" --wait
    touch "$prefix/.morvella-ready"
  fi
) 9>"$prefix.lock"

exec "$wine" "$@"
