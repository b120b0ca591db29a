#!/usr/bin/env bash
# Configures a host project that takes the editor in with add_subdirectory(): the host must get
# the libraries, and none of the editor's install rules, packaging or tests.
set -euo pipefail
cd "$(dirname "$0")/.."
host=$(mktemp -d)
trap 'rm -rf "$host"' EXIT
cat >"$host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(host LANGUAGES CXX)
add_subdirectory("$(pwd)" morvella)
if(NOT TARGET morvella_core OR NOT TARGET morvella_ui)
  message(FATAL_ERROR "the editor's libraries are missing")
endif()
CMAKE
cmake -S "$host" -B "$host/build" -G Ninja >"$host/configure.log" 2>&1 || {
  cat "$host/configure.log" >&2
  exit 1
}
fail() {
  echo "guest build: $*" >&2
  exit 1
}
[[ ! -e "$host/build/CPackConfig.cmake" ]] || fail "the host got the editor's CPackConfig.cmake"
! grep -q "file(INSTALL" "$host/build/morvella/cmake_install.cmake" || fail "the host installs the editor's files"
[[ ! -e "$host/build/morvella/tests" ]] || fail "the host builds the editor's tests"
echo "Guest build: the libraries and nothing of the editor's packaging."
