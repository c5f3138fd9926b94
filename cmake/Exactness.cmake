# Floating-point flags that every output byte depends on.
#
# -ffp-contract=off: a fused multiply-add rounds once where the filter's a * b + c rounds
# twice, so letting the compiler contract would change weighted sums and with them output
# bytes. GCC contracts by default when the target has FMA (-march=native, AVX2 paths).
#
# 32-bit x86: x87 arithmetic keeps 80-bit intermediates and double-rounds; SSE2 gives the
# same IEEE binary64 results as every 64-bit build.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffp-contract=off)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "86")
      add_compile_options(-msse2 -mfpmath=sse)
    endif()
  endif()
endif()
