# cmake --install: both libraries (with SONAME and version), both headers, the command and
# its man page, a CMake package (find_package(nlmeans): nlmeans::nlmeans, nlmeans::image,
# nlmeans::image_static) and pkg-config files, in the GNUInstallDirs layout.
include(CMakePackageConfigHelpers)

set_target_properties(nlmeans_image PROPERTIES EXPORT_NAME image)
set_target_properties(nlmeans_image_static PROPERTIES EXPORT_NAME image_static)
install(TARGETS nlmeans nlmeans_image nlmeans_image_static
        EXPORT nlmeansTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/nlmeans.h include/nlmeans_image.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET nlmeans_cli)
  install(TARGETS nlmeans_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES cli/nlmeans.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(nlmeans_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/nlmeans)
install(EXPORT nlmeansTargets NAMESPACE nlmeans:: DESTINATION ${nlmeans_cmake_dir})
configure_package_config_file(cmake/nlmeansConfig.cmake.in
  ${PROJECT_BINARY_DIR}/nlmeansConfig.cmake INSTALL_DESTINATION ${nlmeans_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nlmeansConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nlmeansConfig.cmake ${PROJECT_BINARY_DIR}/nlmeansConfigVersion.cmake
        DESTINATION ${nlmeans_cmake_dir})

# The .pc files locate the prefix from their own folder, so the tree can be installed or
# moved anywhere.
file(RELATIVE_PATH NLMEANS_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" NLMEANS_PC_TO_PREFIX "${NLMEANS_PC_TO_PREFIX}")
# Libs.private: what a static link (pkg-config --static) needs besides the library itself.
list(TRANSFORM NLMEANS_CXX_RUNTIME PREPEND "-l" OUTPUT_VARIABLE nlmeans_runtime_flags)
list(JOIN nlmeans_runtime_flags " " NLMEANS_PC_LIBS_PRIVATE)
string(APPEND NLMEANS_PC_LIBS_PRIVATE " -pthread")
string(STRIP "${NLMEANS_PC_LIBS_PRIVATE}" NLMEANS_PC_LIBS_PRIVATE)
foreach(pc nlmeans nlmeans-image)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
