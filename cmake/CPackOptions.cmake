# Read by cpack for each generator. Each Debian package's description begins
# with its own synopsis, so the project's summary is not put above it.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
