# shellcheck shell=bash
# What the scripts share; sourced, never run: . "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck disable=SC2034  # mingw_triple, sudo and no_root are the callers' to read

mingw_triple=x86_64-w64-mingw32

# Takes the build tree's lock on descriptor 9 and holds it until the script ends (or closes
# it): one build at a time in build/. Says so when another one is under way, then waits.
#   build_lock <who>   (run from the top of the tree)
build_lock() {
  mkdir -p build
  exec 9>build/.build.lock
  if ! flock -n 9; then
    echo "$1: another build in this tree is under way; waiting for it to end." >&2
    flock 9
  fi
}

# The folders holding the DLLs a mingw-w64 program needs beyond Qt's, one a line: the compiler's
# runtime (libstdc++, libgcc) and mingw-w64's own (winpthread).
mingw_runtime_dirs() {
  dirname "$("$mingw_triple-g++-posix" -print-file-name=libstdc++-6.dll)"
  echo "/usr/$mingw_triple/lib"
}

# Sets the array sudo to what runs a command as root: nothing for root, sudo when sudo lets this
# user in (asking for the password when there is a terminal to type it in). Otherwise fails,
# with the reason in no_root.
find_root() {
  sudo=()
  no_root=
  ((EUID == 0)) && return 0
  if ! command -v sudo >/dev/null; then
    no_root="this is not root and there is no sudo"
    return 1
  fi
  if ! sudo -n true 2>/dev/null; then
    if [[ ! -t 0 ]]; then
      no_root="sudo does not let $(id -un) in without a password, and there is no terminal to type one in"
      return 1
    fi
    sudo -v || {
      no_root="sudo did not let $(id -un) in"
      return 1
    }
  fi
  sudo=(sudo)
}

# apt-get update as root (find_root first), waiting up to apt_lock_wait seconds for another apt
# to let go of the package lists: apt-get update does not wait for that lock by itself.
apt_lock_wait=600
apt_update() {
  local out waited
  for ((waited = 0; ; waited += 5)); do
    if out=$("${sudo[@]}" apt-get update -q 2>&1); then
      return 0
    fi
    if ! grep -q "Could not get lock" <<<"$out" || ((waited >= apt_lock_wait)); then
      echo "$out" >&2
      return 1
    fi
    ((waited > 0)) || echo "Waiting for another apt to finish (it holds the package lists' lock)..." >&2
    sleep 5
  done
}
