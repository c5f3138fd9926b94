# The plain filters alone (no GoogleTest), for the tests and the fuzzers alike: a reference
# added here reaches both.
if(NOT TARGET nlmeans_reference_filters)
  set(dir ${CMAKE_CURRENT_LIST_DIR})
  add_library(nlmeans_reference_filters STATIC ${dir}/reference_nlmeans.cpp
              ${dir}/reference_nlmeans16.cpp ${dir}/reference_noise_estimate.cpp
              ${dir}/reference_luma_chroma.cpp ${dir}/reference_temporal.cpp)
  target_include_directories(nlmeans_reference_filters PUBLIC ${dir})
  # nlmeans_internal for the shared exponential and BandJob.
  target_link_libraries(nlmeans_reference_filters PUBLIC nlmeans_internal)
endif()
