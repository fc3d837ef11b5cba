# CMake's GoogleTest module for the cross build, found first through
# CMAKE_MODULE_PATH (see cmake/WineHarness.cmake). Discovered tests run under
# Wine: they need the WinePrefix fixture, and the first discovery of a run
# waits for the prefix to be made, far longer than the default five seconds.
include_guard(GLOBAL)
include(${CMAKE_ROOT}/Modules/GoogleTest.cmake)

function(gtest_discover_tests target)
  _gtest_discover_tests(${target} ${ARGN} DISCOVERY_TIMEOUT 180 PROPERTIES FIXTURES_REQUIRED WinePrefix)
endfunction()
