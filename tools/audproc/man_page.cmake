# Writes the man page: audproc.1.in with its @SYNOPSIS@ and @COMMANDS@ lines
# filled by the program from its option tables.
#   cmake -DTOOL=audproc -DIN=audproc.1.in -DOUT=audproc.1 -P man_page.cmake
cmake_minimum_required(VERSION 3.25)
foreach(part synopsis commands)
  execute_process(COMMAND ${TOOL} --man-${part} RESULT_VARIABLE rc OUTPUT_VARIABLE text)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} --man-${part} failed (${rc})")
  endif()
  string(TOUPPER ${part} key)
  set(${key} "${text}")
endforeach()
file(READ ${IN} page)
string(REPLACE "@SYNOPSIS@\n" "${SYNOPSIS}" page "${page}")
string(REPLACE "@COMMANDS@\n" "${COMMANDS}" page "${page}")
file(WRITE ${OUT} "${page}")
