# The instruction sets of the library's objects, read back from their
# disassembly.  Each object belongs to the tier its file's suffix names
# (cmake/AudprocTiers.cmake; no suffix: generic) and may hold, beyond the
# target's baseline (x86-64: SSE2; i386: nothing), only the instruction
# classes of its tier: sse (xmm registers), avx (VEX-encoded instructions or
# ymm registers), avx512 (zmm or mask registers).  The one exception is the
# CPU guard's object, which holds the probe's test instructions (each run
# under the guard).  Every tier above generic must show an instruction of its
# own class somewhere, or the check would see nothing.  Included by
# tests/CMakeLists.txt; the same file, run with cmake -P, performs the check.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/AudprocTiers.cmake)

if(CMAKE_SCRIPT_MODE_FILE)
  set(guard_instructions "xorps %xmm0,%xmm0")
  foreach(tier IN LISTS AUDPROC_TIERS)
    list(APPEND guard_instructions ${AUDPROC_TIER_${tier}_TEST})
  endforeach()
  if(I386)
    set(baseline "")
  else()
    set(baseline sse)
  endif()
  string(REPLACE "|" ";" objects "${OBJECTS}")
  set(checked 0)
  set(failures "")
  set(seen_own "")
  foreach(object IN LISTS objects)
    get_filename_component(name "${object}" NAME)
    audproc_tier_of("${name}" tier)
    execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${object}"
      OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT listing MATCHES "file format")
      message(FATAL_ERROR "${OBJDUMP} could not read ${object}: ${errors}")
    endif()
    if(listing MATCHES "\n[ ]*[0-9a-f]+:\t[a-z]")
      math(EXPR checked "${checked} + 1") # objects with code (tables have none)
    endif()
    # Instruction lines are "<address>:\t<mnemonic> <operands>".
    string(REGEX MATCHALL "\t[^\t\n]*%xmm[0-9]+[^\n]*" sse_lines "${listing}")
    string(REGEX MATCHALL "\t(v[a-z0-9]+|[^\t\n]*%ymm[0-9]+)[^\n]*" avx_lines "${listing}")
    string(REGEX MATCHALL "\t[^\t\n]*%(zmm[0-9]+|k[0-7])[^\n]*" avx512_lines "${listing}")
    set(allowed_lines "")
    if(name MATCHES "^cpu_guard_")
      set(allowed_lines ${guard_instructions})
    endif()
    set(allowed ${baseline} ${AUDPROC_TIER_${tier}_ISA})
    set(own "") # the tier's own class: the last of its list
    if(AUDPROC_TIER_${tier}_ISA)
      list(GET AUDPROC_TIER_${tier}_ISA -1 own)
    endif()
    foreach(class IN ITEMS sse avx avx512)
      foreach(line IN LISTS ${class}_lines)
        string(REGEX REPLACE "^\t" "" line "${line}")
        string(REGEX REPLACE "[ ]+" " " line "${line}")
        string(STRIP "${line}" line)
        if(line MATCHES "^(verr|verw) ")
          continue() # legacy segment checks, not vector instructions
        endif()
        # A zmm or mask register is also a VEX-looking mnemonic: the avx512
        # class decides such a line, the avx class the others.
        if(class STREQUAL "avx" AND line MATCHES "%(zmm[0-9]+|k[0-7])")
          continue()
        endif()
        if(class STREQUAL own)
          list(APPEND seen_own ${tier})
        endif()
        list(FIND allowed ${class} class_allowed)
        list(FIND allowed_lines "${line}" line_allowed)
        if(class_allowed EQUAL -1 AND line_allowed EQUAL -1)
          string(APPEND failures "\n  ${name} (${tier}, ${class}): ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(checked LESS 5)
    message(FATAL_ERROR "only ${checked} objects with code among [${OBJECTS}]")
  endif()
  foreach(tier IN LISTS AUDPROC_TIERS)
    list(FIND seen_own ${tier} seen)
    if(NOT tier STREQUAL "generic" AND seen EQUAL -1)
      message(FATAL_ERROR "no ${tier} object holds an instruction of its class: the check would see nothing")
    endif()
  endforeach()
  if(failures)
    message(FATAL_ERROR "instructions above the object's tier:${failures}")
  endif()
  message(STATUS "${checked} objects: each within its tier (${AUDPROC_TIERS})${I386_TEXT}")
  return()
endif()

if(CMAKE_OBJDUMP AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$")
  if(AUDPROC_I386)
    set(AUDPROC_SIMD_I386 ON)
  else()
    set(AUDPROC_SIMD_I386 OFF)
  endif()
  add_test(NAME simd_objects
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:audproc_obj>,|>"
      -DI386=${AUDPROC_SIMD_I386} "-DI386_TEXT=$<$<BOOL:${AUDPROC_SIMD_I386}>:, generic free of SSE>"
      -P ${CMAKE_CURRENT_LIST_FILE})
endif()
