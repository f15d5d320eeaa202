# Build helpers shared by the driver, the host stand-ins and the tests.

# Warnings for all of our own code.
function(viv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wno-unused-parameter)
  if(VIVERE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Code that a host loads as a module: no exceptions, no RTTI; on ELF only the
# marked entries are exported.
function(viv_module_code target)
  viv_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET hidden
                          CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# Names a shared library as the module it stands for: NAME.dll on Win32, NAME.so
# elsewhere (the platform layer's module-name rule).
function(viv_module_name target name)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "")
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES SUFFIX ".so")
  endif()
endfunction()

# Gives a library its version block: the same VS_VERSIONINFO bytes become a Win32
# resource of type 16 (RT_VERSION) or the ELF section the native platform reads.
# Arguments after the target go to resources/vsversion.py.
function(viv_version_block target)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_version)
  file(MAKE_DIRECTORY ${out_dir})
  set(c_file ${out_dir}/version_block.c)
  set(bin_file ${out_dir}/version_block.bin)
  add_custom_command(
    OUTPUT ${c_file} ${bin_file}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/resources/vsversion.py
            --out ${c_file} --bin ${bin_file} ${ARGN}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/vsversion.py
    COMMENT "Version block for ${target}" VERBATIM)
  if(WIN32)
    set(rc_file ${out_dir}/version_block.rc)
    if("--none" IN_LIST ARGN)
      file(WRITE ${rc_file} "// no version information\n")
    else()
      file(WRITE ${rc_file} "LANGUAGE 0x09, 0x01\n1 16 \"${bin_file}\"\n")
    endif()
    set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS ${bin_file})
    target_sources(${target} PRIVATE ${rc_file} ${bin_file})
  else()
    target_sources(${target} PRIVATE ${c_file})
  endif()
endfunction()

# On Win32, an import library that imports every function of a module's export .def
# by ordinal only (NONAME), the way the driver binds the host's libraries.
function(viv_ordinal_import_lib name def_file dll_name)
  set(out_def ${CMAKE_CURRENT_BINARY_DIR}/${name}_ordinals.def)
  set(out_lib ${CMAKE_CURRENT_BINARY_DIR}/lib${name}_ordinals.a)
  add_custom_command(
    OUTPUT ${out_lib}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/resources/noname_def.py
            ${def_file} ${out_def} ${dll_name}
    COMMAND ${CMAKE_DLLTOOL} -d ${out_def} -l ${out_lib} -D ${dll_name}
    DEPENDS ${def_file} ${PROJECT_SOURCE_DIR}/resources/noname_def.py
    COMMENT "Ordinal import library for ${dll_name}" VERBATIM)
  add_custom_target(${name}_ordinals_lib DEPENDS ${out_lib})
  add_library(${name}_ordinals INTERFACE)
  add_dependencies(${name}_ordinals ${name}_ordinals_lib)
  target_link_libraries(${name}_ordinals INTERFACE ${out_lib})
endfunction()

# Gives a target an include folder that holds only the named folders or files of the
# source tree, each at its own path ("client/document.h" stays "client/document.h"),
# as links into the source tree. A target given it reaches those and nothing beside
# them: the repository root is no include folder of ours.
function(viv_source_view target scope)
  set(view ${CMAKE_BINARY_DIR}/source-views/${target})
  foreach(path ${ARGN})
    get_filename_component(parent ${view}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${view}/${path})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${view}/${path} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${view})
endfunction()
