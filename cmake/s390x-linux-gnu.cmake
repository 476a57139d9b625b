# Cross build for 64-bit big-endian IBM Z (s390x) with Debian's cross
# compiler (crossbuild-essential-s390x). Programs run under qemu-user (package
# qemu-user), which finds the target's C and C++ libraries under
# /usr/s390x-linux-gnu; CTest and the tests that start a program go through
# CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
# Tools from the build machine, libraries and headers for the target only
# (and packages from the target's prefix or from CMAKE_PREFIX_PATH).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests start programs with execve, which wants the emulator's full path.
find_program(D88UNPACK_QEMU_S390X qemu-s390x REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${D88UNPACK_QEMU_S390X} -L /usr/s390x-linux-gnu)
