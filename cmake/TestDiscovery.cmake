# serialscf_discover_tests(<target> [RUN_SERIAL] [LABELS <label>] [FIXTURE <name>]
#                          [ENVIRONMENT <VAR=value>] [<gtest_discover_tests options>...])
#
# CMake's gtest_discover_tests, through which every test folder registers its
# GoogleTest programs. In the Windows tree the programs run under Wine
# (cmake/WineHarness.cmake sets SERIALSCF_WINE_RUN): each discovered test then
# needs the WinePrefix fixture, and the first discovery of a run waits for the
# prefix to be made, far longer than the default five seconds. LABELS go on
# every discovered test (generic-posix: the suite the generic POSIX tree runs).
# One label only: gtest_discover_tests flattens a list in its PROPERTIES, and
# the second label would be taken for a property's name; a program that needs
# more is registered with add_test. FIXTURE: a fixture every test requires
# (FIXTURES_REQUIRED); ENVIRONMENT: one variable set for every test;
# RUN_SERIAL: each test runs with no other beside it.
include_guard(GLOBAL)
include(GoogleTest)

function(serialscf_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RUN_SERIAL" "LABELS;FIXTURE;ENVIRONMENT" "")
  list(LENGTH arg_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "serialscf_discover_tests(${target}): one label, not \"${arg_LABELS}\"")
  endif()
  if(arg_FIXTURE AND SERIALSCF_WINE_RUN)
    message(FATAL_ERROR "serialscf_discover_tests(${target}): a Windows test requires the WinePrefix fixture alone")
  endif()
  set(properties)
  foreach(property LABELS FIXTURE ENVIRONMENT)
    if(arg_${property})
      string(REPLACE "FIXTURE" "FIXTURES_REQUIRED" name ${property})
      list(APPEND properties ${name} "${arg_${property}}")
    endif()
  endforeach()
  if(arg_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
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
