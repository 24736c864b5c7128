# End-to-end tests of the audproc command line (tests/cli/cli_test.sh), on
# the shipped recordings and on files that tests/cli/wavtool.cpp generates and
# checks.  Registered only where the command line is built.
include(${PROJECT_SOURCE_DIR}/tools/audproc/cli_enabled.cmake)
if(NOT AUDPROC_CLI_ENABLED)
  return()
endif()
find_program(AUDPROC_BASH bash)
if(NOT AUDPROC_BASH)
  return()
endif()

add_executable(cli_wavtool ${CMAKE_CURRENT_SOURCE_DIR}/cli/wavtool.cpp)
target_link_libraries(cli_wavtool PRIVATE PkgConfig::AUDPROC_SNDFILE)
audproc_warnings(cli_wavtool)

# Measures every conversion of the library (delay, pass band, rejection):
# the figures the command line's help and the README quote.
# Its routes are the command line's own (tools/audproc/library_conversions.cpp).
add_executable(cli_converter_figures ${CMAKE_CURRENT_SOURCE_DIR}/cli/converter_figures.cpp
  ${PROJECT_SOURCE_DIR}/tools/audproc/library_conversions.cpp)
target_include_directories(cli_converter_figures PRIVATE ${PROJECT_SOURCE_DIR}/tools/audproc)
target_link_libraries(cli_converter_figures PRIVATE audproc audproc_rate_table)
audproc_warnings(cli_converter_figures)

# The true peak of level against libebur128's.
add_executable(cli_true_peak_test ${CMAKE_CURRENT_SOURCE_DIR}/cli/true_peak_test.cpp
  ${PROJECT_SOURCE_DIR}/tools/audproc/true_peak.cpp)
target_include_directories(cli_true_peak_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/audproc)
target_link_libraries(cli_true_peak_test PRIVATE PkgConfig::AUDPROC_EBUR128)
audproc_warnings(cli_true_peak_test)
add_test(NAME cli_true_peak COMMAND cli_true_peak_test)

# The active speech level of vad against P.56 sample by sample.
add_executable(cli_speech_level_test ${CMAKE_CURRENT_SOURCE_DIR}/cli/speech_level_test.cpp
  ${PROJECT_SOURCE_DIR}/tools/audproc/speech_level.cpp)
target_include_directories(cli_speech_level_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/audproc)
audproc_warnings(cli_speech_level_test)
add_test(NAME cli_speech_level COMMAND cli_speech_level_test)

foreach(section IN ITEMS convert timing formats types rates pipes readers mix measure loudness vad errors outputs signals
                        figures demo terminal)
  add_test(NAME cli_${section}
    COMMAND ${AUDPROC_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_test.sh ${section}
      $<TARGET_FILE:audproc_cli> $<TARGET_FILE:cli_wavtool> ${PROJECT_SOURCE_DIR}/data
      ${CMAKE_CURRENT_BINARY_DIR}/cli $<TARGET_FILE:cli_converter_figures>)
  set_tests_properties(cli_${section} PROPERTIES TIMEOUT 600)
  if(AUDPROC_SANITIZE)  # the sanitizers reserve more address space than a small limit leaves
    set_tests_properties(cli_${section} PROPERTIES ENVIRONMENT AUDPROC_SANITIZED=1)
  endif()
endforeach()
