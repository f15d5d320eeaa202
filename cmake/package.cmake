# The installed package: the CMake package (VIVERE:: targets), the pkg-config file,
# the licence and third-party notices, and CPack's Debian packages (native) or zip
# (Win32).

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Who answers for the packages, and where the project lives; a packager sets their own.
set(VIVERE_MAINTAINER "The VIVERE authors <maintainers@vivere-project.org>" CACHE STRING
    "Maintainer of the Debian packages")
set(VIVERE_HOMEPAGE "https://vivere-project.org/" CACHE STRING "The project's home page")
include(cmake/notices.cmake)

# ---- Third-party code each artefact carries ----------------------------------------------
# One row per library an artefact links or has compiled in (cmake/notices.cmake).

if(NOT WIN32)
  # The internet library stand-in links libcurl and OpenSSL's libcrypto; it and the
  # OCR module link the C++ runtime.
  viv_notice(libvivere libcurl LICENSE curl PACKAGE libcurl4 INTO WININET.so)
  viv_notice(libvivere OpenSSL LICENSE Apache-2.0 PACKAGE libssl3 INTO WININET.so)
  viv_notice(libvivere "GCC runtime" LICENSE "GPL-3+ with GCC-exception-3.1"
             PACKAGE libstdc++6 INTO WININET.so)
  viv_notice(cmptool-ocr Tesseract LICENSE Apache-2.0 PACKAGE libtesseract5
             INTO cmptool_ocr.so)
  viv_notice(cmptool-ocr Leptonica LICENSE BSD-2-clause PACKAGE liblept5 INTO cmptool_ocr.so)
  viv_notice(cmptool-ocr "GCC runtime" LICENSE "GPL-3+ with GCC-exception-3.1"
             PACKAGE libstdc++6 INTO cmptool_ocr.so)
  viv_notice(cmptool-ocr "GCC runtime" LICENSE "GPL-3+ with GCC-exception-3.1"
             PACKAGE libgcc-s1 INTO cmptool_ocr.so)
  # cmptool links the codec libraries and nettle as the system's, and has the
  # argument parser, the JSON library and the C++ runtime compiled in.
  viv_notice(cmptool libtiff LICENSE Hylafax PACKAGE libtiff6 INTO cmptool)
  viv_notice(cmptool libpng LICENSE libpng PACKAGE libpng16-16 INTO cmptool)
  viv_notice(cmptool zlib LICENSE Zlib PACKAGE zlib1g INTO cmptool)
  viv_notice(cmptool Nettle LICENSE "LGPL-3+ or GPL-2+" PACKAGE libnettle8 INTO cmptool)
  set(cmptool_binary cmptool)
else()
  set(cmptool_binary cmptool.exe)
