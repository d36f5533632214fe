# Run by CPack while it stages the .deb (CPACK_INSTALL_SCRIPTS), when the
# package's name (vexil or vexil-demo) is known: Debian's copyright file and
# changelog in /usr/share/doc/<package>.
set(_doc "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${_doc}")
file(COPY_FILE "${CPACK_VEXIL_SOURCE_DIR}/packaging/linux/copyright" "${_doc}/copyright")
set(VEXIL_PACKAGE "${CPACK_PACKAGE_NAME}")
set(VEXIL_VERSION "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(VEXIL_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
configure_file("${CPACK_VEXIL_SOURCE_DIR}/packaging/linux/changelog.in" "${_doc}/changelog.Debian" @ONLY)
# gzip -n: no name or time stamp inside, so the same input makes the same package.
execute_process(COMMAND gzip -9nf "${_doc}/changelog.Debian" COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${_doc}/copyright" "${_doc}/changelog.Debian.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
