# Releases: four Debian packages from the `package` preset (CPack's DEB
# generator), and one ZIP archive from the `windows` preset.
#
#   libscfframework0   libSCFFramework.so.0...        the framework stand-in
#   libserialscf0      libSerialSCF.so.0...           the plug-in
#   libserialscf-dev   headers, .so links, package config
#   serialscf          the tool and its manual page
option(SERIALSCF_PACKAGE_DEB "Make the Debian packages' own files: manual page, copyright, changelog" OFF)

set(CPACK_PACKAGE_NAME serialscf)
set(CPACK_PACKAGE_VENDOR "SerialSCF maintainers")
set(CPACK_PACKAGE_CONTACT "SerialSCF maintainers <maintainers@serialscf.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/CPackOptions.cmake")

if(WIN32)
  include(cmake/PackageWindows.cmake)
else()
  include(cmake/PackageDebian.cmake)
endif()
include(CPack)
