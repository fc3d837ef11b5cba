# Script mode: runs serialscf once and checks its exit status and output.
#   -DRUN=<emulator>|<program>|<argument>|...  the command, "|" between words
#   -DSTATUS=<exit status>  -DEXPECT=<regular expression over stdout and stderr>
string(REPLACE "|" ";" command "${RUN}")
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${status}, not ${STATUS}\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "output does not match '${EXPECT}':\n${out}${err}")
endif()
