# Installs the libraries, the headers (flat) and a package config, so that an
# outside project can find_package(SerialSCF CONFIG REQUIRED).
include(CMakePackageConfigHelpers)

set(SERIALSCF_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/SerialSCF")

install(TARGETS SCFFramework SerialSCF EXPORT SerialSCFTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(FILES
  transport/SerialSCF.h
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
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/SerialSCF)
if(WIN32)
  install(FILES platform/win/WindowsHeader.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/SerialSCF)
endif()

install(EXPORT SerialSCFTargets NAMESPACE SerialSCF:: DESTINATION ${SERIALSCF_CMAKE_DIR})

configure_package_config_file(cmake/SerialSCFConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/SerialSCFConfig.cmake"
  INSTALL_DESTINATION ${SERIALSCF_CMAKE_DIR})
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/SerialSCFConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${CMAKE_CURRENT_BINARY_DIR}/SerialSCFConfig.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/SerialSCFConfigVersion.cmake"
  DESTINATION ${SERIALSCF_CMAKE_DIR})
