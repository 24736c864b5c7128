# The conference-bridge and the recorder examples built against an installed
# copy, the way a host's own project builds: install into a temporary prefix,
# configure each example on its own with find_package(audproc), build it and
# run it (the recorder includes the installed helper header).
# Included by tests/CMakeLists.txt; the same file, run with cmake -P, does it.
# Host builds without sanitizers only, as for install_and_consume.
if(CMAKE_SCRIPT_MODE_FILE)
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
  run("configure the bridge" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/bridge -B ${WORK_DIR}/build
      -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
  run("build the bridge" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
  run("run the bridge" ${WORK_DIR}/build/example_bridge 8)
  if(NOT run_output MATCHES "every participant hears every other one and not themself")
    message(FATAL_ERROR "unexpected output of the installed bridge:\n${run_output}")
  endif()
  message(STATUS "${run_output}")
  run("configure the recorder" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/recorder -B ${WORK_DIR}/recorder
      -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
  run("build the recorder" ${CMAKE_COMMAND} --build ${WORK_DIR}/recorder)
  run("run the recorder" ${WORK_DIR}/recorder/example_recorder ${WORK_DIR}/recorder/recorder.wav)
  if(NOT run_output MATCHES "every talk spurt was recorded")
    message(FATAL_ERROR "unexpected output of the installed recorder:\n${run_output}")
  endif()
  return()
endif()

if(AUDPROC_M32 OR CMAKE_CROSSCOMPILING OR AUDPROC_SANITIZE)
  return()
endif()
add_test(NAME install_and_build_bridge
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_and_build_bridge
    -DC_COMPILER=${CMAKE_C_COMPILER}
    -DGENERATOR=${CMAKE_GENERATOR}
    -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(install_and_build_bridge PROPERTIES TIMEOUT 300)
