# The tag library's version variants, each listed once: the version block it is built
# with and what the driver's version gate makes of it. standins/ builds every variant into
# bin/taglib-variants/NAME/, tests/gate runs the gate against each, and its table of
# expectations is generated from these rows.
#
#   viv_tag_variant(NAME VERSION FILE_VERSION MAJOR MINOR PASS|FAIL
#                   [PHRASE text] [LENGTH n] [BLOCKS n] [MESSAGE] [NO_BLOCK] [ARGS ...])
#
# VERSION is the fixed part's number, FILE_VERSION the string the gate reads; MAJOR and
# MINOR the pair the query leaves; PHRASE the warning's version phrase and LENGTH the
# whole message's length (0: not checked); BLOCKS the memory blocks the query takes
# (default 1); MESSAGE gives the variant a second run for the warning's composition;
# NO_BLOCK builds the library without a version block; ARGS go to vsversion.py after
# the usual ones (their own --table or --translation take the place of the defaults).
function(viv_tag_variant name version file_version major minor result)
  cmake_parse_arguments(V "MESSAGE;NO_BLOCK" "PHRASE;LENGTH;BLOCKS" "ARGS" ${ARGN})
  if(NOT DEFINED V_LENGTH)
    set(V_LENGTH 0)
  endif()
  if(NOT DEFINED V_BLOCKS)
    set(V_BLOCKS 1)
  endif()
  if(V_NO_BLOCK)
    set(args NONE)
  else()
    set(table --table 040904E4)
    set(translation --translation 0x0409:0x04E4)
    if("--table" IN_LIST V_ARGS)
      set(table "")
    endif()
    if("--translation" IN_LIST V_ARGS OR "--no-translation" IN_LIST V_ARGS OR "--empty-translation" IN_LIST V_ARGS)
      set(translation "")
    endif()
    set(args --version ${version} "--string=FileDescription=Tag Library" "--string=FileVersion=${file_version}"
        --string InternalName=VADEVUZA --string OriginalFilename=VADEVUZA.DLL
        --string ProductVersion=${version} ${table} ${translation} ${V_ARGS})
  endif()
  if(result STREQUAL "FAIL")
    set(fails true)
    set(phrase "\"${V_PHRASE}\"")
  else()
    set(fails false)
    set(phrase nullptr)
  endif()
  set_property(GLOBAL APPEND PROPERTY VIV_TAG_VARIANTS ${name})
  set_property(GLOBAL PROPERTY VIV_TAG_VARIANT_ARGS_${name} "${args}")
  set_property(GLOBAL APPEND_STRING PROPERTY VIV_TAG_VARIANT_ROWS
               "    {\"${name}\", ${major}, ${minor}, ${fails}, ${phrase}, ${V_LENGTH}, ${V_BLOCKS}},\n")
  if(V_MESSAGE)
    set_property(GLOBAL APPEND PROPERTY VIV_TAG_MESSAGE_VARIANTS ${name})
  endif()
endfunction()

viv_tag_variant(v57 57.3.18.3737 57.3.18.3737 57 3 PASS)
viv_tag_variant(v51_180 51.180.0.0 51.180.0.0 51 180 PASS)  # equal passes
viv_tag_variant(v51_179 51.179.0.0 51.179.0.0 51 179 FAIL PHRASE "is version 51.179")
viv_tag_variant(v50_999 50.999.0.0 50.999.0.0 50 999 FAIL PHRASE "is version 50.999")  # the major decides first
viv_tag_variant(v52_0 52.0.0.0 52.0.0.0 52 0 PASS)  # the minor is not looked at
viv_tag_variant(v51_dot 51.0.0.0 51. 51 0 FAIL PHRASE "is version 51.0")
viv_tag_variant(v51_100 51.100.2.0 51.100.2.0 51 100 FAIL PHRASE "is version 51.100" LENGTH 223 MESSAGE)
viv_tag_variant(empty 0.0.0.0 "" 0 0 FAIL PHRASE "has no version information" LENGTH 232 MESSAGE)
# No translation table: the version cannot be determined.
viv_tag_variant(notrans 57.3.18.3737 57.3.18.3737 0 -1 PASS ARGS --no-translation)
# A translation of length 0: no usable version information.
viv_tag_variant(trans_empty 57.3.18.3737 57.3.18.3737 0 0 FAIL PHRASE "has no version information"
                ARGS --empty-translation)
# The sub-block path comes from the translation: German, Unicode, finds 50.1.
viv_tag_variant(trans_0407 50.1.0.0 50.1 50 1 FAIL PHRASE "is version 50.1"
                ARGS --table 040704B0 --translation 0x0407:0x04B0)
# The translation names a string table the block lacks: the FileVersion query fails.
viv_tag_variant(no_table 57.3.18.3737 57.3.18.3737 0 -1 PASS ARGS --table 040704B0)
viv_tag_variant(none 0 "" 0 -1 PASS BLOCKS 0 NO_BLOCK)  # no version block at all
