# CPack's Debian packages, one per component of install_layout.cmake, laid out for
# /usr whatever prefix the build was configured for (LIBDIR is the multiarch folder
# under every prefix):
#   libvivere      LIBDIR/vivere/: the driver, the platform layer, the stand-ins,
#                  the "mem://" module and the internet library
#   libvivere-dev  the headers, the CMake package, the .pc file, the host guide
#   cmptool        /usr/bin/cmptool and its manual page
#   cmptool-ocr    LIBDIR/vivere/cmptool_ocr.so, which depends on libtesseract
# The modules live in a folder of their own, found through RUNPATHs: no ldconfig runs.

include(CPackComponent)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install runs with the prefix /usr and the staging folder as DESTDIR, so that
# what is written at install time (the .pc file) names /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE vivere)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VIVERE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VIVERE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's dependencies on the system's libraries are found by dpkg-shlibdeps
# from what its files link; the module folder's own libraries (no SONAME) are the
# libvivere package's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_COMPONENTS_ALL)
foreach(component ${VIVERE_PACKAGE_COMPONENTS})
  set(package ${VIVERE_PACKAGE_${component}})
  string(TOUPPER ${package} PACKAGE)
  cpack_add_component_group(${package})
  cpack_add_component(${component} GROUP ${package})
  cpack_add_component(${component}-deb GROUP ${package})
  list(APPEND CPACK_COMPONENTS_ALL ${component} ${component}-deb)
  set(CPACK_DEBIAN_${PACKAGE}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_DEBIAN_LIBVIVERE_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBVIVERE_DESCRIPTION
    "driver for single-page Group 4 .CMP image files\n"
    "VIVERE is the driver an imaging toolkit loads to read and write .CMP files,\n"
    "single-page bilevel images whose data is CCITT Group 4 coded. It hands the\n"
    "coded bytes through unchanged and reaches files, http, https and ftp URLs and\n"
    "\"mem://\" names through a replaceable I/O table.\n"
    ".\n"
    "This package holds the driver, the modules it loads and stand-ins for the\n"
    "toolkit's tag and localization libraries, in a folder of their own.")

set(CPACK_DEBIAN_LIBVIVERE-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBVIVERE-DEV_PACKAGE_DEPENDS "libvivere (= ${deb_version})")
set(CPACK_DEBIAN_LIBVIVERE-DEV_DESCRIPTION
    "driver for single-page Group 4 .CMP image files - development files\n"
    "VIVERE is the driver an imaging toolkit loads to read and write .CMP files,\n"
    "single-page bilevel images whose data is CCITT Group 4 coded.\n"
    ".\n"
    "This package holds what a host compiles and links against: the C and C++\n"
    "headers (<vivere/vivere.h>), a CMake package (find_package(VIVERE)), a\n"
    "pkg-config file, and the host guide with its example programs.")

set(CPACK_DEBIAN_CMPTOOL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_CMPTOOL_PACKAGE_DEPENDS "libvivere (= ${deb_version})")
set(CPACK_DEBIAN_CMPTOOL_PACKAGE_SUGGESTS "cmptool-ocr")
set(CPACK_DEBIAN_CMPTOOL_DESCRIPTION
    "convert .CMP pages to TIFF, PDF, PNG and CALS files\n"
    "cmptool loads the VIVERE driver and turns .CMP pages (single-page Group 4\n"
    "images) into files every reader opens, without decoding where no decoding is\n"
    "needed: info, check, to-tiff, to-pdf, to-png, to-cals, and convert for folder\n"
    "trees with jobs, resume, manifests and shards.\n"
    ".\n"
    "A text layer for PDFs (--ocr) needs the cmptool-ocr package.")

set(CPACK_DEBIAN_CMPTOOL-OCR_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_CMPTOOL-OCR_PACKAGE_DEPENDS "cmptool (= ${deb_version})")
set(CPACK_DEBIAN_CMPTOOL-OCR_PACKAGE_RECOMMENDS "tesseract-ocr-eng")
set(CPACK_DEBIAN_CMPTOOL-OCR_PACKAGE_ENHANCES "cmptool")
set(CPACK_DEBIAN_CMPTOOL-OCR_DESCRIPTION
    "text recognition for cmptool's PDFs\n"
    "cmptool converts .CMP pages (single-page Group 4 images) to TIFF, PDF, PNG and\n"
    "CALS files. This module, loaded only when asked for, gives cmptool's PDFs an\n"
    "invisible text layer (to-pdf --ocr) with Tesseract. English needs the\n"
    "tesseract-ocr-eng package; other languages their tesseract-ocr-* package.")

# CPack's generator writes no Multi-Arch field: each package is given its own after it
# is made. The runtime, the -dev package (whose architecture-dependent files lie in the
# multiarch folder, the headers being the same for all) and the OCR module can be
# installed for several architectures at once; cmptool serves every one.
set(CPACK_VIVERE_MULTIARCH "libvivere=same;libvivere-dev=same;cmptool=foreign;cmptool-ocr=same")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_multiarch.cmake)

# What Debian asks of every package: its copyright file, in the machine-readable
# format, and its changelog, in share/doc/<package>/.
set(changelog ${CMAKE_BINARY_DIR}/package/changelog.Debian)
string(TIMESTAMP changelog_date "%a, %d %b %Y 00:00:00 +0000" UTC)
# Written again only when it changes (the date is the day's), so a new configure
# rebuilds nothing.
string(CONCAT changelog_text
       "vivere (${deb_version}) unstable; urgency=medium\n\n"
       "  * Built from the project's source tree.\n\n"
       " -- ${VIVERE_MAINTAINER}  ${changelog_date}\n")
file(CONFIGURE OUTPUT ${changelog} CONTENT "${changelog_text}" @ONLY)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND gzip -9n -c ${changelog} > ${changelog}.gz
  DEPENDS ${changelog} VERBATIM)
add_custom_target(vivere_changelog ALL DEPENDS ${changelog}.gz)
foreach(component ${VIVERE_PACKAGE_COMPONENTS})
  set(package ${VIVERE_PACKAGE_${component}})
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${CMAKE_BINARY_DIR}/notices/${package}.copyright DESTINATION ${doc}
          RENAME copyright COMPONENT ${component}-deb EXCLUDE_FROM_ALL)
  install(FILES ${changelog}.gz DESTINATION ${doc} COMPONENT ${component}-deb EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
