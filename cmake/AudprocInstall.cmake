# Install rules and package files of the library: the shared library with its
# SONAME, the public header and the helper header, the license, a CMake
# package exporting audproc::audproc and a pkg-config file audproc.pc.  Both
# package files are relocatable, so `cmake --install build --prefix DIR` gives
# a usable tree anywhere.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Inside this build the library goes by its exported name too, so the
# examples link audproc::audproc whether they are built here or against an
# installed copy.
add_library(audproc::audproc ALIAS audproc)

install(TARGETS audproc EXPORT audprocTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The public header and, beside it, the header-only helpers of a host
# (audproc_util.h), which both package files reach through the same include
# directory.
install(FILES ${PROJECT_SOURCE_DIR}/include/audproc.h ${PROJECT_SOURCE_DIR}/include/audproc_util.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(AUDPROC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/audproc)
install(EXPORT audprocTargets NAMESPACE audproc:: DESTINATION ${AUDPROC_CMAKE_DIR} FILE audprocTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/audprocConfig.cmake.in
  ${PROJECT_BINARY_DIR}/audprocConfig.cmake INSTALL_DESTINATION ${AUDPROC_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/audprocConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/audprocConfig.cmake ${PROJECT_BINARY_DIR}/audprocConfigVersion.cmake
  DESTINATION ${AUDPROC_CMAKE_DIR})

# pkg-config finds the prefix from where the .pc file lies.
file(RELATIVE_PATH AUDPROC_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/audproc.pc.in ${PROJECT_BINARY_DIR}/audproc.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/audproc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
