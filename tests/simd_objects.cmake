# The instruction sets of the library's objects, read back from their
# disassembly: only files ending in _sse2 may use SSE registers on i386, only
# files ending in _avx2 may use AVX (ymm registers or VEX-encoded
# instructions) anywhere, and those stay below AVX-512.  The one exception is
# the CPU guard's own test instructions, each of which the probe runs under
# the guard.  Included by tests/CMakeLists.txt; the same file, run with
# cmake -P, performs the check.
set(AUDPROC_GUARD_TEST_INSTRUCTIONS
  "xorps %xmm0,%xmm0" "xorpd %xmm0,%xmm0" "vpxor %ymm0,%ymm0,%ymm0" "vpxord %zmm0,%zmm0,%zmm0" "vzeroupper")

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" objects "${OBJECTS}")
  set(checked 0)
  set(sse2_with_xmm 0)
  set(failures "")
  foreach(object IN LISTS objects)
    get_filename_component(name "${object}" NAME)
    execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${object}"
      OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT listing MATCHES "file format")
      message(FATAL_ERROR "${OBJDUMP} could not read ${object}: ${errors}")
    endif()
    if(listing MATCHES "\n[ ]*[0-9a-f]+:\t[a-z]")
      math(EXPR checked "${checked} + 1") # objects with code (tables have none)
    endif()
    # Instruction lines are "<address>:\t<mnemonic> <operands>".
    string(REGEX MATCHALL "\t[^\t\n]*%[xyz]mm[0-9]+[^\n]*" vector_lines "${listing}")
    string(REGEX MATCHALL "\t(v[a-z0-9]+|[^\t\n]*%[yz]mm[0-9]+)[^\n]*" avx_lines "${listing}")
    string(REGEX MATCHALL "\t[^\t\n]*%(zmm[0-9]+|k[0-7])[^\n]*" avx512_lines "${listing}")
    set(allowed "")
    if(name MATCHES "^cpu_guard_")
      set(allowed ${AUDPROC_GUARD_TEST_INSTRUCTIONS})
    endif()
    if(name MATCHES "_avx2\\.cpp\\.")
      set(rules avx512)
    elseif(name MATCHES "_sse2\\.cpp\\.")
      set(rules avx)
      if(vector_lines)
        set(sse2_with_xmm 1)
      endif()
    elseif(I386)
      set(rules vector avx)
    else()
      set(rules avx)
    endif()
    foreach(rule IN LISTS rules)
      foreach(line IN LISTS ${rule}_lines)
        string(REGEX REPLACE "^\t" "" line "${line}")
        string(REGEX REPLACE "[ ]+" " " line "${line}")
        string(STRIP "${line}" line)
        if(line MATCHES "^(verr|verw) ")
          continue() # legacy segment checks, not vector instructions
        endif()
        list(FIND allowed "${line}" index)
        if(index EQUAL -1)
          string(APPEND failures "\n  ${name} (${rule}): ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(checked LESS 5)
    message(FATAL_ERROR "only ${checked} objects with code among [${OBJECTS}]")
  endif()
  if(I386 AND NOT sse2_with_xmm)
    message(FATAL_ERROR "no _sse2 object uses an SSE register: the check would see nothing")
  endif()
  if(failures)
    message(FATAL_ERROR "instructions above the object's instruction set:${failures}")
  endif()
  message(STATUS "${checked} objects: generic${I386_TEXT} and SSE2 code free of AVX")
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
      -DI386=${AUDPROC_SIMD_I386} "-DI386_TEXT=$<$<BOOL:${AUDPROC_SIMD_I386}>: free of SSE,>"
      -P ${CMAKE_CURRENT_LIST_FILE})
endif()
