# Cross-built Windows tests, run on Linux under Wine. Included by tests/ in
# place of the host's GoogleTest when cross-compiling for Windows.
#
# - GoogleTest is built for the target from Debian's sources, unless a GTest
#   package for the target is found.
# - Every program runs through the configured tests/windows/wine-run, which
#   keeps one throw-away prefix (with its own wineserver) per test run.
# - The CTest fixture WinePrefix proves Wine starts before any test, and ends
#   the wineserver and removes the prefix after the last one; every test that
#   serialscf_discover_tests finds requires it (cmake/TestDiscovery.cmake).

find_package(GTest QUIET)
if(NOT TARGET GTest::gtest_main)
  set(SERIALSCF_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources to build for the target")
  if(NOT EXISTS "${SERIALSCF_GOOGLETEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "No GoogleTest for the target and no sources at ${SERIALSCF_GOOGLETEST_SOURCE}: "
                        "install Debian's googletest package")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory("${SERIALSCF_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  # Any later find_package(GTest) takes the targets just made.
  get_directory_property(SERIALSCF_GOOGLETEST_VERSION DIRECTORY "${SERIALSCF_GOOGLETEST_SOURCE}"
                         DEFINITION GOOGLETEST_VERSION)
  file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake"
       "# GoogleTest is built in this project for the target.\n")
  file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config-version.cmake"
       "set(PACKAGE_VERSION ${SERIALSCF_GOOGLETEST_VERSION})\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
endif()

find_program(SERIALSCF_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(SERIALSCF_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine /usr/lib64/wine
             NO_CMAKE_FIND_ROOT_PATH)
if(NOT SERIALSCF_WINE OR NOT SERIALSCF_WINESERVER)
  message(FATAL_ERROR "The Windows tests run under Wine: install Debian's wine and wine64 packages")
endif()

set(SERIALSCF_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
configure_file("${PROJECT_SOURCE_DIR}/tests/windows/wine-run.in" "${CMAKE_BINARY_DIR}/wine-run" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                WORLD_EXECUTE)
set(SERIALSCF_WINE_RUN "${CMAKE_BINARY_DIR}/wine-run")
# Targets made from here on run under Wine, their test discovery included.
set(CMAKE_CROSSCOMPILING_EMULATOR "${SERIALSCF_WINE_RUN}")

add_test(NAME wine_prefix_setup COMMAND "${SERIALSCF_WINE_RUN}" --setup)
add_test(NAME wine_prefix_cleanup COMMAND "${SERIALSCF_WINE_RUN}" --cleanup)
set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP WinePrefix TIMEOUT 400)
set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP WinePrefix)
