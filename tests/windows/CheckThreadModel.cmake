# Script mode: a host that includes the plug-in's header, compiled with
# MinGW-w64 GCC of the posix thread model (it must compile) and of the win32
# model (it must stop at once with the one error that names the posix model,
# not with the declarations' errors).
#   POSIX_CXX, WIN32_CXX  the two compilers
#   INCLUDES              the header folders, as a list
#   WORK                  a scratch folder
if(NOT WIN32_CXX)
  message(FATAL_ERROR "no win32-thread-model MinGW-w64 g++: install g++-mingw-w64-x86-64-win32")
endif()
file(MAKE_DIRECTORY "${WORK}")
set(host "${WORK}/host.cpp")
file(WRITE "${host}" "#include <SerialSCF.h>\nint main() { return GetSCF() != nullptr ? 0 : 1; }\n")
set(flags -std=c++17 -fsyntax-only)
foreach(folder IN LISTS INCLUDES)
  list(APPEND flags "-I${folder}")
endforeach()

execute_process(COMMAND ${POSIX_CXX} ${flags} ${host} RESULT_VARIABLE result ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the posix-thread-model compiler refused the host:\n${err}")
endif()

execute_process(COMMAND ${WIN32_CXX} ${flags} ${host} RESULT_VARIABLE result ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "the win32-thread-model compiler built the host")
endif()
string(REGEX MATCHALL "error:" errors "${err}")
list(LENGTH errors count)
if(NOT count EQUAL 2 OR NOT err MATCHES "#error \"SerialSCF needs MinGW-w64 GCC with the posix thread model"
   OR NOT err MATCHES "fatal error: stop: the win32 thread model cannot build a SerialSCF host")
  message(FATAL_ERROR "expected the one thread-model error and the stop, got ${count} errors:\n${err}")
endif()
