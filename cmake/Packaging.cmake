# What `cmake --install` puts where, and the packages CPack makes of it: a disk
# image of the bundle on macOS, a .deb elsewhere. The folders come from
# cmake/Layout.cmake, where the program's own lookup takes them from too.

include(${CMAKE_CURRENT_LIST_DIR}/MacBundle.cmake)

set(CPACK_PACKAGE_NAME "vexil")
set(CPACK_PACKAGE_VENDOR "VEXIL")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VEXIL_DISPLAY_NAME}: sing-box client for board-style subscription panels")
set(VEXIL_PACKAGE_MAINTAINER "VEXIL <packages@vexil.invalid>" CACHE STRING "Maintainer named in the .deb")
set(CPACK_PACKAGE_CONTACT "${VEXIL_PACKAGE_MAINTAINER}")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)

if(APPLE)
  vexil_mac_bundle(vexil)
else()
  install(TARGETS vexil RUNTIME DESTINATION ${VEXIL_INSTALL_BIN_DIR})
  install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/${VEXIL_ENGINE_NAME} DESTINATION ${VEXIL_INSTALL_ENGINE_DIR})
  install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/${VEXIL_RULES_SUBDIR} DESTINATION ${VEXIL_INSTALL_RESOURCE_DIR})

  foreach(_icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
    string(REPLACE ":" ";" _icon "${_icon}")
    list(GET _icon 0 _file)
    list(GET _icon 1 _size)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${_file} DESTINATION share/icons/hicolor/${_size}/apps RENAME vexil.png)
  endforeach()

  # The menu entry names the installed program by its full path, known only
  # when installing (a package's prefix is not the build's).
  set(VEXIL_DESCRIPTION "Subscription proxy client")
  install(CODE "
    set(VEXIL_DISPLAY_NAME [[${VEXIL_DISPLAY_NAME}]])
    set(VEXIL_DESCRIPTION [[${VEXIL_DESCRIPTION}]])
    set(VEXIL_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${VEXIL_INSTALL_BIN_DIR}/vexil\")
    set(_entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/vexil.desktop\")
    message(STATUS \"Installing: \${_entry}\")
    configure_file([[${PROJECT_SOURCE_DIR}/packaging/linux/vexil.desktop.in]] \"\${_entry}\" @ONLY)
  ")

  set(CPACK_GENERATOR DEB)
  # Staged through DESTDIR, so that what is installed sees /usr as its prefix
  # (the menu entry's Exec line), not the staging folder.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX "/usr")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  # Libraries come from dpkg-shlibdeps; what is loaded by name at run time
  # (QML modules, the platform plugins) it cannot see, so it is listed here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "qml6-module-qtqml, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, qml6-module-qtquick-templates, qml6-module-qtquick-dialogs, qml6-module-qtqml-models, qml6-module-qtquick-shapes, qt6-qpa-plugins")
  # gsettings sets the GNOME system proxy; the CJK font draws the screens' texts.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libglib2.0-bin, fonts-noto-cjk")
endif()

include(CPack)
