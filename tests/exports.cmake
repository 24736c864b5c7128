# The shared library exports the eleven functions of the public header and
# nothing else.  Included by tests/CMakeLists.txt (ELF targets only); the same
# file, run with cmake -P, performs the check.
set(AUDPROC_EXPORTED_NAMES
  AudProcOpen AudProcSetParams AudProcess AudProcGetStatus AudProcGetVersion AudProcClose
  AudMixOpen AudMixProcess AudMixGetStatus AudMixGetVersion AudMixClose)

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(found)
  set(unexpected)
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"; the name may carry a version (@...).
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^@ ]+)")
      set(name ${CMAKE_MATCH_1})
      list(FIND AUDPROC_EXPORTED_NAMES ${name} index)
      if(index EQUAL -1)
        list(APPEND unexpected ${name})
      else()
        list(APPEND found ${name})
      endif()
    endif()
  endforeach()
  set(missing ${AUDPROC_EXPORTED_NAMES})
  if(found)
    list(REMOVE_ITEM missing ${found})
  endif()
  if(unexpected OR missing)
    message(FATAL_ERROR "exports of ${LIBRARY}: unexpected [${unexpected}] missing [${missing}]")
  endif()
  message(STATUS "exports of ${LIBRARY}: the eleven functions, nothing else")
  return()
endif()

if(NOT WIN32 AND NOT APPLE AND CMAKE_NM)
  add_test(NAME exports
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:audproc> -P ${CMAKE_CURRENT_LIST_FILE})
endif()
