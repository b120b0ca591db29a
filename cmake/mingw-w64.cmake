# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread and std::mutex need). Used both to build the cross Qt (scripts/windows-qt.sh) and
# the editor against it (scripts/windows.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVELLA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVELLA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVELLA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVELLA_MINGW_TRIPLE}-windres)

# Headers and libraries come from the Windows side only; programs (moc, rcc, uic) run on the
# build machine. Packages: the cross Qt comes first through CMAKE_PREFIX_PATH, and its host
# tools are found under QT_HOST_PATH, so both sides must stay searchable.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVELLA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
