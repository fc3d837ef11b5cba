# Reads the export table of SerialSCF.dll (objdump -p) and checks that it
# holds the two entry points and the line-control extension under their
# plain names and the SerialSCF class, and nothing else: the platform layer
# and the framework live in SCFFramework.dll only.
#   cmake -DOBJDUMP=... -DDLL=.../SerialSCF.dll -P CheckExports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${status}")
endif()

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
set(exports "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
  list(APPEND exports "${name}")
endforeach()
list(LENGTH exports count)
message(STATUS "${DLL} exports ${count} names")

set(line_control SerialSCFLineControlVersion SerialSCFSendBreak SerialSCFSetDtr SerialSCFSetRts
                 SerialSCFGetModemLines SerialSCFGetLineState)
list(JOIN line_control "|" line_control_names)
set(problems "")
foreach(required GetSCF ReleseSCF ${line_control} _ZN9SerialSCFC1Ev _ZN9SerialSCFD0Ev _ZTV9SerialSCF
                 _ZTI9SerialSCF _ZN9SerialSCF8ReadDataEPcmm)
  if(NOT required IN_LIST exports)
    string(APPEND problems "\n  missing: ${required}")
  endif()
endforeach()
foreach(name IN LISTS exports)
  if(name MATCHES "^_ZN8platform")
    string(APPEND problems "\n  the platform layer leaks: ${name}")
  elseif(NOT name MATCHES "^(GetSCF|ReleseSCF|${line_control_names}|_ZN9SerialSCF.+|_ZT[VIS]9SerialSCF|_ZThn[0-9]+_N9SerialSCF.+)$")
    string(APPEND problems "\n  not the plug-in's: ${name}")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "The export table of ${DLL} is wrong:${problems}\nExports:\n  ${exports}")
endif()
