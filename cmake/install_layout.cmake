# Where an installed tree keeps its files, and how each folder's CMakeLists installs
# what it defines.
#
# Natively the driver and every module it loads by name live in one folder of their
# own, LIBDIR/vivere: the platform layer looks for a module name without a directory
# beside itself, and the driver links the host's two libraries with RUNPATH $ORIGIN.
# cmptool reaches that folder with a RUNPATH relative to its own, so a tree keeps
# working when it is moved. On Win32 every DLL lies beside cmptool.exe in bin/.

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
# the build tree's only while building; installed, they are the public headers'.
function(viv_install_module target)
  set(export_name ${ARGV1})
  if(NOT export_name)
    get_target_property(export_name ${target} OUTPUT_NAME)
  endif()
  if(WIN32)
    # The zip holds the DLLs only: a Win32 host links its toolkit's own libraries.
    install(TARGETS ${target} RUNTIME DESTINATION ${VIVERE_MODULE_DIR} COMPONENT runtime
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT import EXCLUDE_FROM_ALL)
    return()
  endif()
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(dirs)
    list(TRANSFORM dirs PREPEND "$<BUILD_INTERFACE:")
    list(TRANSFORM dirs APPEND ">")
    set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
                 ${dirs} $<INSTALL_INTERFACE:${VIVERE_INCLUDE_DIR}>)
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
  install(TARGETS ${target} EXPORT VIVERETargets
          LIBRARY DESTINATION ${VIVERE_MODULE_DIR} COMPONENT runtime)
endfunction()

# Installs a program into bin/, its RUNPATH leading to the module folder.
function(viv_install_program target)
  if(WIN32)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    return()
  endif()
  viv_install_relative(to_modules ${CMAKE_INSTALL_BINDIR} ${VIVERE_MODULE_DIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_modules}")
  get_target_property(name ${target} OUTPUT_NAME)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  install(TARGETS ${target} EXPORT VIVERETargets
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endfunction()
