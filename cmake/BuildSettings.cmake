# Values a deployment sets at configure time. The defaults point at the demo
# panel on loopback so that a fresh build runs end to end on one machine.
set(VEXIL_PANEL_BASE_URL "http://127.0.0.1:18080" CACHE STRING "Panel base URL")
set(VEXIL_ENDPOINT_DOC_URLS "http://127.0.0.1:18080/endpoints/primary.json,http://127.0.0.1:18080/endpoints/backup.json" CACHE STRING "Endpoint document URLs, separated by commas")
set(VEXIL_ENDPOINT_FALLBACK_DOC_URLS "http://127.0.0.1:18080/endpoints/config.json;http://localhost:18080/endpoints/config.json" CACHE STRING "Endpoint document URLs used when VEXIL_ENDPOINT_DOC_URLS yields none, separated by semicolons")
set(VEXIL_LATEST_DOMAIN_LABEL "DEMO.VEXIL.TEST" CACHE STRING "Service address label at the foot of the home tab (an upper-case host name)")
set(VEXIL_LATEST_DOMAIN_URL "http://127.0.0.1:18080/" CACHE STRING "Latest-domain address")
set(VEXIL_DIAGNOSTICS_ACCESS_CODE "20250101" CACHE STRING "Access code of the endpoint diagnostics page (eight digits)")
set(VEXIL_DELAY_PROBE_URL "http://127.0.0.1:18080/generate_204" CACHE STRING "URL used for engine delay tests")
set(VEXIL_IP_LOOKUP_URLS "http://127.0.0.1:18080/ip/1;http://127.0.0.1:18080/ip/2;http://127.0.0.1:18080/ip/3;http://127.0.0.1:18080/ip/4" CACHE STRING "Four public address lookup services, separated by semicolons")
set(VEXIL_REGISTER_EMAIL_DOMAINS "gmail.com;qq.com;163.com;126.com;outlook.com;hotmail.com;live.com;yahoo.com;icloud.com;foxmail.com;sina.com;sohu.com;yeah.net;aliyun.com;139.com;189.cn;wo.cn" CACHE STRING "E-mail domains offered at registration, separated by semicolons")
set(VEXIL_REMOTE_DNS_TLS_NAME "dns.google" CACHE STRING "TLS server name of the remote DNS server")
set(VEXIL_PANEL_TIME_ZONE "Asia/Shanghai" CACHE STRING "IANA time zone in which the panel stamps its days and resets traffic")
set(VEXIL_ENGINE_BINARY "" CACHE FILEPATH "A real sing-box executable to ship instead of the built-in stand-in")
# Build folders keep a cached value after its meaning changed: one that now
# stands for something else is replaced by what does.
macro(vexil_replace_cached var old new)
  if("${${var}}" STREQUAL "${old}")
    set_property(CACHE ${var} PROPERTY VALUE "${new}")
    set(${var} "${new}")
  endif()
endmacro()

# Read once at build time and compiled in (cmake/CaRoots.cmake); the program
# never opens a CA file of its own.
if(APPLE)
  set(_default_ca "/etc/ssl/cert.pem")
else()
  set(_default_ca "/etc/ssl/certs/ca-certificates.crt")
endif()
set(VEXIL_CA_BUNDLE "${_default_ca}" CACHE FILEPATH "PEM bundle of trust roots (the Mozilla set) built into the panel bridge")
# Mac build folders from when the bridge read a file at run time cache an
# empty value, which then meant libcurl's own default.
vexil_replace_cached(VEXIL_CA_BUNDLE "" "${_default_ca}")
include(${CMAKE_CURRENT_LIST_DIR}/CaRoots.cmake)
vexil_check_ca_bundle("${VEXIL_CA_BUNDLE}")
set(VEXIL_RULE_SETS_DIR "" CACHE PATH "Folder with the real geosite-cn.srs, geoip-cn.srs and geosite-geolocation-!cn.srs for a release build; empty compiles the lists in rules/")
# Build folders configured when rules/ held placeholder files still have it
# cached here; rules/ now holds the source lists, which empty stands for.
vexil_replace_cached(VEXIL_RULE_SETS_DIR "${PROJECT_SOURCE_DIR}/rules" "")
include(${CMAKE_CURRENT_LIST_DIR}/RuleSets.cmake)
if(NOT VEXIL_RULE_SETS_DIR STREQUAL "")
  vexil_check_rule_sets_dir("${VEXIL_RULE_SETS_DIR}")
endif()

if(NOT VEXIL_DIAGNOSTICS_ACCESS_CODE MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "VEXIL_DIAGNOSTICS_ACCESS_CODE must be eight decimal digits")
endif()

# A semicolon list becomes the body of a C++ initializer list of string literals.
function(vexil_cxx_string_list out list)
  set(items "")
  foreach(item IN LISTS list)
    string(REPLACE "\\" "\\\\" item "${item}")
    string(REPLACE "\"" "\\\"" item "${item}")
    list(APPEND items "QStringLiteral(\"${item}\")")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# Build folders from before the setting became one comma-separated text still
# cache it with semicolons.
string(REPLACE ";" "," VEXIL_ENDPOINT_DOC_URLS_TEXT "${VEXIL_ENDPOINT_DOC_URLS}")
string(REPLACE "\"" "\\\"" VEXIL_ENDPOINT_DOC_URLS_TEXT "${VEXIL_ENDPOINT_DOC_URLS_TEXT}")
vexil_cxx_string_list(VEXIL_ENDPOINT_FALLBACK_DOC_URLS_CXX "${VEXIL_ENDPOINT_FALLBACK_DOC_URLS}")
vexil_cxx_string_list(VEXIL_IP_LOOKUP_URLS_CXX "${VEXIL_IP_LOOKUP_URLS}")
vexil_cxx_string_list(VEXIL_REGISTER_EMAIL_DOMAINS_CXX "${VEXIL_REGISTER_EMAIL_DOMAINS}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/vexil/build_settings.h @ONLY)

add_library(vexil_build_settings INTERFACE)
target_include_directories(vexil_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(vexil_build_settings INTERFACE Qt6::Core)
