# Shared part of the mingw-w64 cross toolchains; include after setting NLMEANS_MINGW_TRIPLE.
#
# The -posix compilers: GCC 12's win32 thread model has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${NLMEANS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NLMEANS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NLMEANS_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${NLMEANS_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump for the DLL tables")

# Test programs carry their own runtime, so Wine needs no mingw DLLs on its path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_FIND_ROOT_PATH /usr/${NLMEANS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and tools run through Wine when Wine is there.
find_program(NLMEANS_WINE NAMES wine)
if(NLMEANS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NLMEANS_WINE})
endif()
