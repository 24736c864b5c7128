# The export and import tables of audproc.dll, read from the built file with
# objdump -p: it exports exactly the eleven entry points under their plain
# names (no leading underscore, no @n), and imports from system DLLs only.
#
# Included by tests/CMakeLists.txt to register the check; run by CTest as a
# script (cmake -P) to perform it.
set(AUDPROC_EXPECTED_EXPORTS
  AudMixClose AudMixGetStatus AudMixGetVersion AudMixOpen AudMixProcess
  AudProcClose AudProcGetStatus AudProcGetVersion AudProcOpen AudProcSetParams AudProcess)
# DLLs that every Windows installation has.
set(AUDPROC_SYSTEM_DLLS kernel32.dll msvcrt.dll ntdll.dll advapi32.dll user32.dll ucrtbase.dll)

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
else()
  if(NOT WIN32)
    return()
  endif()
  if(NOT CMAKE_OBJDUMP)
    find_program(CMAKE_OBJDUMP NAMES ${CMAKE_C_COMPILER_TARGET}-objdump objdump REQUIRED)
  endif()
  add_test(NAME windows_exports
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=$<TARGET_FILE:audproc>
            -DPOINTER_BYTES=${CMAKE_SIZEOF_VOID_P} -P ${CMAKE_CURRENT_LIST_FILE})
  return()
endif()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${rc})")
endif()
string(REPLACE "\n" ";" lines "${dump}")

set(format "")
set(exports "")
set(imports "")
set(in_names OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "file format ([^ \t]+)")
    set(format ${CMAKE_MATCH_1})
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names ON)
  elseif(in_names AND line MATCHES "^\t\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(in_names)
    set(in_names OFF)
  endif()
  if(line MATCHES "^\tDLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(problems "")
if(POINTER_BYTES EQUAL 4 AND NOT format STREQUAL "pei-i386")
  string(APPEND problems "file format is '${format}', not pei-i386 (PE32, i386)\n")
endif()
list(SORT exports)
set(expected ${AUDPROC_EXPECTED_EXPORTS})
list(SORT expected)
if(NOT exports STREQUAL expected)
  string(APPEND problems "exports are [${exports}],\n  expected exactly [${expected}]\n")
endif()
if(NOT imports)
  string(APPEND problems "no import table found\n")
endif()
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST AUDPROC_SYSTEM_DLLS AND NOT lower MATCHES "^api-ms-win-")
    string(APPEND problems "imports from ${dll}, which is not a system DLL\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${DLL}:\n${problems}")
endif()
message(STATUS "${DLL}: ${format}, exports [${exports}], imports [${imports}]")
