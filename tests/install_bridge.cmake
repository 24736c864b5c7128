# The conference-bridge and the recorder examples built against an installed
# copy, the way a host's own project builds: install into a temporary prefix,
# configure each example on its own with find_package(audproc), build it and
# run it (the recorder includes the installed helper header).  The Windows
# build does the same with the toolchain file, which confines the package
# search to the MinGW root, so the package is named by -Daudproc_DIR; the
# installed DLL is copied beside each program, as a host ships it, and the
# programs run under Wine.
# Included by tests/CMakeLists.txt; the same file, run with cmake -P, does it.
# Host builds without sanitizers, and the Windows build, only.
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
  if(TOOLCHAIN)
    set(find -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -Daudproc_DIR=${prefix}/lib/cmake/audproc)
    set(exe .exe)
    set(launcher ${WINE})
  else()
    set(find -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
    set(exe "")
    set(launcher "")
  endif()
  # example, its arguments, what its output must say
  foreach(spec IN ITEMS "bridge;8;every participant hears every other one and not themself"
                        "recorder;recorder.wav;every talk spurt was recorded")
    list(GET spec 0 name)
    list(GET spec 1 args)
    list(GET spec 2 expected)
    run("configure the ${name}" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/${name} -B ${WORK_DIR}/${name}
        -G ${GENERATOR} ${find} -DCMAKE_BUILD_TYPE=Release)
    run("build the ${name}" ${CMAKE_COMMAND} --build ${WORK_DIR}/${name})
    if(TOOLCHAIN)
      file(COPY ${prefix}/bin/audproc.dll DESTINATION ${WORK_DIR}/${name})
    endif()
    execute_process(COMMAND ${launcher} ${WORK_DIR}/${name}/example_${name}${exe} ${args}
      WORKING_DIRECTORY ${WORK_DIR}/${name} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}")
      message(FATAL_ERROR "the installed ${name} failed (${rc}):\n${out}\n${err}")
    endif()
    message(STATUS "${out}")
  endforeach()
  return()
endif()

if(AUDPROC_M32 OR AUDPROC_SANITIZE)
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  if(NOT WIN32 OR NOT AUDPROC_WINE)
    return()
  endif()
  get_filename_component(toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  set(windows -DTOOLCHAIN=${toolchain} -DWINE=${AUDPROC_WINE})
endif()
add_test(NAME install_and_build_bridge
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_and_build_bridge
    -DC_COMPILER=${CMAKE_C_COMPILER}
    -DGENERATOR=${CMAKE_GENERATOR}
    ${windows}
    -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(install_and_build_bridge PROPERTIES TIMEOUT 300)
