# The Win32 cmptool's codec and OCR libraries. Debian ships them for mingw-w64 only as
# sources (zlib excepted, which is libz-mingw-w64-dev), so they are cross-built here,
# once per build tree, as static i686 libraries, from the source packages that
# scripts/install-deps.sh unpacks with Debian's patches applied. Each is configured
# with only what cmptool uses: libtiff with the codecs of bilevel pages (CCITT, and
# for TIFF inputs PackBits, LZW and Deflate through zlib) and nothing else, libpng,
# Leptonica with no image codecs (Tesseract is handed the page's pels), Tesseract
# without training tools, ScrollView, libarchive or libcurl.
#
# Gives the imported static libraries viv_cross_zlib, viv_cross_tiff, viv_cross_png,
# viv_cross_leptonica and viv_cross_tesseract; installs into the zip's third-party
# folder the versions built, and gives the notice its rows (VIVERE_CROSS_NOTICES).
include(ExternalProject)

set(VIVERE_CROSS_SOURCES /var/cache/vivere/cross-sources CACHE PATH
    "Folder of the unpacked Debian source packages the Win32 cmptool's libraries are built from")
set(VIV_CROSS_PREFIX ${CMAKE_BINARY_DIR}/cross)
set(VIV_MINGW_ROOT /usr/i686-w64-mingw32)

# The newest unpacked PACKAGE_VERSION folder of VIVERE_CROSS_SOURCES: sets
# cross_source, cross_version (Debian's) and cross_upstream (its upstream part).
function(viv_cross_source package)
  file(GLOB candidates LIST_DIRECTORIES true ${VIVERE_CROSS_SOURCES}/${package}_*)
  set(found)
  foreach(candidate IN LISTS candidates)
    if(IS_DIRECTORY ${candidate} AND EXISTS ${candidate}/debian/copyright AND NOT candidate MATCHES "\\.tmp$")
      list(APPEND found ${candidate})
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "no unpacked source of ${package} in ${VIVERE_CROSS_SOURCES}: run "
                        "scripts/install-deps.sh as root (it fetches them with apt-get source), "
                        "or point VIVERE_CROSS_SOURCES at a folder holding them")
  endif()
  list(SORT found COMPARE NATURAL ORDER DESCENDING)
  list(GET found 0 newest)
  get_filename_component(name ${newest} NAME)
  string(LENGTH "${package}_" skip)
  string(SUBSTRING ${name} ${skip} -1 version)
  string(REGEX MATCH "^[0-9.]+" upstream ${version})
  set(cross_source ${newest} PARENT_SCOPE)
  set(cross_version ${version} PARENT_SCOPE)
  set(cross_upstream ${upstream} PARENT_SCOPE)
endfunction()

# Every sub-build: the same toolchain, static, optimised without debugging
# information, installed into the build tree's cross/ folder.
set(cross_args
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
  -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
  -DCMAKE_INSTALL_PREFIX=${VIV_CROSS_PREFIX}
  -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
  -DZLIB_LIBRARY=${VIV_MINGW_ROOT}/lib/libz.a
  -DZLIB_INCLUDE_DIR=${VIV_MINGW_ROOT}/include
  -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON)
