# Fails when code of a lower floor of the tree reaches into a floor above it:
# a file under LOWER that includes a header found only under one of UPPER, or
# a library of LOWER whose compile line can see an UPPER folder at all.
#
#   cmake -DSOURCE_DIR=<tree> -DLOWER=host -DUPPER=ui -DINCLUDES=<dir>|<dir>... -P lower_sees_no_upper.cmake
#
# UPPER and INCLUDES are separated by "|" so that they pass through add_test
# as one argument each.
foreach(_var IN ITEMS SOURCE_DIR LOWER UPPER)
  if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "${_var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" _uppers "${UPPER}")
string(REPLACE "|" ";" _includes "${INCLUDES}")

set(_problems "")

# What the compiler is told to search decides what a name can reach; an UPPER
# folder there makes every header in it one typo away.
foreach(_dir IN LISTS _includes)
  cmake_path(SET _dir NORMALIZE "${_dir}")
  foreach(_upper IN LISTS _uppers)
    cmake_path(SET _upper_dir NORMALIZE "${SOURCE_DIR}/${_upper}")
    cmake_path(IS_PREFIX _upper_dir "${_dir}" _inside)
    if(_inside)
      list(APPEND _problems "${LOWER}'s libraries search ${_dir}")
    endif()
  endforeach()
endforeach()

# The two floors share folder names (both have an app/), so a name is judged
# by where it resolves: beside the including file or under LOWER first, as the
# compiler would, and only otherwise under an UPPER folder.
file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/${LOWER}/*.h" "${SOURCE_DIR}/${LOWER}/*.hpp" "${SOURCE_DIR}/${LOWER}/*.cpp"
     "${SOURCE_DIR}/${LOWER}/*.mm" "${SOURCE_DIR}/${LOWER}/*.m")
set(_checked 0)
foreach(_file IN LISTS _files)
  file(STRINGS "${SOURCE_DIR}/${_file}" _lines REGEX "^[ \t]*#[ \t]*(include|import)[ \t]*[\"<]")
  cmake_path(GET _file PARENT_PATH _folder)
  foreach(_line IN LISTS _lines)
    if(NOT _line MATCHES "#[ \t]*(include|import)[ \t]*([\"<])([^\">]+)[\">]")
      continue()
    endif()
    set(_quoted "${CMAKE_MATCH_2}")
    set(_name "${CMAKE_MATCH_3}")
    math(EXPR _checked "${_checked} + 1")
    if(_quoted STREQUAL "\"" AND EXISTS "${SOURCE_DIR}/${_folder}/${_name}")
      continue()
    endif()
    if(EXISTS "${SOURCE_DIR}/${LOWER}/${_name}")
      continue()
    endif()
    foreach(_upper IN LISTS _uppers)
      if(EXISTS "${SOURCE_DIR}/${_upper}/${_name}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${_upper}/${_name}")
        list(APPEND _problems "${_file} includes ${_upper}/${_name}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_checked EQUAL 0)
  # A glob that found nothing would pass every tree.
  message(FATAL_ERROR "no includes found under ${SOURCE_DIR}/${LOWER}")
endif()
if(_problems)
  list(JOIN _problems "\n  " _text)
  message(FATAL_ERROR "${LOWER}/ reaches above itself:\n  ${_text}")
endif()
message(STATUS "${_checked} includes under ${LOWER}/ stay below ${UPPER}")
