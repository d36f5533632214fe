# The macOS application bundle and its disk image.
#
# Read by every configure: the settings are checked, and Info.plist and
# icon.icns are made in build/macos/ on any system, so the Linux build and its
# tests catch a broken bundle description before a Mac build does. Only
# vexil_mac_bundle() turns the program into a bundle, and only on macOS.
#
#   VEXIL.app/Contents/Info.plist      (shown in Finder and the menu bar as "Orba加速")
#   VEXIL.app/Contents/MacOS/VEXIL, sing-box
#   VEXIL.app/Contents/Resources/icon.icns, rules/

set(VEXIL_BUNDLE_IDENTIFIER "app.vexil.client" CACHE STRING "macOS bundle identifier (reverse DNS)")
set(VEXIL_BUNDLE_BUILD "${PROJECT_VERSION}" CACHE STRING "macOS bundle build number (CFBundleVersion)")
# 12.0: macOS 11's own libcurl is 7.64, older than the 7.77 the panel bridge needs
# (host/CMakeLists.txt); checked against the libcurl the build links below.
set(VEXIL_MACOS_MINIMUM "12.0" CACHE STRING "Oldest macOS the bundle declares it runs on")
vexil_replace_cached(VEXIL_MACOS_MINIMUM "11.0" "12.0")
set(VEXIL_PRODUCT_NAME "VEXIL")
set(VEXIL_DISPLAY_NAME "Orba加速")
set(VEXIL_BUNDLE_EXECUTABLE "VEXIL")

