# Install-time step: writes the pkg-config file from VIVERE_PC_TEMPLATE into
# VIVERE_PC_DIR of the prefix being installed to, with that prefix in its plain form.
cmake_path(SET VIVERE_PC_PREFIX NORMALIZE "${CMAKE_INSTALL_PREFIX}")
if(NOT VIVERE_PC_PREFIX STREQUAL "/")
  string(REGEX REPLACE "/+$" "" VIVERE_PC_PREFIX "${VIVERE_PC_PREFIX}")
endif()
set(pc_file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VIVERE_PC_DIR}/vivere.pc")
message(STATUS "Installing: ${pc_file}")
configure_file("${VIVERE_PC_TEMPLATE}" "${pc_file}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc_file}")
