# Read by CPack for every package it makes (CPACK_PROJECT_CONFIG_FILE), after
# the configuration the build wrote and the `cpack -D` definitions: the one
# place that decides whether a package carrying the engine stand-in is made,
# and under which name.

if(CPACK_VEXIL_ENGINE_IS_STANDIN)
  if(NOT (VEXIL_DEMO_PACKAGE OR CPACK_VEXIL_DEMO_PACKAGE))
    message(FATAL_ERROR
      "This build's engine is the stand-in (tools/engine-standin), which connects directly without any "
      "proxy: it is not packaged as the product. Configure with -DVEXIL_ENGINE_BINARY=/path/to/sing-box"
      " (on Linux also -DVEXIL_SYSTEM_ENGINE=ON, to depend on the system's sing-box), or make a"
      " demonstration package named vexil-demo with -DVEXIL_DEMO_PACKAGE=ON"
      " (or `cpack -D VEXIL_DEMO_PACKAGE=ON`).")
  endif()
  set(_demo ON)
else()
  set(_demo OFF)
endif()

# Paragraphs of the extended description, wrapped as Debian wants them (lines
# under 80 columns); CPack puts the summary line first by itself.
set(_about
  "${CPACK_VEXIL_DISPLAY_NAME} signs in to a board-style subscription panel, shows the\nplan, the traffic left and the lines of the account, and connects through\na sing-box engine it runs as a child process, pointing the desktop's proxy\nsettings at it."
  "It lives in the tray: the window's close button only hides it.")
if(_demo)
  set(CPACK_PACKAGE_NAME "vexil-demo")
  set(CPACK_DEBIAN_PACKAGE_NAME "vexil-demo")
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS "vexil")
  set(CPACK_DEBIAN_PACKAGE_REPLACES "vexil")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_VEXIL_DISPLAY_NAME} demonstration: stand-in engine, traffic not proxied")
  list(APPEND _about
    "DEMONSTRATION BUILD: the engine in this package is a stand-in that connects\ndirectly, without any proxy, and the program points at a demo panel on this\ncomputer. Traffic is NOT protected. Install the vexil package for real use.")
  if(CPACK_GENERATOR STREQUAL "DragNDrop")
    set(CPACK_PACKAGE_FILE_NAME "VEXIL-demo-${CPACK_PACKAGE_VERSION}-macOS")
  endif()
else()
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS "vexil-demo")
  set(CPACK_DEBIAN_PACKAGE_REPLACES "vexil-demo")
endif()
list(JOIN _about "\n.\n" _about)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${_about}")