if(NOT VEXIL_BUNDLE_IDENTIFIER MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
  message(FATAL_ERROR "VEXIL_BUNDLE_IDENTIFIER must be a reverse-DNS name of letters, digits, hyphens and dots: ${VEXIL_BUNDLE_IDENTIFIER}")
endif()
if(NOT VEXIL_BUNDLE_BUILD MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "VEXIL_BUNDLE_BUILD must be one to three numbers separated by dots: ${VEXIL_BUNDLE_BUILD}")
endif()
if(NOT VEXIL_MACOS_MINIMUM MATCHES "^[0-9]+\\.[0-9]+(\\.[0-9]+)?$")
  message(FATAL_ERROR "VEXIL_MACOS_MINIMUM must be a macOS version such as 11.0: ${VEXIL_MACOS_MINIMUM}")
endif()
if(APPLE AND CMAKE_OSX_DEPLOYMENT_TARGET AND CMAKE_OSX_DEPLOYMENT_TARGET VERSION_GREATER VEXIL_MACOS_MINIMUM)
  message(FATAL_ERROR "VEXIL_MACOS_MINIMUM (${VEXIL_MACOS_MINIMUM}) is older than the deployment target ${CMAKE_OSX_DEPLOYMENT_TARGET} the code is built for")
endif()

set(VEXIL_MACOS_DIR ${CMAKE_BINARY_DIR}/macos)
configure_file(${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in ${VEXIL_MACOS_DIR}/Info.plist @ONLY)
set(VEXIL_BUNDLE_LOCALIZATIONS zh-Hans en)
foreach(_lang IN LISTS VEXIL_BUNDLE_LOCALIZATIONS)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/macos/${_lang}.lproj/InfoPlist.strings.in
                 ${VEXIL_MACOS_DIR}/${_lang}.lproj/InfoPlist.strings @ONLY)
endforeach()

# Every image of the icon is rendered from one vector source at build time:
# 16, 32, 128, 256 and 512 points, each also at double density (up to 1024 px).
set(VEXIL_ICON_SOURCE ${PROJECT_SOURCE_DIR}/icons/icon.svg)
set(_vexil_icon_dir ${VEXIL_MACOS_DIR}/icon.iconset)
set(_vexil_icon_pngs "")
foreach(_size IN ITEMS 16 32 128 256 512)
  list(APPEND _vexil_icon_pngs ${_vexil_icon_dir}/icon_${_size}x${_size}.png ${_vexil_icon_dir}/icon_${_size}x${_size}@2x.png)
endforeach()
set(VEXIL_ICNS ${VEXIL_MACOS_DIR}/icon.icns)
add_custom_command(
  OUTPUT ${VEXIL_ICNS} ${_vexil_icon_pngs}
  COMMAND vexil-icon-render ${VEXIL_ICON_SOURCE} ${_vexil_icon_dir}
  COMMAND vexil-icns ${VEXIL_ICNS} ${_vexil_icon_pngs}
  DEPENDS vexil-icon-render vexil-icns ${VEXIL_ICON_SOURCE}
  COMMENT "Making icon.icns from icons/icon.svg"
  VERBATIM)
add_custom_target(vexil_icns ALL DEPENDS ${VEXIL_ICNS})

# The oldest macOS the libcurl the program links runs on: the system's own
# (macOS 12 is the first with 7.77), or the one the build links and the Qt
# deployment copies into the bundle, which says so in its load commands.
function(vexil_check_macos_minimum_for_curl)
  if(NOT APPLE)
    return()
  endif()
  get_target_property(_curl CURL::libcurl IMPORTED_LOCATION)
  if(NOT _curl)
    set(_curl "${CURL_LIBRARY}")
  endif()
  if(_curl MATCHES "^/usr/lib/" OR _curl MATCHES "\\.sdk/")
    set(_needs "12.0")
  else()
    execute_process(COMMAND ${CMAKE_OTOOL} -l "${_curl}" OUTPUT_VARIABLE _commands ERROR_QUIET)
    set(_needs "")
    if(_commands MATCHES "minos ([0-9]+\\.[0-9]+)")
      set(_needs "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(_needs AND _needs VERSION_GREATER VEXIL_MACOS_MINIMUM)
    message(FATAL_ERROR "libcurl (${_curl}) needs macOS ${_needs}, later than VEXIL_MACOS_MINIMUM ${VEXIL_MACOS_MINIMUM}: "
                        "raise VEXIL_MACOS_MINIMUM or link a libcurl built for older systems")
  endif()
endfunction()

# Makes `target` a bundle laid out as above. Called where the target is made:
# CMake attaches build steps to a target only in the directory that created it.
function(vexil_mac_bundle target)
  set_target_properties(${target} PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_INFO_PLIST ${VEXIL_MACOS_DIR}/Info.plist
    OUTPUT_NAME ${VEXIL_BUNDLE_EXECUTABLE})
  add_dependencies(${target} vexil_icns vexil_rule_sets sing-box)
  # The engine and the rule sets are made by other targets (or copied from a
  # release's files), so they are placed into the bundle after the link.
  set(_contents "$<TARGET_BUNDLE_CONTENT_DIR:${target}>")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_contents}/${VEXIL_BUNDLE_ENGINE_DIR} ${_contents}/${VEXIL_BUNDLE_RESOURCE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/bin/${VEXIL_ENGINE_NAME} ${_contents}/${VEXIL_BUNDLE_ENGINE_DIR}/${VEXIL_ENGINE_NAME}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_BINARY_DIR}/bin/${VEXIL_RULES_SUBDIR} ${_contents}/${VEXIL_BUNDLE_RESOURCE_DIR}/${VEXIL_RULES_SUBDIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${VEXIL_ICNS} ${_contents}/${VEXIL_BUNDLE_RESOURCE_DIR}/icon.icns
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${VEXIL_MACOS_DIR}/zh-Hans.lproj ${_contents}/${VEXIL_BUNDLE_RESOURCE_DIR}/zh-Hans.lproj
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${VEXIL_MACOS_DIR}/en.lproj ${_contents}/${VEXIL_BUNDLE_RESOURCE_DIR}/en.lproj
    VERBATIM)

  install(TARGETS ${target} BUNDLE DESTINATION .)
  # Qt's frameworks, plugins and QML modules go inside the bundle, so the
  # image runs on a Mac without Qt (macdeployqt, driven by Qt's own script).
  if(COMMAND qt_generate_deploy_qml_app_script)
    qt_generate_deploy_qml_app_script(TARGET ${target} OUTPUT_SCRIPT _deploy NO_UNSUPPORTED_PLATFORM_ERROR)
    install(SCRIPT ${_deploy})
  else()
    message(WARNING "This Qt has no deployment script: the bundle will need Qt installed on the Mac that runs it")
  endif()

endfunction()