endif()
if(TARGET cmptool)
  if(WIN32)
    set(artefact zip)
  else()
    set(artefact cmptool)
  endif()
  viv_notice(${artefact} CLI11 LICENSE BSD-3-clause PACKAGE libcli11-dev
             COMPILED_IN usr/include/CLI/* INTO ${cmptool_binary})
  viv_notice(${artefact} "JSON for Modern C++" LICENSE Expat PACKAGE nlohmann-json3-dev
             COMPILED_IN usr/include/nlohmann/* INTO ${cmptool_binary})
  if(WIN32)
    # cmptool.exe and the stand-ins carry their own C and C++ runtime (mingw-w64's,
    # with winpthreads, and GCC's); the driver, which has no C runtime, only libgcc's
    # helpers.
    viv_notice(zip "GCC runtime" LICENSE "GPL-3+ with GCC-exception-3.1"
               PACKAGE gcc-mingw-w64-base COMPILED_IN libstdc++/* libgcc/*
               INTO "cmptool.exe, cmptool_ocr.dll, VADEVUZA.dll, TEVLOCN.dll, tevramn.dll (VIVERE.dll: libgcc)"
               HOLDER "Free Software Foundation, Inc.")
    viv_notice(zip "mingw-w64 runtime and winpthreads" LICENSE "ZPL-2.1 and Expat"
               PACKAGE mingw-w64-common COMPILED_IN mingw-w64-crt/* mingw-w64-libraries/winpthreads/*
               INTO "cmptool.exe, cmptool_ocr.dll, VADEVUZA.dll, TEVLOCN.dll, tevramn.dll, libwinpthread-1.dll"
               HOLDER "MinGW-w64 project")
    # The codec and OCR libraries cross-built from Debian's sources
    # (cmake/cross_libraries.cmake), zlib from Debian's mingw-w64 build, and the
    # language data the zip ships.
    get_property(cross GLOBAL PROPERTY VIVERE_CROSS_NOTICES)
    while(cross)
      list(POP_FRONT cross library license statement into)
      viv_notice(zip ${library} LICENSE ${license} COPYRIGHT ${statement} COMPILED_IN * INTO ${into})
    endwhile()
    viv_notice(zip zlib LICENSE Zlib PACKAGE libz-mingw-w64-dev COMPILED_IN *
               INTO "cmptool.exe, cmptool_ocr.dll")
    viv_notice(zip "Tesseract's English data" LICENSE Apache-2.0 PACKAGE tesseract-ocr-eng
               COMPILED_IN tessdata/* INTO "bin\\tessdata\\eng.traineddata")
  else()
    viv_notice(cmptool "GCC runtime" LICENSE "GPL-3+ with GCC-exception-3.1"
               PACKAGE libstdc++6 COMPILED_IN libstdc++-v3/* libgcc/* INTO ${cmptool_binary}
               HOLDER "1986-2022 Free Software Foundation, Inc.")
  endif()
endif()

# The project's licence and the notice, in a tree and in the zip; each Debian package
# has them in its copyright file instead.
if(WIN32)
  install(FILES LICENSE ${CMAKE_BINARY_DIR}/notices/THIRD-PARTY-NOTICES.txt DESTINATION .
          COMPONENT notice)
else()
  install(FILES LICENSE ${CMAKE_BINARY_DIR}/notices/THIRD-PARTY-NOTICES.txt
          DESTINATION ${VIVERE_DOC_DIR} COMPONENT notice)
endif()

if(NOT WIN32)
  # Public headers alone, for a host that binds the driver at run time and links
  # nothing of ours.
  add_library(vivere_headers INTERFACE)
  target_include_directories(vivere_headers INTERFACE
    $<BUILD_INTERFACE:${VIVERE_STAGED_INCLUDE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(vivere_headers PROPERTIES EXPORT_NAME headers)
  install(TARGETS vivere_headers EXPORT VIVERETargets)
  # A project that adds this one as a subdirectory uses the names an installed
  # package gives.
  add_library(VIVERE::headers ALIAS vivere_headers)
  foreach(target VIVERE VADEVUZA TEVLOCN)
    add_library(VIVERE::${target} ALIAS ${target})
  endforeach()

  include(CMakePackageConfigHelpers)
  # The runtime's targets, with the -dev package.
  install(EXPORT VIVERETargets NAMESPACE VIVERE:: DESTINATION ${VIVERE_CMAKE_DIR}
          COMPONENT development)
  configure_package_config_file(cmake/templates/VIVEREConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/VIVEREConfig.cmake
    INSTALL_DESTINATION ${VIVERE_CMAKE_DIR}
    PATH_VARS VIVERE_MODULE_DIR CMAKE_INSTALL_INCLUDEDIR)
  # Hosts bind the driver by its table, whose layout changes only with the major
  # version.
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/VIVEREConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/VIVEREConfig.cmake
                ${CMAKE_BINARY_DIR}/package/VIVEREConfigVersion.cmake
          DESTINATION ${VIVERE_CMAKE_DIR} COMPONENT development)

  # pkg-config: written when it is installed, with the prefix it is installed under,
  # so that the paths it gives (and the RUNPATH a host gets from it) are plain ones.
  # A tree moved since is named with --define-variable=prefix=NEW.
  set(VIVERE_PC_PREFIX "@VIVERE_PC_PREFIX@")
  configure_file(cmake/templates/vivere.pc.in ${CMAKE_BINARY_DIR}/package/vivere.pc.in @ONLY)
  install(CODE "set(VIVERE_PC_TEMPLATE \"${CMAKE_BINARY_DIR}/package/vivere.pc.in\")
                set(VIVERE_PC_DIR \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")"
          COMPONENT development)
  install(SCRIPT cmake/install_pc.cmake COMPONENT development)
endif()

viv_notices_make()

# ---- CPack -----------------------------------------------------------------------------

# A project that adds this one as a subdirectory packages itself.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_NAME vivere)
set(CPACK_PACKAGE_VENDOR "The VIVERE authors")
set(CPACK_PACKAGE_CONTACT "${VIVERE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VIVERE_HOMEPAGE}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  install(FILES cmake/templates/README-win32.txt DESTINATION . RENAME README.txt
          COMPONENT notice)
  include(CPack)
  return()
endif()

include(cmake/debian_package.cmake)
