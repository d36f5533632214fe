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
set(VEXIL_MACOS_MINIMUM "11.0" CACHE STRING "Oldest macOS the bundle declares it runs on")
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

set(_vexil_icon_pngs
    ${PROJECT_SOURCE_DIR}/icons/32x32.png
    ${PROJECT_SOURCE_DIR}/icons/128x128.png
    ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png)
set(VEXIL_ICNS ${VEXIL_MACOS_DIR}/icon.icns)
add_custom_command(
  OUTPUT ${VEXIL_ICNS}
  COMMAND vexil-icns ${VEXIL_ICNS} ${_vexil_icon_pngs}
  DEPENDS vexil-icns ${_vexil_icon_pngs}
  COMMENT "Making icon.icns"
  VERBATIM)
add_custom_target(vexil_icns ALL DEPENDS ${VEXIL_ICNS})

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
