# The installed package: the CMake package (VIVERE:: targets), the pkg-config file,
# and CPack's Debian package (native) or zip (Win32).

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image-file driver for single-page Group 4 .CMP files")

if(NOT WIN32)
  # Public headers alone, for a host that binds the driver at run time and links
  # nothing of ours.
  add_library(vivere_headers INTERFACE)
  target_include_directories(vivere_headers INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${VIVERE_INCLUDE_DIR}>)
  set_target_properties(vivere_headers PROPERTIES EXPORT_NAME headers)
  install(TARGETS vivere_headers EXPORT VIVERETargets)

  include(CMakePackageConfigHelpers)
  install(EXPORT VIVERETargets NAMESPACE VIVERE:: DESTINATION ${VIVERE_CMAKE_DIR}
          COMPONENT development)
  configure_package_config_file(cmake/templates/VIVEREConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/VIVEREConfig.cmake
    INSTALL_DESTINATION ${VIVERE_CMAKE_DIR}
    PATH_VARS VIVERE_MODULE_DIR VIVERE_INCLUDE_DIR)
  # Hosts bind the driver by its table, whose layout changes only with the major
  # version.
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/VIVEREConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/VIVEREConfig.cmake
                ${CMAKE_BINARY_DIR}/package/VIVEREConfigVersion.cmake
          DESTINATION ${VIVERE_CMAKE_DIR} COMPONENT development)

  # pkg-config: every folder found from the file's own place, so a moved tree still
  # answers with its own paths.
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  viv_install_relative(PC_TO_PREFIX ${pc_dir} "")
  viv_install_relative(PC_TO_INCLUDE "" ${VIVERE_INCLUDE_DIR})
  viv_install_relative(PC_TO_MODULES "" ${VIVERE_MODULE_DIR})
  configure_file(cmake/templates/vivere.pc.in ${CMAKE_BINARY_DIR}/package/vivere.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/vivere.pc DESTINATION ${pc_dir}
          COMPONENT development)
endif()

# ---- CPack -----------------------------------------------------------------------------

# A project that adds this one as a subdirectory packages itself.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_NAME vivere)
set(CPACK_PACKAGE_VENDOR "VIVERE developers")
# Who answers for the package; a packager sets their own.
set(VIVERE_PACKAGE_CONTACT "VIVERE developers <vivere@example.org>" CACHE STRING
    "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT "${VIVERE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION
    "VIVERE is the driver an imaging toolkit loads to read and write .CMP files,\n"
    "single-page bilevel images whose data is CCITT Group 4 coded. It comes with\n"
    "cmptool, which turns .CMP pages into TIFF, PDF, PNG and CALS files, stand-ins\n"
    "for the toolkit's tag and localization libraries, the headers a host compiles\n"
    "against, a CMake package and a pkg-config file.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  install(FILES cmake/templates/README-win32.txt DESTINATION . RENAME README.txt
          COMPONENT doc)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/vivere")
  # The dependencies are the packages of the libraries the installed files link, as
  # dpkg-shlibdeps finds them; the module folder's own libraries, found through their
  # RUNPATH, satisfy each other.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # What Debian asks of every package: its copyright and its changelog.
  set(changelog ${CMAKE_BINARY_DIR}/package/changelog.Debian)
  string(TIMESTAMP changelog_date "%a, %d %b %Y 00:00:00 +0000" UTC)
  # Written again only when it changes (the date is the day's), so a new configure
  # rebuilds nothing.
  string(CONCAT changelog_text
         "vivere (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
         "  * Built from the project's source tree.\n\n"
         " -- ${CPACK_PACKAGE_CONTACT}  ${changelog_date}\n")
  file(CONFIGURE OUTPUT ${changelog} CONTENT "${changelog_text}" @ONLY)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND gzip -9n -c ${changelog} > ${changelog}.gz
    DEPENDS ${changelog} VERBATIM)
  add_custom_target(vivere_changelog ALL DEPENDS ${changelog}.gz)
  install(FILES cmake/templates/copyright ${changelog}.gz DESTINATION ${VIVERE_DOC_DIR}
          COMPONENT doc)
endif()
include(CPack)
