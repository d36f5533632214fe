# The check configure makes of VEXIL_RULE_SETS_DIR (cmake/RuleSets.cmake), run
# as its own script on folders made here, the way a release build meets them:
# a folder that passes, and one for each way a folder goes wrong.
#
#   cmake -DRULE_SETS_CMAKE=... -DBUILT_RULES=build/bin/rules -DWORK_DIR=... -P tst_rule_sets_dir.cmake

set(names geosite-cn geoip-cn "geosite-geolocation-!cn")
foreach(name IN LISTS names)
  if(NOT EXISTS "${BUILT_RULES}/${name}.srs")
    message(FATAL_ERROR "${BUILT_RULES}/${name}.srs is not there: build the target vexil_rule_sets first")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")

set(failures 0)

# A folder holding the build's own compiled rule sets, with geoip-cn.srs
# replaced by `content` (or removed when content is REMOVE, or made a folder
# when it is DIRECTORY).
function(make_folder case content)
  set(dir "${WORK_DIR}/${case}")
  file(MAKE_DIRECTORY "${dir}")
  foreach(name IN LISTS names)
    file(COPY_FILE "${BUILT_RULES}/${name}.srs" "${dir}/${name}.srs")
  endforeach()
  if(content STREQUAL "REMOVE")
    file(REMOVE "${dir}/geoip-cn.srs")
  elseif(content STREQUAL "DIRECTORY")
    file(REMOVE "${dir}/geoip-cn.srs")
    file(MAKE_DIRECTORY "${dir}/geoip-cn.srs")
  elseif(NOT content STREQUAL "KEEP")
    file(WRITE "${dir}/geoip-cn.srs" "${content}")
  endif()
endfunction()

function(expect case content expected)
  make_folder("${case}" "${content}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} "-DVEXIL_RULE_SETS_DIR=${WORK_DIR}/${case}" -P "${RULE_SETS_CMAKE}"
    RESULT_VARIABLE result
    ERROR_VARIABLE error
    OUTPUT_QUIET)
  # CMake wraps a long message across lines
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  if(expected STREQUAL "")
    set(ok FALSE)
    if(result EQUAL 0)
      set(ok TRUE)
    endif()
  else()
    string(FIND "${error}" "${expected}" at)
    set(ok FALSE)
    if(NOT result EQUAL 0 AND at GREATER -1)
      set(ok TRUE)
    endif()
  endif()
  if(ok)
    message(STATUS "PASS ${case}")
  else()
    message(STATUS "FAIL ${case}: exit ${result}, expected \"${expected}\", got:\n${error}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  endif()
endfunction()

# Bytes a text file cannot hold but a damaged rule set may: "SRS", a version
# byte, and what follows.
string(ASCII 83 82 83 4 120 218 version4)
string(ASCII 83 82 83 2 version2alone)
string(ASCII 83 82 83 2 80 76 65 67 69 version2text)

expect(compiled_sets KEEP "")
expect(missing REMOVE "geoip-cn.srs is missing")
expect(folder_in_its_place DIRECTORY "geoip-cn.srs is missing")
expect(placeholder_text "VEXIL PLACEHOLDER RULE SET geoip-cn.srs\n" "is not a sing-box binary rule set")
expect(empty "" "is not a sing-box binary rule set")
expect(magic_alone "SRS" "ends before its version byte")
expect(version_4 "${version4}" "has rule-set version 4; sing-box 1.12 reads versions 1 to 3")
expect(cut_after_version "${version2alone}" "ends right after its version byte")
expect(text_after_version "${version2text}" "no zlib stream follows its version byte")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
