# A machine without GoogleTest and Google Benchmark: a plain configure must
# say that the tests and the benchmarks are off and still build the library
# and the examples.  Both packages are hidden from a nested configure of this
# tree.  Included by tests/CMakeLists.txt; the same file, run with cmake -P,
# performs the check.  Host builds without sanitizers only.
if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE_RECURSE ${WORK_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
                          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
                          -DAUDPROC_BUILD_TOOLS=OFF
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure without GoogleTest and Google Benchmark failed (${rc}):\n${out}\n${err}")
  endif()
  foreach(said "tests off: GoogleTest not found" "benchmarks off: Google Benchmark not found")
    string(FIND "${out}" "${said}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the configure did not say \"${said}\":\n${out}")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --parallel 4
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "build without GoogleTest and Google Benchmark failed (${rc}):\n${out}\n${err}")
  endif()
  foreach(f ${WORK_DIR}/libaudproc.so ${WORK_DIR}/examples/bridge/example_bridge)
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "not built without GoogleTest and Google Benchmark: ${f}")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${WORK_DIR})
  return()
endif()

if(AUDPROC_M32 OR CMAKE_CROSSCOMPILING OR AUDPROC_SANITIZE OR WIN32)
  return()
endif()
add_test(NAME configure_without_test_deps
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/configure_without_test_deps
    -DC_COMPILER=${CMAKE_C_COMPILER}
    -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DGENERATOR=${CMAKE_GENERATOR}
    -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(configure_without_test_deps PROPERTIES TIMEOUT 300)
