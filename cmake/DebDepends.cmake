# The packages of what the program loads by name at run time, which
# dpkg-shlibdeps (reading only the executables' own library links) cannot see:
# the QML modules the screens import and the Qt plugins it needs. Found from
# the screens themselves (qmlimportscanner) and from the plugin files below,
# through dpkg; the shared libraries are left to dpkg-shlibdeps.

# Plugins the program opens by name: the X11 platform (the desktops it
# supports), the SVG reader and icon engine (the account tab's icons), the
# network information backend (the wake and network-change repair).
set(VEXIL_RUNTIME_PLUGINS
    platforms/libqxcb.so
    imageformats/libqsvg.so
    iconengines/libqsvgicon.so
    networkinformation/libqnetworkmanager.so)

# Sets `out` to the comma-separated packages, and `files_out` to the files
# they were found from (one a line), which the package test reads.
function(vexil_deb_runtime_depends out files_out)
  set(_qt_prefix "${QT6_INSTALL_PREFIX}")
  if(_qt_prefix STREQUAL "")
    set(_qt_prefix "/usr")
  endif()
  set(_qml_dir "${_qt_prefix}/${QT6_INSTALL_QML}")
  set(_plugin_dir "${_qt_prefix}/${QT6_INSTALL_PLUGINS}")
  find_program(VEXIL_QMLIMPORTSCANNER qmlimportscanner
               HINTS "${_qt_prefix}/${QT6_INSTALL_LIBEXECS}" NO_DEFAULT_PATH)
  find_program(VEXIL_DPKG_QUERY dpkg-query)
  if(NOT VEXIL_QMLIMPORTSCANNER OR NOT VEXIL_DPKG_QUERY)
    message(FATAL_ERROR "The .deb's dependencies are found with qmlimportscanner and dpkg-query; "
                        "install qt6-declarative-dev-tools and dpkg")
  endif()
  execute_process(
    COMMAND ${VEXIL_QMLIMPORTSCANNER} -rootPath ${PROJECT_SOURCE_DIR}/ui/screens -importPath ${_qml_dir}
    OUTPUT_VARIABLE _imports RESULT_VARIABLE _scanned ERROR_QUIET)
  if(NOT _scanned EQUAL 0)
    message(FATAL_ERROR "qmlimportscanner could not read ui/screens")
  endif()

  set(_files "")
  string(JSON _count LENGTH "${_imports}")
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    string(JSON _path ERROR_VARIABLE _no_path GET "${_imports}" ${_i} path)
    # The program's own modules are compiled in; modules of other styles than
    # the one it uses are listed without a path when they are not installed.
    if(NOT _no_path AND _path MATCHES "^${_qml_dir}/" AND EXISTS "${_path}/qmldir")
      list(APPEND _files "${_path}/qmldir")
    endif()
  endforeach()
  foreach(_plugin IN LISTS VEXIL_RUNTIME_PLUGINS)
    if(NOT EXISTS "${_plugin_dir}/${_plugin}")
      message(FATAL_ERROR "The program needs the Qt plugin ${_plugin_dir}/${_plugin}")
    endif()
    list(APPEND _files "${_plugin_dir}/${_plugin}")
  endforeach()
  list(REMOVE_DUPLICATES _files)

  execute_process(COMMAND ${VEXIL_DPKG_QUERY} -S ${_files}
                  OUTPUT_VARIABLE _owners RESULT_VARIABLE _found ERROR_VARIABLE _why)
  if(NOT _found EQUAL 0)
    message(FATAL_ERROR "Files the program loads belong to no package: ${_why}")
  endif()
  string(REPLACE "\n" ";" _owners "${_owners}")
  set(_packages "")
  foreach(_line IN LISTS _owners)
    if(_line MATCHES "^([^:,]+)(:[a-z0-9]+)?: ")
      list(APPEND _packages "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _packages)
  list(SORT _packages)
  list(JOIN _packages ", " _joined)
  list(JOIN _files "\n" _listed)
  set(${out} "${_joined}" PARENT_SCOPE)
  set(${files_out} "${_listed}\n" PARENT_SCOPE)
endfunction()
