# The binary rule sets the engine configuration names, and the check a folder of
# real ones (VEXIL_RULE_SETS_DIR) passes before a release build takes it.
#
# Also a script, for a quick look at a folder:
#   cmake -DVEXIL_RULE_SETS_DIR=DIR -P cmake/RuleSets.cmake

set(VEXIL_RULE_SET_NAMES geosite-cn geoip-cn "geosite-geolocation-!cn")

# Stops with FATAL_ERROR unless every rule set is in dir and begins as the
# engine needs: "SRS", a version sing-box 1.12 reads (1 to 3; 1.13 added 4),
# and a zlib header. The build reads each file whole later (vexil-rule-set
# check); this catches a wrong folder before anything is built.
function(vexil_check_rule_sets_dir dir)
  foreach(name IN LISTS VEXIL_RULE_SET_NAMES)
    set(file "${dir}/${name}.srs")
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      message(FATAL_ERROR "VEXIL_RULE_SETS_DIR: ${file} is missing")
    endif()
    file(READ "${file}" head LIMIT 6 HEX)
    if(NOT head MATCHES "^535253")
      message(FATAL_ERROR "VEXIL_RULE_SETS_DIR: ${file} is not a sing-box binary rule set (it does not begin with \"SRS\")")
    endif()
    string(SUBSTRING "${head}" 6 2 version)
    if(version STREQUAL "")
      message(FATAL_ERROR "VEXIL_RULE_SETS_DIR: ${file} ends before its version byte")
    endif()
    math(EXPR version "0x${version}")
    if(version LESS 1 OR version GREATER 3)
      message(FATAL_ERROR "VEXIL_RULE_SETS_DIR: ${file} has rule-set version ${version}; sing-box 1.12 reads versions 1 to 3")
    endif()
    if(NOT head MATCHES "^535253..(..)(..)$")
      message(FATAL_ERROR "VEXIL_RULE_SETS_DIR: ${file} ends right after its version byte")
    endif()
    # RFC 1950: the method in the low four bits of the first byte is 8
    # (deflate), and the first two bytes read as one number divide by 31.
    math(EXPR cmf "0x${CMAKE_MATCH_1}")
    math(EXPR flg "0x${CMAKE_MATCH_2}")
    math(EXPR method "${cmf} & 15")
    math(EXPR rest "(${cmf} * 256 + ${flg}) % 31")
    if(NOT method EQUAL 8 OR NOT rest EQUAL 0)
      message(FATAL_ERROR "VEXIL_RULE_SETS_DIR: ${file} is damaged: no zlib stream follows its version byte")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vexil_check_rule_sets_dir("${VEXIL_RULE_SETS_DIR}")
endif()
