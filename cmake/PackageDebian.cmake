# The Debian packages, one per component. Dependencies on system libraries
# come from dpkg-shlibdeps; those on our own packages are written here with
# the exact version, since the tool loads the plug-in at run time, which
# dpkg-shlibdeps cannot see.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libscfframework0 libserialscf0 dev tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SOURCE serialscf)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds our own libraries where the build made them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}")
# A shlibs file for the runtime packages (their ldconfig trigger is below).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(SERIALSCF_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(runtime_depends "libscfframework0 (= ${SERIALSCF_DEB_VERSION}), libserialscf0 (= ${SERIALSCF_DEB_VERSION})")

set(CPACK_DEBIAN_LIBSCFFRAMEWORK0_PACKAGE_NAME libscfframework0)
set(CPACK_DEBIAN_LIBSCFFRAMEWORK0_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBSCFFRAMEWORK0_DESCRIPTION "host framework stand-in for the SerialSCF transport
This is the SerialSCF project's own stand-in for the host communication
framework that the SerialSCF serial transport plug-in is built against: the
transport base classes, the configuration object and the platform layer that
gives the Win32 serial operations on top of termios.
.
Hosts that bring their own framework build SerialSCF from source instead.")

foreach(runtime LIBSCFFRAMEWORK0 LIBSERIALSCF0)
  set(CPACK_DEBIAN_${runtime}_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/debian/triggers")
endforeach()

set(CPACK_DEBIAN_LIBSERIALSCF0_PACKAGE_NAME libserialscf0)
set(CPACK_DEBIAN_LIBSERIALSCF0_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBSERIALSCF0_PACKAGE_DEPENDS "libscfframework0 (= ${SERIALSCF_DEB_VERSION})")
set(CPACK_DEBIAN_LIBSERIALSCF0_DESCRIPTION "serial port transport plug-in for a host communication framework
SerialSCF gives a host communication framework a transport over serial ports.
A host loads the plug-in, asks it for a transport object, connects it to a
port with a key/value configuration, sends packets through it and reads what
arrives.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libserialscf-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${runtime_depends}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "serial port transport plug-in - development files
SerialSCF gives a host communication framework a transport over serial ports.
.
This package holds the headers, the links to the shared libraries, the
CMake package config, for find_package(SerialSCF), and the pkg-config file
serialscf.pc.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME serialscf)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${runtime_depends}")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "command-line host of the SerialSCF serial transport
serialscf loads the SerialSCF plug-in the way a host does and drives it: a
terminal session on a serial port, sending a file, listing the machine's
serial ports, and a demonstration over a virtual null-modem.")

if(NOT SERIALSCF_PACKAGE_DEB)
  return()
endif()

# Every package carries the copyright file and the Debian changelog, whose
# first entry must be this version.
file(STRINGS packaging/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^serialscf \\(${SERIALSCF_DEB_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog does not begin with version ${SERIALSCF_DEB_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/debian/changelog)
find_program(SERIALSCF_GZIP gzip REQUIRED)
set(changelog_gz "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz")
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/packaging")
execute_process(COMMAND ${SERIALSCF_GZIP} -9nc "${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog"
                OUTPUT_FILE "${changelog_gz}" COMMAND_ERROR_IS_FATAL ANY)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES packaging/debian/copyright "${changelog_gz}"
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

# The manual page, written for people (tools/man/serialscf.1.in), with the
# command keys taken from the tool; a test holds it to every option of --help.
if(TARGET serialscf)
  set(manpage "${CMAKE_CURRENT_BINARY_DIR}/packaging/serialscf.1.gz")
  add_custom_command(OUTPUT "${manpage}"
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:serialscf>
            -DTEMPLATE=${PROJECT_SOURCE_DIR}/tools/man/serialscf.1.in -DVERSION=${PROJECT_VERSION}
            -DGZIP=${SERIALSCF_GZIP} -DOUTPUT=${manpage} -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS serialscf ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake ${PROJECT_SOURCE_DIR}/tools/man/serialscf.1.in
    COMMENT "Manual page of serialscf"
    VERBATIM)
  add_custom_target(serialscf_manpage ALL DEPENDS "${manpage}")
  install(FILES "${manpage}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
endif()
