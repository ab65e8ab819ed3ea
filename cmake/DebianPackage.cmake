# CPack settings for "cpack -G DEB" in the build folder. The shared libraries the package
# needs are derived by dpkg-shlibdeps from its executables, the bundled ffmpeg included
# (Qt's X11 platform plugin comes with libqt6gui6, which the window links to).
# No real address by default (".invalid"): set it to whoever builds and hands out the package.
set(VANDREL_PACKAGE_MAINTAINER "Vandrel local build <vandrel@local.invalid>" CACHE STRING
    "The Debian package's maintainer field: whoever builds and hands out the package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vandrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prepares WAV masters for AAC delivery")
set(CPACK_PACKAGE_DESCRIPTION
    "Finds the attenuation after which a WAV master, encoded to AAC and\n\
decoded again, does not clip, and writes attenuated copies.\n\
A window and a command-line tool. This package holds an ffmpeg built\n\
with libfdk_aac and is not to be redistributed.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANDREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# What lintian asks of every package: the copyright file and a compressed changelog (a
# native package's is "changelog.gz"). The manual page is installed compressed too.
set(VANDREL_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
string(TIMESTAMP VANDREL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT ${VANDREL_CHANGELOG} CONTENT
"vandrel (${PROJECT_VERSION}) unstable; urgency=medium\n\n  * Local build.\n\n -- ${VANDREL_PACKAGE_MAINTAINER}  ${VANDREL_CHANGELOG_DATE}\n")
add_custom_command(OUTPUT ${VANDREL_CHANGELOG}.gz
  COMMAND gzip -9nkf ${VANDREL_CHANGELOG}
  DEPENDS ${VANDREL_CHANGELOG})
add_custom_target(vandrel_changelog ALL DEPENDS ${VANDREL_CHANGELOG}.gz)
install(FILES packaging/copyright ${VANDREL_CHANGELOG}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The bundled ffmpeg holds its own FFmpeg libraries on purpose: Debian's have no libfdk_aac.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME vandrel)

include(CPack)
