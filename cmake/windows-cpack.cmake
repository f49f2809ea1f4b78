# Read by cpack for each generator: the ZIP holds the folder Quintrel-<version>-win64,
# the installer is Quintrel-<version>-win64-setup.exe.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
endif()
