# Decides whether the audproc command line can be built here: it reads and
# writes audio files through libsndfile, found with pkg-config, and is built
# for the host only (not with -m32, not when cross-compiling).  Sets
# AUDPROC_CLI_ENABLED and, when it is ON, the imported target
# PkgConfig::AUDPROC_SNDFILE.  Included by the tool and by the tests of it.
set(AUDPROC_CLI_ENABLED OFF)
if(AUDPROC_BUILD_TOOLS AND NOT AUDPROC_M32 AND NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(AUDPROC_SNDFILE QUIET IMPORTED_TARGET GLOBAL sndfile)
    if(AUDPROC_SNDFILE_FOUND)
      set(AUDPROC_CLI_ENABLED ON)
    endif()
  endif()
endif()
