# Installs the libraries, the headers (flat), a package config and, off
# Windows, a pkg-config file, so that an outside project can
# find_package(SerialSCF CONFIG REQUIRED), or build with
# `pkg-config --cflags --libs serialscf`. Each file goes to the component of
# the package that ships it (cmake/Packaging.cmake): a runtime component per
# library, and "dev" for what builds against them.
include(CMakePackageConfigHelpers)

set(SERIALSCF_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/SerialSCF")

foreach(target_and_component IN ITEMS "SCFFramework;libscfframework0" "SerialSCF;libserialscf0")
  list(GET target_and_component 0 target)
  list(GET target_and_component 1 component)
  install(TARGETS ${target} EXPORT SerialSCFTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component} NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endforeach()

install(FILES
  transport/SerialSCF.h
  transport/SerialSCFLineControl.h
  framework/SCF.h
  framework/SCFPacket.h
  framework/ResDataObject.h
  framework/ZorvLock.h
  framework/Zorv_Thread.h
  framework/Thread_Base.h
  platform/SerialDevice.h
  platform/${SCF_PLATFORM}/PlatformTypes.h
  ${SCF_GENERATED_INCLUDE}/SCFFrameworkExport.h
  ${SCF_GENERATED_INCLUDE}/SerialSCFExport.h
  ${SCF_GENERATED_INCLUDE}/SerialSCFVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/SerialSCF COMPONENT dev)
# No installed header includes <windows.h>: a Windows host includes it itself.

if(NOT WIN32)
  # The pkg-config file, beside the libraries.
  set(SERIALSCF_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  file(RELATIVE_PATH SERIALSCF_PC_TO_PREFIX "/prefix/${SERIALSCF_PKGCONFIG_DIR}" "/prefix")
  configure_file(cmake/serialscf.pc.in "${CMAKE_CURRENT_BINARY_DIR}/serialscf.pc" @ONLY)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/serialscf.pc" DESTINATION ${SERIALSCF_PKGCONFIG_DIR} COMPONENT dev)
endif()

install(EXPORT SerialSCFTargets NAMESPACE SerialSCF:: DESTINATION ${SERIALSCF_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(cmake/SerialSCFConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/SerialSCFConfig.cmake"
  INSTALL_DESTINATION ${SERIALSCF_CMAKE_DIR})
# While the version is 0.x, a minor release may break what the one before offered.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(compatibility SameMinorVersion)
else()
  set(compatibility SameMajorVersion)
endif()
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/SerialSCFConfigVersion.cmake"
  COMPATIBILITY ${compatibility})
# A request for the minor version before is told what such a host changes
# (CHANGELOG.md's interface changes of this version).
if(PROJECT_VERSION_MAJOR EQUAL 0 AND PROJECT_VERSION_MINOR GREATER 0)
  math(EXPR minor_before "${PROJECT_VERSION_MINOR} - 1")
  set(before "0.${minor_before}")
  set(now "0.${PROJECT_VERSION_MINOR}")
  file(APPEND "${CMAKE_CURRENT_BINARY_DIR}/SerialSCFConfigVersion.cmake" "
if(NOT PACKAGE_VERSION_COMPATIBLE AND PACKAGE_FIND_VERSION_MAJOR EQUAL 0
   AND PACKAGE_FIND_VERSION_MINOR EQUAL ${minor_before})
  message(STATUS \"SerialSCF \${PACKAGE_VERSION} does not take a request for ${before}: a host written for \"
                 \"${before} asks for ${now}, includes <windows.h> itself on Windows, and writes a remote port's \"
                 \"timeout= as digits with a fraction or not (5, 1.5, .5); CHANGELOG.md lists the changes\")
endif()
")
endif()
install(FILES
  "${CMAKE_CURRENT_BINARY_DIR}/SerialSCFConfig.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/SerialSCFConfigVersion.cmake"
  DESTINATION ${SERIALSCF_CMAKE_DIR} COMPONENT dev)
