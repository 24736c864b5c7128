# Installs into a temporary prefix and checks what a user of the tree gets:
# the library and its package files, two consumers (CMake package, pkg-config,
# and the README's own pkg-config line), and where it is built the command
# line, which must run from the prefix and find the installed recordings.
# Run by the test install_and_consume (tests/install.cmake):
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=...
#         -DGENERATOR=... -DPKG_CONFIG=... -DVERSION=... -DLIBDIR=... -P install_consume.cmake
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What the tree holds: the library behind its SONAME link, the header, both package files.
string(REPLACE "." ";" parts ${VERSION})
list(GET parts 0 major)
foreach(f include/audproc.h ${LIBDIR}/libaudproc.so ${LIBDIR}/libaudproc.so.${major} ${LIBDIR}/libaudproc.so.${VERSION}
          ${LIBDIR}/cmake/audproc/audprocConfig.cmake ${LIBDIR}/cmake/audproc/audprocConfigVersion.cmake
          ${LIBDIR}/cmake/audproc/audprocTargets.cmake ${LIBDIR}/pkgconfig/audproc.pc)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(READ_SYMLINK ${prefix}/${LIBDIR}/libaudproc.so link)
if(NOT link STREQUAL "libaudproc.so.${major}")
  message(FATAL_ERROR "${LIBDIR}/libaudproc.so points to ${link}, not to the SONAME libaudproc.so.${major}")
endif()
file(STRINGS ${prefix}/${LIBDIR}/libaudproc.so.${VERSION} soname REGEX "^libaudproc\\.so\\.${major}$")
if(NOT soname)
  message(FATAL_ERROR "libaudproc.so.${VERSION} does not carry the SONAME libaudproc.so.${major}")
endif()

# Consumer 1: CMake package.
run("configure the find_package consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/processor -B ${WORK_DIR}/cmake
    -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run("build the find_package consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run("run the find_package consumer" ${WORK_DIR}/cmake/example_processor)
if(NOT run_output MATCHES "AudProcess Version: audio\\.audproc_v201\\.004")
  message(FATAL_ERROR "unexpected output of the find_package consumer:\n${run_output}")
endif()

# Consumer 2: pkg-config, the compiler called by hand.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config --modversion" ${PKG_CONFIG} --modversion audproc)
string(STRIP "${run_output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config reports version ${pc_version}, the build is ${VERSION}")
endif()
run("pkg-config --cflags --libs" ${PKG_CONFIG} --cflags --libs audproc)
separate_arguments(flags UNIX_COMMAND "${run_output}")
run("compile the pkg-config consumer" ${C_COMPILER} ${SOURCE_DIR}/examples/mixer/main.c ${flags} -o ${WORK_DIR}/example_mixer)
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
run("run the pkg-config consumer" ${WORK_DIR}/example_mixer)
unset(ENV{LD_LIBRARY_PATH})

# The README's own pkg-config line, the prefix put in: it builds the
# processor example, which needs the maths library too.
file(STRINGS ${SOURCE_DIR}/README.md readme_line REGEX "^    cc host\\.c \\$\\(PKG_CONFIG_PATH=")
list(LENGTH readme_line count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "README.md: ${count} pkg-config lines, expected one")
endif()
string(STRIP "${readme_line}" readme_line)
string(REGEX REPLACE "^cc host\\.c " "" readme_line "${readme_line}")
string(REPLACE "/opt/audproc" "${prefix}" readme_line "${readme_line}")
execute_process(COMMAND sh -c "${C_COMPILER} ${SOURCE_DIR}/examples/processor/main.c -o ${WORK_DIR}/example_processor ${readme_line}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the README's pkg-config line does not build examples/processor/main.c:\n${readme_line}\n${err}")
endif()
run("run the processor example built by the README's line" env -u LD_LIBRARY_PATH ${WORK_DIR}/example_processor)

# The command line, where it is built: the installed copy runs from its
# prefix (no LD_LIBRARY_PATH), its demo finds the installed recordings from
# any directory, and its man page is there.
if(EXISTS ${BUILD_DIR}/tools/audproc/audproc)
  foreach(f bin/audproc share/man/man1/audproc.1 share/audproc/alice-16000hz-mono.wav share/audproc/dave-48000hz-stereo.flac)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  run("the installed audproc version" env -u LD_LIBRARY_PATH -u AUDPROC_DATA ${prefix}/bin/audproc version)
  if(NOT run_output MATCHES "AudProcess Version: audio\\.audproc_v201\\.004")
    message(FATAL_ERROR "unexpected output of the installed audproc version:\n${run_output}")
  endif()
  file(MAKE_DIRECTORY ${WORK_DIR}/elsewhere)
  execute_process(COMMAND env -u LD_LIBRARY_PATH -u AUDPROC_DATA ${prefix}/bin/audproc demo out
    WORKING_DIRECTORY ${WORK_DIR}/elsewhere RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "recordings in ${prefix}/bin/\\.\\./share/audproc" OR NOT EXISTS ${WORK_DIR}/elsewhere/out/minus-alice.wav)
    message(FATAL_ERROR "the installed demo did not run on the installed recordings (${rc}):\n${out}\n${err}")
  endif()
endif()
message(STATUS "installed into ${prefix}; the consumers built and ran")
