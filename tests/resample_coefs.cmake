# The committed converter tables are exactly what tools/gen_resample_coefs
# prints.  Included by tests/CMakeLists.txt (when the tools are built for the
# host); the same file, run with cmake -P, performs the check.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${GENERATOR}" OUTPUT_VARIABLE generated RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${GENERATOR} failed (${rc})")
  endif()
  file(READ "${COMMITTED}" committed)
  if(NOT generated STREQUAL committed)
    message(FATAL_ERROR "${COMMITTED} differs from what ${GENERATOR} prints; regenerate it")
  endif()
  return()
endif()

if(AUDPROC_BUILD_TOOLS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME resample_coefs_generated
    COMMAND ${CMAKE_COMMAND} -DGENERATOR=$<TARGET_FILE:gen_resample_coefs>
            -DCOMMITTED=${PROJECT_SOURCE_DIR}/source/x86/resample_coefs.cpp
            -P ${CMAKE_CURRENT_LIST_FILE})
endif()
