# Decides whether the audproc command line can be built here: it reads and
# writes audio files through libsndfile, converts the rates the library does
# not through libsoxr and measures loudness through libebur128, all found
# with pkg-config, and is built for the host only (not with -m32, not when
# cross-compiling).  Sets AUDPROC_CLI_ENABLED and, when it is ON, the imported
# targets PkgConfig::AUDPROC_SNDFILE, PkgConfig::AUDPROC_SOXR and
# PkgConfig::AUDPROC_EBUR128.  Included by the tool and by the tests of it.
set(AUDPROC_CLI_ENABLED OFF)
if(AUDPROC_BUILD_TOOLS AND NOT AUDPROC_M32 AND NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(AUDPROC_SNDFILE QUIET IMPORTED_TARGET GLOBAL sndfile)
    pkg_check_modules(AUDPROC_SOXR QUIET IMPORTED_TARGET GLOBAL soxr)
    pkg_check_modules(AUDPROC_EBUR128 QUIET IMPORTED_TARGET GLOBAL libebur128)
    if(AUDPROC_SNDFILE_FOUND AND AUDPROC_SOXR_FOUND AND AUDPROC_EBUR128_FOUND)
      set(AUDPROC_CLI_ENABLED ON)
    endif()
  endif()
endif()
