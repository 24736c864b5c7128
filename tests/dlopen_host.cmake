# A host of the shared library that loads it with dlopen and declares every
# record itself (tests/dlopen_host.c): catches a change of a record's layout
# even where the header and its own layout checks were changed together.
# ELF targets only.
if(WIN32 OR APPLE)
  return()
endif()
add_executable(dlopen_host ${CMAKE_CURRENT_SOURCE_DIR}/dlopen_host.c)
target_link_libraries(dlopen_host PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(dlopen_host audproc)
audproc_warnings(dlopen_host)
add_test(NAME dlopen_host COMMAND dlopen_host $<TARGET_FILE:audproc>)
