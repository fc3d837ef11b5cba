# serialscf_discover_tests(<target> [<gtest_discover_tests options>...])
#
# CMake's gtest_discover_tests, through which every test folder registers its
# GoogleTest programs. In the Windows tree the programs run under Wine
# (cmake/WineHarness.cmake sets SERIALSCF_WINE_RUN): each discovered test then
# needs the WinePrefix fixture, and the first discovery of a run waits for the
# prefix to be made, far longer than the default five seconds.
include_guard(GLOBAL)
include(GoogleTest)

function(serialscf_discover_tests target)
  if(SERIALSCF_WINE_RUN)
    gtest_discover_tests(${target} ${ARGN} DISCOVERY_TIMEOUT 180 PROPERTIES FIXTURES_REQUIRED WinePrefix)
  else()
    gtest_discover_tests(${target} ${ARGN})
  endif()
endfunction()
