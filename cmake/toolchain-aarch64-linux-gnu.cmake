# 64-bit Arm Linux, cross-compiled with Debian's g++-aarch64-linux-gnu.
#
# Libraries come from the cross toolchain's root (libc, libstdc++) and from Debian's arm64
# multiarch packages (libpng, libjpeg, zlib, GoogleTest in /usr/lib/aarch64-linux-gnu),
# which the compiler's own search paths find.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_OBJDUMP aarch64-linux-gnu-objdump CACHE FILEPATH "objdump for the Arm libraries")

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Tests and tools run under qemu's user-mode emulation when it is there. -L alone makes the
# cross loader find the multiarch libc in /lib/aarch64-linux-gnu first, a different build
# that hangs every program starting a thread; the library path keeps it on the cross one.
# Cached, so that scripts can run the build's programs the same way (.ci/kernel-paths.sh).
find_program(NLMEANS_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(NLMEANS_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${NLMEANS_QEMU_AARCH64};-L;/usr/aarch64-linux-gnu;-E;LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib"
      CACHE STRING "Runs the Arm programs of this build")
endif()
