# The committed generated sources of the converter (source/x86/resample_coefs.cpp,
# resample_coefs.h and resample_rates.h) are exactly what
# tools/gen_resample_coefs writes.  Included by tests/CMakeLists.txt (when the
# tools are built for the host); the same file, run with cmake -P, performs
# the check.
if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE_RECURSE "${OUT}")
  file(MAKE_DIRECTORY "${OUT}")
  execute_process(COMMAND "${GENERATOR}" "${OUT}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${GENERATOR} failed (${rc})")
  endif()
  foreach(name IN ITEMS resample_coefs.cpp resample_coefs.h resample_rates.h)
    file(READ "${OUT}/${name}" generated)
    file(READ "${COMMITTED}/${name}" committed)
    if(NOT generated STREQUAL committed)
      message(FATAL_ERROR "${COMMITTED}/${name} differs from what ${GENERATOR} writes; regenerate it:\n"
                          "  ${GENERATOR} ${COMMITTED}")
    endif()
  endforeach()
  return()
endif()

if(AUDPROC_BUILD_TOOLS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME resample_coefs_generated
    COMMAND ${CMAKE_COMMAND} -DGENERATOR=$<TARGET_FILE:gen_resample_coefs>
            -DCOMMITTED=${PROJECT_SOURCE_DIR}/source/x86 -DOUT=${CMAKE_CURRENT_BINARY_DIR}/resample_coefs_generated
            -P ${CMAKE_CURRENT_LIST_FILE})
endif()
