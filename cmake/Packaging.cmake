# What `cmake --install` puts where, and the packages CPack makes of it: a disk
# image of the bundle on macOS, a .deb elsewhere. The folders come from
# cmake/Layout.cmake, where the program's own lookup takes them from too.

option(VEXIL_DEMO_PACKAGE "Allow a package that carries the engine stand-in; it is named vexil-demo and says so" OFF)
if(NOT APPLE)
  option(VEXIL_SYSTEM_ENGINE "Depend on the system's sing-box (/usr/bin/sing-box) instead of shipping an engine" OFF)
endif()

set(CPACK_PACKAGE_NAME "vexil")
set(CPACK_PACKAGE_VENDOR "VEXIL")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VEXIL_DISPLAY_NAME}: sing-box client for board-style subscription panels")
set(VEXIL_PACKAGE_MAINTAINER "VEXIL <packages@vexil.invalid>" CACHE STRING "Maintainer named in the .deb")
set(CPACK_PACKAGE_CONTACT "${VEXIL_PACKAGE_MAINTAINER}")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)

# The stand-in connects directly, without any proxy: a package that carries it
# under the product's name would tell its user that their traffic is
# protected. cmake/CPackProject.cmake refuses such a package, or names it
# vexil-demo when asked for one (here or with `cpack -D VEXIL_DEMO_PACKAGE=ON`).
if(VEXIL_ENGINE_BINARY OR VEXIL_SYSTEM_ENGINE)
  set(CPACK_VEXIL_ENGINE_IS_STANDIN OFF)
else()
  set(CPACK_VEXIL_ENGINE_IS_STANDIN ON)
endif()
set(CPACK_VEXIL_DEMO_PACKAGE ${VEXIL_DEMO_PACKAGE})
set(CPACK_VEXIL_DISPLAY_NAME "${VEXIL_DISPLAY_NAME}")
set(CPACK_VEXIL_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake")

if(APPLE)
  # The bundle itself is made in app/, beside the program's target.
  set(CPACK_GENERATOR DragNDrop)
  set(CPACK_DMG_VOLUME_NAME "${VEXIL_DISPLAY_NAME}")
  set(CPACK_DMG_FORMAT UDZO)
  set(CPACK_PACKAGE_FILE_NAME "VEXIL-${PROJECT_VERSION}-macOS")
else()
  install(TARGETS vexil RUNTIME DESTINATION ${VEXIL_INSTALL_BIN_DIR})
  if(NOT VEXIL_SYSTEM_ENGINE)
    install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/${VEXIL_ENGINE_NAME} DESTINATION ${VEXIL_INSTALL_ENGINE_DIR})
    # A copied release engine is not a target, so CPack's stripping passes it by.
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND [[${CMAKE_STRIP}]] --strip-unneeded
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VEXIL_INSTALL_ENGINE_DIR}/${VEXIL_ENGINE_NAME}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()
    ")
  endif()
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
  # A new build of the same version installs over an older one only with a
  # higher revision.
  set(VEXIL_DEB_REVISION "1" CACHE STRING "Debian revision of the package (6.1.2-REVISION)")
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${VEXIL_DEB_REVISION}")
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  # Libraries come from dpkg-shlibdeps; what the program loads by name at run
  # time it cannot see (cmake/DebDepends.cmake).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  include(${CMAKE_CURRENT_LIST_DIR}/DebDepends.cmake)
  vexil_deb_runtime_depends(_runtime_depends _runtime_files)
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/runtime-files.txt "${_runtime_files}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_runtime_depends}")
  if(VEXIL_SYSTEM_ENGINE)
    # The first engine whose configuration the builder writes (typed DNS servers, rule actions).
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", sing-box (>= 1.12)")
  endif()
  # gsettings sets the GNOME system proxy; the CJK font draws the screens'
  # texts; stock GNOME shows no tray icon without the AppIndicator extension.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libglib2.0-bin, fonts-noto-cjk, gnome-shell-extension-appindicator")
  # The copyright file and the changelog go into /usr/share/doc/<package>,
  # whose name is only known when CPack runs.
  set(CPACK_INSTALL_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/DebDocs.cmake")
endif()

include(CPack)
