# Script mode: writes the manual page of serialscf from tools/man/serialscf.1.in,
# written for people, with the version and the command keys filled in from the
# tool itself: the key table of `open --help`, which is the tool's own table
# (tools/CommandKeys.h), so a key added there is in the page too.
#
#   cmake -DTOOL=... -DTEMPLATE=.../serialscf.1.in -DVERSION=... [-DGZIP=...]
#         -DOUTPUT=.../serialscf.1[.gz] -P ManPage.cmake
execute_process(COMMAND ${TOOL} open --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TOOL} open --help failed (${result})")
endif()
if(NOT help MATCHES "\nAt a keyboard[^\n]*:\n(.*)$")
  message(FATAL_ERROR "${TOOL} open --help shows no key table")
endif()
string(REGEX REPLACE "\n+$" "" keys "${CMAKE_MATCH_1}")
# Shown as it stands: roff must not read a backslash, a leading dot or quote,
# or a hyphen as anything but itself.
string(REPLACE "\\" "\\e" keys "${keys}")
string(REPLACE "-" "\\-" keys "${keys}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" keys "${keys}")
set(KEYS "${keys}")
configure_file("${TEMPLATE}" "${OUTPUT}.page" @ONLY)
get_filename_component(extension "${OUTPUT}" LAST_EXT)
if(extension STREQUAL ".gz")
  get_filename_component(work "${OUTPUT}" DIRECTORY)
  get_filename_component(name "${OUTPUT}" NAME_WLE)
  file(RENAME "${OUTPUT}.page" "${work}/${name}")
  execute_process(COMMAND ${GZIP} -9nf "${work}/${name}" COMMAND_ERROR_IS_FATAL ANY)
else()
  file(RENAME "${OUTPUT}.page" "${OUTPUT}")
endif()
