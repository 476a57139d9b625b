# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler, POSIX
# threads flavour (package g++-mingw-w64-x86-64-posix). Programs are linked
# statically, so that they need no DLL beyond Windows' own, and run under
# Wine's loader (packages wine, wine64). Wine runs a dynamically linked
# program that misses a DLL without a word, and CTest then waits on pipes
# that Wine's background services hold open: start `wineserver -p` and
# `wineboot -i` (output to /dev/null) before CTest (see .ci/cross).
#
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian puts the 64-bit loader beside Wine's other programs, not on the PATH.
# Without Wine the programs build all the same, but nothing here runs them.
find_program(D88UNPACK_WINE64 wine64 PATHS /usr/lib/wine)
if(D88UNPACK_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${D88UNPACK_WINE64})
endif()
