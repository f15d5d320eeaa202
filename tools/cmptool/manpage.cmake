# cmptool's manual page, made from the tool's own --help texts (the tool's and each
# command's) by help2man, so that it shows every command and option the tool has.
find_program(HELP2MAN help2man REQUIRED)
set(man_page ${CMAKE_CURRENT_BINARY_DIR}/cmptool.1)
# The hand-written sections name the installed tree's folders as this build lays them out.
set(man_extra ${CMAKE_CURRENT_BINARY_DIR}/cmptool.h2m)
configure_file(cmptool/cmptool.h2m ${man_extra} @ONLY)
add_custom_command(OUTPUT ${man_page} ${man_page}.gz
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cmptool/make_manpage.py
          --help2man ${HELP2MAN} --tool $<TARGET_FILE:cmptool>
          --extra ${man_extra} --out ${man_page}
  COMMAND gzip -9n -c ${man_page} > ${man_page}.gz
  DEPENDS cmptool ${CMAKE_CURRENT_SOURCE_DIR}/cmptool/make_manpage.py ${man_extra}
  COMMENT "Manual page of cmptool" VERBATIM)
add_custom_target(cmptool_manpage ALL DEPENDS ${man_page}.gz)
install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
