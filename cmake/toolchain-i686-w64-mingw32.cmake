# 32-bit Windows (the DLL most hosts load), cross-compiled with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(NLMEANS_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
