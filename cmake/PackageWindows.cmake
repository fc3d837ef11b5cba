# The Windows archive: bin/ (the DLLs and serialscf.exe), lib/ (import
# libraries and the package config), include/SerialSCF/, README.txt and the
# licence. One archive holds every component.
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_FILE_NAME "SerialSCF-${PROJECT_VERSION}-win64")

# The README names the compiler as it names itself.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --version OUTPUT_VARIABLE SERIALSCF_COMPILER_BANNER)
string(REGEX REPLACE "\n.*" "" SERIALSCF_COMPILER_BANNER "${SERIALSCF_COMPILER_BANNER}")
configure_file(packaging/windows/README.txt.in "${CMAKE_CURRENT_BINARY_DIR}/README.txt" @ONLY NEWLINE_STYLE CRLF)
configure_file(LICENSE "${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt" @ONLY NEWLINE_STYLE CRLF)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/README.txt" "${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt"
  DESTINATION . COMPONENT dev)
