# Settings of the Windows build (mingw-w64; see cmake/toolchain-i686-mingw.cmake).
#
# audproc.dll exports exactly the eleven entry points, by their plain names,
# as listed in source/x86/audproc.def, and carries the compiler's runtime
# inside, so a host needs nothing but system DLLs to load it.
target_sources(audproc PRIVATE ${PROJECT_SOURCE_DIR}/source/x86/audproc.def)
target_link_options(audproc PRIVATE -static)
set_target_properties(audproc PROPERTIES PREFIX "" OUTPUT_NAME audproc)

# Windows finds a program's DLLs beside the program: put the DLL and every
# program (tests, tools, examples) into one folder, so they run as built.
set(AUDPROC_RUNTIME_DIR ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${AUDPROC_RUNTIME_DIR})
set_target_properties(audproc PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${AUDPROC_RUNTIME_DIR})
