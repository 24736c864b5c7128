# The kernel tiers, lowest first: one audproc_tier() call per tier, read by
# the build (CMakeLists.txt: the flags of every <topic>_<tier>.cpp), by the
# object check (tests/simd_objects.cmake: what each object may contain) and
# by the tests (the tiers' names and what a processor needs to run them).
# The rows of the dispatch (source/x86/dispatch.cpp) follow this order.
#
#   audproc_tier(NAME FLAGS <compiler flags> ISA <instruction classes> TEST <instructions>)
#
# NAME is the file suffix and the row's name.  FLAGS are given to the tier's
# files only; each -m<feature> flag is also a feature the processor must
# have to run the tier's code (the tests ask the compiler's own CPU check for
# each).  ISA names the classes of instructions the tier's objects may hold
# beyond the target's baseline: sse (xmm registers, legacy encoding), avx
# (VEX encoding, ymm registers), avx512 (zmm or mask registers).  TEST is the
# disassembly of the probe's test instruction for the tier's feature bit, the
# only instructions of the tier the CPU guard's object may hold.
#
# Include it from a project or from a cmake -P script.
include_guard(GLOBAL)

set(AUDPROC_TIERS "")
macro(audproc_tier name)
  cmake_parse_arguments(_audproc_tier "" "" "FLAGS;ISA;TEST" ${ARGN})
  list(APPEND AUDPROC_TIERS ${name})
  set(AUDPROC_TIER_${name}_FLAGS ${_audproc_tier_FLAGS})
  set(AUDPROC_TIER_${name}_ISA ${_audproc_tier_ISA})
  set(AUDPROC_TIER_${name}_TEST ${_audproc_tier_TEST})
endmacro()

audproc_tier(generic)
audproc_tier(sse2 FLAGS -msse2 ISA sse TEST "xorpd %xmm0,%xmm0")
audproc_tier(avx2 FLAGS -msse2 -mavx2 ISA sse avx TEST "vpxor %ymm0,%ymm0,%ymm0" "vzeroupper")
# AVX-512 F, BW (16-bit lanes), VL (the same encodings on xmm and ymm) and
# VNNI (vpdpwssd); not DQ, which the kernels do without.
audproc_tier(avx512 FLAGS -msse2 -mavx2 -mavx512f -mavx512bw -mavx512vl -mavx512vnni ISA sse avx avx512
  TEST "vpxord %zmm0,%zmm0,%zmm0" "vzeroupper")

# A file suffix that names an x86 instruction set: a file ending in one must
# belong to a tier of the list.
set(AUDPROC_ISA_SUFFIX_REGEX "_(mmx|sse|ssse|avx|fma|amx|bmi|f16c|aes|gfni|vaes|vpclmul)[0-9a-z]*$")

# The tier of a source or object file (source/x86/gain_level_avx2.cpp,
# gain_level_avx2.cpp.o): the tier whose name ends its stem, else generic.  A
# stem ending in an instruction set that is no tier of the list is an error,
# so that such a file is neither built nor checked as generic code.
function(audproc_tier_of file out)
  get_filename_component(name "${file}" NAME)
  string(REGEX REPLACE "\\..*$" "" stem "${name}")
  foreach(tier IN LISTS AUDPROC_TIERS)
    if(NOT tier STREQUAL "generic" AND stem MATCHES "_${tier}$")
      set(${out} ${tier} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(stem MATCHES "${AUDPROC_ISA_SUFFIX_REGEX}")
    message(FATAL_ERROR "${file}: its suffix names an instruction set that is no tier of "
                        "cmake/AudprocTiers.cmake (tiers: ${AUDPROC_TIERS})")
  endif()
  set(${out} generic PARENT_SCOPE)
endfunction()

# The features a processor needs to run a tier's code: its -m<feature> flags.
function(audproc_tier_features tier out)
  set(features "")
  foreach(flag IN LISTS AUDPROC_TIER_${tier}_FLAGS)
    if(NOT flag MATCHES "^-mno-" AND flag MATCHES "^-m([a-z0-9.]+)$")
      list(APPEND features ${CMAKE_MATCH_1}) # (the last MATCHES sets CMAKE_MATCH_1)
    endif()
  endforeach()
  set(${out} ${features} PARENT_SCOPE)
endfunction()
