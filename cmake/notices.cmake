# What each artefact carries of other people's code, and under which licence.
#
# Every library an artefact links or has compiled in is one row, added with
#
#   viv_notice(ARTEFACT LIBRARY LICENSE <name>
#              PACKAGE <Debian package> | COPYRIGHT <file>
#              [COMPILED_IN <patterns>] [INTO <what carries it>] [HOLDER <text>])
#
#   ARTEFACT     libvivere, libvivere-dev, cmptool or cmptool-ocr (the Debian
#                packages), or zip (the Win32 zip)
#   LICENSE      the licence's short name as Debian's copyright format writes it
#                (Expat, BSD-3-clause, Apache-2.0, ...)
#   PACKAGE      the Debian package whose /usr/share/doc/<package>/copyright states
#                the library's copyright and licence, read when the notice is made
#   COPYRIGHT    that statement's file instead (a debian/copyright of a source
#                package unpacked with apt-get source, for a library built here)
#   COMPILED_IN  the library's code is in the artefact itself (headers compiled in,
#                a static archive); the patterns name its files in the Files field
#                of the Debian package's copyright. Without it the artefact links the
#                system's shared library, which the package depends on.
#   INTO         the files of the artefact that carry it, for the notice's reader
#   HOLDER       the Copyright field for a compiled-in library whose statement is not
#                in Debian's machine-readable format (its whole text is then the
#                licence text)
#
# At build time the rows become THIRD-PARTY-NOTICES.txt (each artefact's libraries,
# then each statement in full), installed in a tree and in the zip, and for every
# Debian package its copyright file in Debian's machine-readable format: the
# project's own licence for its files, and a paragraph with the licence text for
# every library compiled in.

set(VIVERE_NOTICE_ROWS ${CMAKE_BINARY_DIR}/notices/rows.txt)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/notices)
file(WRITE ${VIVERE_NOTICE_ROWS}.new "")

function(viv_notice artefact library)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "LICENSE;PACKAGE;COPYRIGHT;INTO;HOLDER" "COMPILED_IN")
  if(NOT arg_LICENSE OR (NOT arg_PACKAGE AND NOT arg_COPYRIGHT))
    message(FATAL_ERROR "viv_notice(${artefact} ${library}): LICENSE and PACKAGE or COPYRIGHT are needed")
  endif()
  # One row a line, fields split by tabs: artefact, library, licence, package,
  # statement file, compiled-in patterns, what carries it, holder.
  string(JOIN " " patterns ${arg_COMPILED_IN})
  set(statement ${arg_COPYRIGHT})
  if(arg_PACKAGE)
    set(statement /usr/share/doc/${arg_PACKAGE}/copyright)
  endif()
  set_property(GLOBAL APPEND PROPERTY VIVERE_NOTICE_STATEMENTS ${statement})
  file(APPEND ${VIVERE_NOTICE_ROWS}.new
       "${artefact}\t${library}\t${arg_LICENSE}\t${arg_PACKAGE}\t${arg_COPYRIGHT}\t${patterns}\t${arg_INTO}\t${arg_HOLDER}\n")
endfunction()

# Writes the rows and makes the notice and the Debian packages' copyright files from
# them, at build time. Called once, after every row is in.
function(viv_notices_make)
  file(COPY_FILE ${VIVERE_NOTICE_ROWS}.new ${VIVERE_NOTICE_ROWS} ONLY_IF_DIFFERENT)
  set(outputs ${CMAKE_BINARY_DIR}/notices/THIRD-PARTY-NOTICES.txt)
  set(packages)
  if(NOT WIN32)
    foreach(component ${VIVERE_PACKAGE_COMPONENTS})
      list(APPEND packages ${VIVERE_PACKAGE_${component}})
      list(APPEND outputs ${CMAKE_BINARY_DIR}/notices/${VIVERE_PACKAGE_${component}}.copyright)
    endforeach()
  endif()
  get_property(statements GLOBAL PROPERTY VIVERE_NOTICE_STATEMENTS)
  list(REMOVE_DUPLICATES statements)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/make_notices.py
            --rows ${VIVERE_NOTICE_ROWS} --license ${PROJECT_SOURCE_DIR}/LICENSE
            --out ${CMAKE_BINARY_DIR}/notices --source "${VIVERE_HOMEPAGE}"
            --contact "${VIVERE_MAINTAINER}" --packages ${packages}
    DEPENDS ${VIVERE_NOTICE_ROWS} ${PROJECT_SOURCE_DIR}/cmake/make_notices.py
            ${PROJECT_SOURCE_DIR}/LICENSE ${statements}
    COMMENT "Third-party notices and copyright files" VERBATIM)
  add_custom_target(vivere_notices ALL DEPENDS ${outputs})
endfunction()
