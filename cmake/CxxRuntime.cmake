# NLMEANS_CXX_RUNTIME: the libraries the C++ compiler links by itself and the C compiler does
# not (libstdc++ and libm with GCC). A program linked by the C compiler, as a C-only project's
# is, needs them named to use the static image library; its link interface and the
# pkg-config file's Libs.private name them.
set(NLMEANS_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM NLMEANS_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(REMOVE_DUPLICATES NLMEANS_CXX_RUNTIME)
