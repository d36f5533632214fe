# Where the program's own files sit around its executable, for each way it is
# laid out. The build tree, the install rules, the macOS bundle and the
# program's own lookup (through build_settings.h) all take these values, so a
# change here moves every one of them together.
#
#   build tree        bin/vexil, bin/sing-box, bin/rules/
#   installed         <prefix>/bin/vexil, <prefix>/lib/vexil/sing-box,
#                     <prefix>/share/vexil/rules/
#   installed, with the system's engine (a package that depends on sing-box):
#                     <prefix>/bin/vexil, /usr/bin/sing-box, <prefix>/share/vexil/rules/
#   macOS bundle      Contents/MacOS/vexil, Contents/MacOS/sing-box,
#                     Contents/Resources/rules/

set(VEXIL_ENGINE_NAME "sing-box")
set(VEXIL_RULES_SUBDIR "rules")
# Relative to the installation prefix.
set(VEXIL_INSTALL_BIN_DIR "bin")
set(VEXIL_INSTALL_ENGINE_DIR "lib/vexil")
set(VEXIL_INSTALL_RESOURCE_DIR "share/vexil")
# The engine of Debian's (and upstream's) sing-box package; absolute.
set(VEXIL_SYSTEM_ENGINE_DIR "/usr/bin")
# Relative to the bundle's Contents folder.
set(VEXIL_BUNDLE_ENGINE_DIR "MacOS")
set(VEXIL_BUNDLE_RESOURCE_DIR "Resources")

configure_file(${CMAKE_CURRENT_LIST_DIR}/layout.h.in ${CMAKE_BINARY_DIR}/generated/vexil/layout.h @ONLY)
