# Where an installed tree keeps its files, and how each folder's CMakeLists installs
# what it defines.
#
# Natively the driver and every module it loads by name live in one folder of their
# own, LIBDIR/vivere: the platform layer looks for a module name without a directory
# beside itself, and the driver links the host's two libraries with RUNPATH $ORIGIN.
# cmptool reaches that folder with a RUNPATH relative to its own, so a tree keeps
# working when it is moved. On Win32 every DLL lies beside cmptool.exe in bin/.
#
# On a multiarch system LIBDIR is the multiarch library folder (lib/x86_64-linux-gnu)
# under every prefix, not only under /usr as GNUInstallDirs would have it: the Debian
# package is made from the same install rules whatever prefix the build was
# configured for, and a tree in another prefix has the layout the package has.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE)
  # A build folder configured before keeps GNUInstallDirs' own default in its cache
  # (known by its help text); a value the user gave stays.
  get_property(libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  set(force)
  if(CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND libdir_help STREQUAL "Object code libraries (lib)")
    set(force FORCE)
  endif()
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
      "Object code libraries, the multiarch folder under every prefix" ${force})
endif()
include(GNUInstallDirs)

if(WIN32)
  set(VIVERE_MODULE_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(VIVERE_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/vivere)
endif()
set(VIVERE_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/vivere)
set(VIVERE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VIVERE)
if(WIN32)
  set(VIVERE_DOC_DIR doc)
else()
  set(VIVERE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vivere)
endif()

# The Debian packages, split as Debian splits a library with its tools: each install
# rule names the component of the package it belongs to.
#   runtime      libvivere      the driver and the modules it loads, in LIBDIR/vivere
#   development  libvivere-dev  the headers, the CMake package, the .pc file, the guide
#   tool         cmptool        cmptool and its manual page
#   ocr          cmptool-ocr    cmptool's text recognition module, beside the driver
# A file only a package has (its copyright and changelog, under the package's own
# name in share/doc) goes in the component <component>-deb, which a plain install
# leaves out; the notice a tree carries instead goes in "notice", which no package
# takes. Win32 has one zip of everything a plain install puts in place.
set(VIVERE_PACKAGE_COMPONENTS runtime development tool ocr)
set(VIVERE_PACKAGE_runtime libvivere)
set(VIVERE_PACKAGE_development libvivere-dev)
set(VIVERE_PACKAGE_tool cmptool)
set(VIVERE_PACKAGE_ocr cmptool-ocr)

# Installs documentation of one component: into VIVERE_DOC_DIR[/SUBDIR] in a tree and
# the zip, and into the component's package's own share/doc/<package>[/SUBDIR] in
# the Debian package.
#   viv_install_doc(COMPONENT [SUBDIR dir] FILES file...)
function(viv_install_doc component)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SUBDIR" "FILES")
  set(sub "")
  if(arg_SUBDIR)
    set(sub /${arg_SUBDIR})
  endif()
  if(WIN32)
    install(FILES ${arg_FILES} DESTINATION ${VIVERE_DOC_DIR}${sub} COMPONENT ${component})
    return()
  endif()
  install(FILES ${arg_FILES} DESTINATION ${VIVERE_DOC_DIR}${sub} COMPONENT notice)
  install(FILES ${arg_FILES}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VIVERE_PACKAGE_${component}}${sub}
          COMPONENT ${component}-deb EXCLUDE_FROM_ALL)
endfunction()

# The public headers as a host includes them, <vivere/vivere.h>, in the build tree as
# in an installed one: the build's include/ folder holds vivere/, a link to the
# source tree's include/. Hosts built in or against the build tree get this folder;
# the project's own code keeps the source folder (viv_internal).
set(VIVERE_STAGED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${VIVERE_STAGED_INCLUDE_DIR})
if(NOT IS_SYMLINK ${VIVERE_STAGED_INCLUDE_DIR}/vivere)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/include ${VIVERE_STAGED_INCLUDE_DIR}/vivere SYMBOLIC)
endif()

# A path from one installed folder to another, for RUNPATHs and the pkg-config file.
function(viv_install_relative out from to)
  file(RELATIVE_PATH relative /prefix/${from} /prefix/${to})
  if(relative STREQUAL "")
    set(relative .)
  endif()
  set(${out} ${relative} PARENT_SCOPE)
endfunction()

# Installed copies never name a folder of the build tree: debugging information and
# every __FILE__ name the sources relative to the source tree.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/)

# Folder of the targets' copies that the install takes instead of what bin/ holds.
set(VIVERE_INSTALLED_DIR ${CMAKE_BINARY_DIR}/installed)

