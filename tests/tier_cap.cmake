# The highest kernel tier the library of this build may install, for the tests
# that check which tier the dispatch chose (dispatch_tables.h, api_stack_skew):
# 0 generic (AUDPROC_FORCE_GENERIC), 1 SSE2 (AUDPROC_FORCE_SSE2), 2 AVX2.
if(AUDPROC_FORCE_GENERIC)
  set(AUDPROC_TEST_TIER_CAP 0)
elseif(AUDPROC_FORCE_SSE2)
  set(AUDPROC_TEST_TIER_CAP 1)
else()
  set(AUDPROC_TEST_TIER_CAP 2)
endif()
get_property(AUDPROC_TIER_CAP_TARGETS DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
foreach(target IN LISTS AUDPROC_TIER_CAP_TARGETS)
  if(target MATCHES "^(test_|api_)")
    target_compile_definitions(${target} PRIVATE AUDTEST_TIER_CAP=${AUDPROC_TEST_TIER_CAP})
  endif()
endforeach()
