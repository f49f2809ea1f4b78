# Installing Quintrel as a desktop program, and its Debian package.
#
# cmake --install puts the binary in bin/, the launcher in share/applications/, the
# program icon in the hicolor theme (the 32 x 32 picture, larger renderings and the
# scalable motif), the AppStream description in share/metainfo/, and the demo server
# with its configuration script in share/quintrel/. cpack -G DEB makes the package.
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
  "Quintrel starts a Zope application server with the configured Python interpreter,\n\
start script and ports, shows its console output live and stops it with the\n\
server's shutdown request. Window texts in Brazilian Portuguese. A demo server\n\
in /usr/share/quintrel shows the whole cycle before Zope is set up.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY quintrel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://example.org/quintrel)
# The libraries the binary links (Qt, libsodium, libjpeg) come from dpkg-shlibdeps;
# Qt's window-system plugins are loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-liberation2, python3")
include(CPack)
