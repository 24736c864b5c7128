# Installs the library into a temporary prefix and builds two consumers of it
# there, the processor example through find_package(audproc) and the mixer
# example through pkg-config, and runs both.  Host builds without sanitizers
# only: a consumer of an instrumented library would need the sanitizer
# runtime, and an i386 or cross consumer a toolchain of its own.
if(AUDPROC_M32 OR CMAKE_CROSSCOMPILING OR AUDPROC_SANITIZE)
  return()
endif()
find_program(AUDPROC_PKG_CONFIG NAMES pkg-config)
if(NOT AUDPROC_PKG_CONFIG)
  message(STATUS "pkg-config not found: install test not registered")
  return()
endif()
add_test(NAME install_and_consume
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_and_consume
    -DC_COMPILER=${CMAKE_C_COMPILER}
    -DGENERATOR=${CMAKE_GENERATOR}
    -DPKG_CONFIG=${AUDPROC_PKG_CONFIG}
    -DVERSION=${PROJECT_VERSION}
    -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/cli/install_consume.cmake)
set_tests_properties(install_and_consume PROPERTIES TIMEOUT 300)