# A copy of a library or program for the install, built into VIVERE_INSTALLED_DIR: the
# same sources, include folders, options and links, without VIV_FAULT_HOOKS (the
# hooked original keeps bin/, where the tests load it). Called after the original has
# all its properties.
function(viv_installed_copy target copy)
  get_target_property(sources ${target} SOURCES)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL EXECUTABLE)
    add_executable(${copy} ${sources})
  else()
    string(REPLACE "_LIBRARY" "" type ${type})
    add_library(${copy} ${type} ${sources})
  endif()
  foreach(property INCLUDE_DIRECTORIES COMPILE_OPTIONS COMPILE_DEFINITIONS LINK_LIBRARIES
          LINK_OPTIONS INTERFACE_INCLUDE_DIRECTORIES OUTPUT_NAME PREFIX SUFFIX
          POSITION_INDEPENDENT_CODE C_VISIBILITY_PRESET CXX_VISIBILITY_PRESET
          VISIBILITY_INLINES_HIDDEN)
    get_target_property(value ${target} ${property})
    if(NOT "${value}" MATCHES "-NOTFOUND$")
      list(REMOVE_ITEM value VIV_FAULT_HOOKS=1)
      set_property(TARGET ${copy} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  get_target_property(name ${copy} OUTPUT_NAME)
  if(NOT name)
    set_target_properties(${copy} PROPERTIES OUTPUT_NAME ${target})
  endif()
  set_target_properties(${copy} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VIVERE_INSTALLED_DIR}
                        RUNTIME_OUTPUT_DIRECTORY ${VIVERE_INSTALLED_DIR}
                        ARCHIVE_OUTPUT_DIRECTORY ${VIVERE_INSTALLED_DIR})
  # Generated sources the two share are made once, by the original.
  add_dependencies(${copy} ${target})
endfunction()

# Installs a library into the module folder under its module name, exported as
# VIVERE::<export_name> (the module name when none is given). Its include folders are
# the build tree's only while building; installed, they are the public headers'
# folder, so that a host includes <vivere/vivere.h> and no generic name (taglib.h,
# iofns.h) is on its include path. A module of another component than the runtime
# (cmptool's OCR module, which no host links) goes into that component and is not
# exported: the CMake package of the -dev package names only what it depends on.
#   viv_install_module(target [export_name] [COMPONENT component])
function(viv_install_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
  set(export_name ${arg_UNPARSED_ARGUMENTS})
  if(NOT export_name)
    get_target_property(export_name ${target} OUTPUT_NAME)
  endif()
  set(component runtime)
  set(export EXPORT VIVERETargets)
  if(arg_COMPONENT)
    set(component ${arg_COMPONENT})
    set(export)
  endif()
  if(WIN32)
    # The zip holds the DLLs only: a Win32 host links its toolkit's own libraries.
    install(TARGETS ${target} RUNTIME DESTINATION ${VIVERE_MODULE_DIR} COMPONENT runtime
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT import EXCLUDE_FROM_ALL)
    return()
  endif()
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(dirs)
    set(public)
    foreach(dir ${dirs})
      if(dir STREQUAL "${PROJECT_SOURCE_DIR}/include")
        set(dir ${VIVERE_STAGED_INCLUDE_DIR})
      endif()
      list(APPEND public "$<BUILD_INTERFACE:${dir}>")
    endforeach()
    set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
                 ${public} $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  endif()
  # Linked against the installed copies where there are any: the same names at run
  # time (bin/ holds the hooked ones beside it in the build tree), and the exported
  # package names only installed targets.
  get_target_property(links ${target} LINK_LIBRARIES)
  if(links)
    set(installed_links)
    foreach(link ${links})
      if(TARGET ${link}_installed)
        set(link ${link}_installed)
      endif()
      list(APPEND installed_links ${link})
    endforeach()
    set_property(TARGET ${target} PROPERTY LINK_LIBRARIES ${installed_links})
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name} INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} ${export}
          LIBRARY DESTINATION ${VIVERE_MODULE_DIR} COMPONENT ${component})
endfunction()

# Installs a program of the tool package into bin/, its RUNPATH leading to the module
# folder. Programs are not in the CMake package, which the -dev package holds: the
# tool package may be absent (a project finds cmptool with find_program).
function(viv_install_program target)
  if(WIN32)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
    return()
  endif()
  viv_install_relative(to_modules ${CMAKE_INSTALL_BINDIR} ${VIVERE_MODULE_DIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_modules}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endfunction()
