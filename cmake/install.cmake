# Installing Quintrel as a desktop program, and its Debian package.
#
# cmake --install puts the binary in bin/, the launcher in share/applications/, the
# program icon in the hicolor theme (the 32 x 32 picture, larger renderings and the
# scalable motif), the AppStream description in share/metainfo/, the demo server
# with its configuration script in share/quintrel/, the manual pages in
# share/man/man1/ and the copyright and changelog in share/doc/quintrel/.
# cpack -G DEB makes the package.
include(GNUInstallDirs)

set(QUINTREL_APP_ID org.example.Quintrel)
set(_res ${CMAKE_CURRENT_LIST_DIR}/../resources)

install(TARGETS quintrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_res}/desktop/${QUINTREL_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_res}/desktop/${QUINTREL_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 32 48 64 128 256)
  install(FILES ${_res}/icons/hicolor/${size}x${size}/apps/${QUINTREL_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${_res}/motif.svg RENAME ${QUINTREL_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The demo: a stand-in server and the script that points empty settings at it.
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/../tools/demo-config.sh
  DESTINATION ${CMAKE_INSTALL_DATADIR}/quintrel)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/../tools/demo-server/quintrel-demo-server.py
  DESTINATION ${CMAKE_INSTALL_DATADIR}/quintrel/demo-server)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quintrel)
set(CPACK_PACKAGE_VENDOR "The Quintrel team")
set(CPACK_PACKAGE_CONTACT "The Quintrel team <quintrel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control panel for a Zope application server")
set(CPACK_PACKAGE_DESCRIPTION
  "Quintrel starts a Zope application server with the configured Python\n\
interpreter, start script and ports, shows its console output live and stops it\n\
with the server's shutdown request. Window texts in Brazilian Portuguese. A\n\
demo server in /usr/share/quintrel shows the whole cycle before Zope is set up.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY quintrel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's own revision after the program's version (0.7.2-1): a package
# made apart from its source, whose changelog is therefore changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://example.org/quintrel)
# The libraries the binary links (Qt, libsodium, libjpeg) come from dpkg-shlibdeps;
# Qt's window-system plugins are loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-liberation2, python3")

# The manual pages and the changelog carry the version and the day of its release
# in the AppStream file, so that the same tree makes the same files.
file(READ ${_res}/desktop/${QUINTREL_APP_ID}.metainfo.xml _metainfo)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_res}/desktop/${QUINTREL_APP_ID}.metainfo.xml)
string(REPLACE "." "\\." _version_re ${PROJECT_VERSION})
if(NOT _metainfo MATCHES "<release version=\"${_version_re}\" date=\"([0-9]+-[0-9]+-[0-9]+)\"")
  message(FATAL_ERROR "${QUINTREL_APP_ID}.metainfo.xml has no release ${PROJECT_VERSION} with its date")
endif()
set(QUINTREL_RELEASE_DAY ${CMAKE_MATCH_1})
execute_process(COMMAND date -u -R -d "${QUINTREL_RELEASE_DAY}"
  OUTPUT_VARIABLE QUINTREL_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(QUINTREL_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

# gzip -9n: the best compression, without the file's name and time, as Debian asks.
set(_made ${CMAKE_CURRENT_BINARY_DIR}/packaging)
set(_gzipped)
function(quintrel_gzipped in out)
  configure_file(${in} ${_made}/${out} @ONLY)
  add_custom_command(OUTPUT ${_made}/${out}.gz COMMAND gzip -9nkf ${_made}/${out}
    DEPENDS ${_made}/${out} VERBATIM)
  set(_gzipped ${_gzipped} ${_made}/${out}.gz PARENT_SCOPE)
endfunction()
quintrel_gzipped(${_res}/man/quintrel.1.in quintrel.1)
quintrel_gzipped(${_res}/man/quintrel-keeper.1.in quintrel-keeper.1)
quintrel_gzipped(${_res}/debian/changelog.in changelog.Debian)
add_custom_target(quintrel_packaging ALL DEPENDS ${_gzipped})
# Built with the program, so that cmake --install and cpack after a build of the
# program alone find them.
add_dependencies(quintrel quintrel_packaging)

install(FILES ${_made}/quintrel.1.gz ${_made}/quintrel-keeper.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Under the package's name, as Debian's policy has it (CMAKE_INSTALL_DOCDIR would
# take the project's, Quintrel).
install(FILES ${_res}/debian/copyright ${_made}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quintrel)
# lintian's tags that do not apply to this package, each with its reason.
install(FILES ${_res}/debian/lintian-overrides RENAME quintrel
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

include(CPack)
