# Cross-build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
# The -posix compilers are used because the default (win32 thread model) ones
# of GCC 12 have no std::thread or std::mutex.  Test programs run under Wine
# through CTest's cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(AUDPROC_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${AUDPROC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AUDPROC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${AUDPROC_MINGW_TRIPLE}-windres)
find_program(CMAKE_OBJDUMP ${AUDPROC_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${AUDPROC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libstdc++, libgcc, winpthread) is linked into every
# binary, so the DLL and the programs depend on system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

find_program(AUDPROC_WINE wine)
if(AUDPROC_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${AUDPROC_WINE})
endif()
