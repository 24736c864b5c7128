# bench_mixer compares the mixing kernels with a host's plain mix-minus loop
# (host_mix.cpp) built at -O2 by the project's compiler and, when clang++ is
# found, by clang++ -O2 as well, in the same program.
if(NOT TARGET bench_mixer)
  return()
endif()
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/host_mix.cpp PROPERTIES
  COMPILE_OPTIONS "-O2"
  COMPILE_DEFINITIONS "HOST_MIX_SUFFIX=Project")
target_sources(bench_mixer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host_mix.cpp)

find_program(AUDPROC_CLANGXX NAMES clang++)
if(AUDPROC_CLANGXX)
  set(host_mix_clang ${CMAKE_CURRENT_BINARY_DIR}/host_mix_clang.o)
  set(host_mix_clang_flags -std=c++17 -O2 -fPIC -DHOST_MIX_SUFFIX=Clang)
  if(AUDPROC_M32)
    list(APPEND host_mix_clang_flags -m32)
  endif()
  add_custom_command(OUTPUT ${host_mix_clang}
    COMMAND ${AUDPROC_CLANGXX} ${host_mix_clang_flags} -c ${CMAKE_CURRENT_SOURCE_DIR}/host_mix.cpp -o ${host_mix_clang}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/host_mix.cpp ${CMAKE_CURRENT_SOURCE_DIR}/host_mix.h
    COMMENT "Building the host mix loop with clang++ -O2"
    VERBATIM)
  set_source_files_properties(${host_mix_clang} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(bench_mixer PRIVATE ${host_mix_clang})
  target_compile_definitions(bench_mixer PRIVATE BENCH_HAVE_CLANG_LOOP=1)
endif()
