# The installer made by cpack -G NSIS: a silent install under Wine, the installed
# program's window, a silent uninstall that leaves nothing (a prefix of its own,
# on the tests' X session).
if(NOT WIN32)
  return()
endif()
add_test(NAME installer
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_installer.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(installer PROPERTIES TIMEOUT 300 LABELS "x11;installer"
  ENVIRONMENT "QUINTREL_WINE=${QUINTREL_WINE}")
