# Read by cpack for each generator: the ZIP holds the folder Quintrel-<version>-win64,
# the installer is Quintrel-<version>-win64-setup.exe.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
  # The installer holds the program only: the demo server (the component "demo")
  # comes with the ZIP, for trying Quintrel out, and stays out of Program Files.
  list(TRANSFORM CPACK_INSTALL_CMAKE_PROJECTS REPLACE "^ALL$" "Unspecified")
endif()