set(cross_steps INSTALL_DIR ${VIV_CROSS_PREFIX} UPDATE_COMMAND "" PATCH_COMMAND ""
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
set(VIV_CROSS_VERSIONS "")
macro(viv_cross_record package)
  string(APPEND VIV_CROSS_VERSIONS "${package} ${cross_version}\n")
endmacro()

viv_cross_source(tiff)
viv_cross_record(tiff)
set(tiff_copyright ${cross_source}/debian/copyright)
set(off)
foreach(codec jpeg old-jpeg jpeg12 jbig lerc lzma zstd webp libdeflate pixarlog thunder next logluv mdi)
  list(APPEND off -D${codec}=OFF)
endforeach()
ExternalProject_Add(cross_tiff
  SOURCE_DIR ${cross_source}
  CMAKE_ARGS ${cross_args} ${off} -Dccitt=ON -Dzlib=ON -Dpackbits=ON -Dlzw=ON -Dcxx=OFF -Dtiff-tools=OFF
             -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dsphinx=OFF
  BUILD_BYPRODUCTS ${VIV_CROSS_PREFIX}/lib/libtiff.a
  ${cross_steps})

viv_cross_source(libpng1.6)
viv_cross_record(libpng1.6)
set(png_copyright ${cross_source}/debian/copyright)
ExternalProject_Add(cross_png
  SOURCE_DIR ${cross_source}
  CMAKE_ARGS ${cross_args} -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF
             -DPNG_HARDWARE_OPTIMIZATIONS=ON
  BUILD_BYPRODUCTS ${VIV_CROSS_PREFIX}/lib/libpng16.a
  ${cross_steps})

viv_cross_source(leptonlib)
viv_cross_record(leptonlib)
set(leptonica_copyright ${cross_source}/debian/copyright)
# Named after its version on Windows.
set(leptonica_archive ${VIV_CROSS_PREFIX}/lib/libleptonica-${cross_upstream}.a)
set(off)
foreach(package GIF JPEG PNG TIFF ZLIB)
  list(APPEND off -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
endforeach()
ExternalProject_Add(cross_leptonica
  SOURCE_DIR ${cross_source}
  CMAKE_ARGS ${cross_args} ${off} -DBUILD_PROG=OFF -DSW_BUILD=OFF
  BUILD_BYPRODUCTS ${leptonica_archive}
  ${cross_steps})

viv_cross_source(tesseract)
viv_cross_record(tesseract)
set(tesseract_copyright ${cross_source}/debian/copyright)
string(REGEX REPLACE "^([0-9]+)\\.([0-9]+).*" "\\1\\2" tesseract_suffix ${cross_upstream})
set(tesseract_archive ${VIV_CROSS_PREFIX}/lib/libtesseract${tesseract_suffix}.a)
# Its program links "Ws2_32", which the case-sensitive file system knows as ws2_32.
set(case_folder ${CMAKE_BINARY_DIR}/cross-build/libcase)
file(MAKE_DIRECTORY ${case_folder})
file(CREATE_LINK ${VIV_MINGW_ROOT}/lib/libws2_32.a ${case_folder}/libWs2_32.a SYMBOLIC)
# The compiler's -march=native would tie the library to this machine's processor:
# the check is answered no beforehand. Tesseract picks its vector code at run time.
ExternalProject_Add(cross_tesseract
  SOURCE_DIR ${cross_source}
  DEPENDS cross_leptonica
  CMAKE_ARGS ${cross_args} -DLeptonica_DIR=${VIV_CROSS_PREFIX}/lib/cmake/leptonica
             -DCOMPILER_SUPPORTS_MARCH_NATIVE=OFF -DBUILD_TRAINING_TOOLS=OFF -DBUILD_TESTS=OFF
             -DGRAPHICS_DISABLED=ON -DOPENMP_BUILD=OFF -DDISABLE_ARCHIVE=ON -DDISABLE_CURL=ON
             -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DSW_BUILD=OFF -DINSTALL_CONFIGS=OFF
             -DENABLE_LTO=OFF -DCMAKE_EXE_LINKER_FLAGS=-L${case_folder}
  BUILD_BYPRODUCTS ${tesseract_archive}
  ${cross_steps})

file(MAKE_DIRECTORY ${VIV_CROSS_PREFIX}/include)
add_library(viv_cross_zlib STATIC IMPORTED GLOBAL)
set_target_properties(viv_cross_zlib PROPERTIES IMPORTED_LOCATION ${VIV_MINGW_ROOT}/lib/libz.a)
add_library(viv_cross_tiff STATIC IMPORTED GLOBAL)
set_target_properties(viv_cross_tiff PROPERTIES IMPORTED_LOCATION ${VIV_CROSS_PREFIX}/lib/libtiff.a
                      INTERFACE_INCLUDE_DIRECTORIES ${VIV_CROSS_PREFIX}/include
                      INTERFACE_LINK_LIBRARIES viv_cross_zlib)
add_dependencies(viv_cross_tiff cross_tiff)
add_library(viv_cross_png STATIC IMPORTED GLOBAL)
set_target_properties(viv_cross_png PROPERTIES IMPORTED_LOCATION ${VIV_CROSS_PREFIX}/lib/libpng16.a
                      INTERFACE_INCLUDE_DIRECTORIES ${VIV_CROSS_PREFIX}/include
                      INTERFACE_LINK_LIBRARIES viv_cross_zlib)
add_dependencies(viv_cross_png cross_png)
add_library(viv_cross_leptonica STATIC IMPORTED GLOBAL)
set_target_properties(viv_cross_leptonica PROPERTIES IMPORTED_LOCATION ${leptonica_archive}
                      INTERFACE_INCLUDE_DIRECTORIES ${VIV_CROSS_PREFIX}/include)
add_dependencies(viv_cross_leptonica cross_leptonica)
add_library(viv_cross_tesseract STATIC IMPORTED GLOBAL)
set_target_properties(viv_cross_tesseract PROPERTIES IMPORTED_LOCATION ${tesseract_archive}
                      INTERFACE_INCLUDE_DIRECTORIES ${VIV_CROSS_PREFIX}/include
                      INTERFACE_LINK_LIBRARIES "viv_cross_leptonica;ws2_32")
add_dependencies(viv_cross_tesseract cross_tesseract)

# What the zip says of the libraries built here: the versions, in third-party\versions.txt,
# and for the third-party notice (cmake/package.cmake) each library's licence and the
# copyright file its Debian source package gives.
function(viv_installed_version package var)
  execute_process(COMMAND dpkg-query -W "-f=\${Version}" ${package} OUTPUT_VARIABLE version
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    set(version "not installed")
  endif()
  set(${var} ${version} PARENT_SCOPE)
endfunction()
viv_installed_version(libz-mingw-w64-dev zlib_version)
viv_installed_version(tesseract-ocr-eng eng_version)
viv_installed_version(gcc-mingw-w64-i686-posix-runtime gcc_version)
viv_installed_version(mingw-w64-i686-dev mingw_version)
set(VIV_CROSS_NOTICES ${CMAKE_BINARY_DIR}/package/third-party)
file(CONFIGURE OUTPUT ${VIV_CROSS_NOTICES}/versions.txt CONTENT
"Built from Debian's source packages (apt-get source, Debian's patches applied) into
cmptool.exe (libtiff, libpng) and cmptool_ocr.dll (Leptonica, Tesseract):
${VIV_CROSS_VERSIONS}
Debian's own mingw-w64 builds linked in or shipped:
libz-mingw-w64-dev ${zlib_version} (zlib, linked into cmptool.exe and cmptool_ocr.dll)
gcc-mingw-w64-i686-posix-runtime ${gcc_version} (libstdc++ and libgcc, linked in)
mingw-w64-i686-dev ${mingw_version} (libwinpthread-1.dll and the C runtime start-up)
tesseract-ocr-eng ${eng_version} (bin\\tessdata\\eng.traineddata)

Their copyright and licence texts are in THIRD-PARTY-NOTICES.txt.
" @ONLY)
install(FILES ${VIV_CROSS_NOTICES}/versions.txt DESTINATION third-party COMPONENT notice)
# Rows of library, licence (as the copyright file's "Files: *" names it), copyright
# file, and what carries it.
set_property(GLOBAL PROPERTY VIVERE_CROSS_NOTICES
  libtiff Hylafax "${tiff_copyright}" cmptool.exe
  libpng libpng "${png_copyright}" cmptool.exe
  Leptonica BSD-2-clause "${leptonica_copyright}" cmptool_ocr.dll
  Tesseract Apache-2.0 "${tesseract_copyright}" cmptool_ocr.dll)
