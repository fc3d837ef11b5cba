# serialscf_discover_tests(<target> [LABELS <label>...] [<gtest_discover_tests options>...])
#
# CMake's gtest_discover_tests, through which every test folder registers its
# GoogleTest programs. In the Windows tree the programs run under Wine
# (cmake/WineHarness.cmake sets SERIALSCF_WINE_RUN): each discovered test then
# needs the WinePrefix fixture, and the first discovery of a run waits for the
# prefix to be made, far longer than the default five seconds. LABELS go on
# every discovered test (generic-posix: the suite the generic POSIX tree runs).
include_guard(GLOBAL)
include(GoogleTest)

function(serialscf_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS")
  set(properties)
  if(arg_LABELS)
    list(APPEND properties LABELS "${arg_LABELS}")
  endif()
  if(SERIALSCF_WINE_RUN)
    gtest_discover_tests(${target} ${arg_UNPARSED_ARGUMENTS} DISCOVERY_TIMEOUT 180
                         PROPERTIES FIXTURES_REQUIRED WinePrefix ${properties})
  elseif(properties)
    gtest_discover_tests(${target} ${arg_UNPARSED_ARGUMENTS} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${target} ${arg_UNPARSED_ARGUMENTS})
  endif()
endfunction()
