# Script mode: writes the manual page of serialscf from its own help, the
# top level's by help2man and each command's --help in a section of its own,
# so that the page lists every option the program has.
#
#   cmake -DTOOL=... -DHELP2MAN=... -DGZIP=... -DOUTPUT=.../serialscf.1.gz -P ManPage.cmake
function(help_of out)
  execute_process(COMMAND ${TOOL} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help failed (${result})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text shown as it stands: roff must not read a backslash, or a leading dot
# or quote, as a request.
function(as_roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_of(top)
string(REGEX MATCH "\nSubcommands:\n(.*)" listed "${top}")
string(REGEX MATCHALL "\n  [a-z]+ " commands "\n${CMAKE_MATCH_1}")
if(NOT commands)
  message(FATAL_ERROR "${TOOL} --help lists no commands")
endif()
set(include "[COMMANDS]\nEach command takes its own options:\n")
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  help_of(text ${command})
  as_roff(text "${text}")
  string(APPEND include ".SS \"serialscf ${command}\"\n.nf\n${text}.fi\n")
endforeach()

get_filename_component(work "${OUTPUT}" DIRECTORY)
get_filename_component(name "${OUTPUT}" NAME_WLE)
file(WRITE "${work}/${name}.include" "${include}")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 "--include=${work}/${name}.include"
                        "--name=command-line host of the SerialSCF serial transport" ${TOOL}
                OUTPUT_FILE "${work}/${name}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GZIP} -9nf "${work}/${name}" COMMAND_ERROR_IS_FATAL ANY)
