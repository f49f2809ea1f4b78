# The first-run demo, the installed files and the package's parts of the Linux
# desktop install; the Windows installer and the demo of the Windows build.
if(WIN32)
  # The installer made by cpack -G NSIS: a silent install under Wine, the
  # installed program's window, a silent uninstall that leaves nothing; neither
  # the installer nor the uninstaller touching a running copy; installs repeated
  # and over an older version; the licence page (a prefix of its own, on the
  # tests' X session).
  add_test(NAME installer
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_installer.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(installer PROPERTIES TIMEOUT 600 LABELS "x11;installer"
    ENVIRONMENT "QUINTREL_WINE=${QUINTREL_WINE}")
  # The demo server of the ZIP: the demo configuration it stores, and the whole
  # cycle in the window with it as the interpreter.
  quintrel_test(NAME tst_demo_cycle_win SYSTEMS windows LOCKS registry TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_demo_cycle_win.cpp ${PROJECT_SOURCE_DIR}/tests/common/other_program.cpp)
  target_link_libraries(tst_demo_cycle_win PRIVATE advapi32 crypt32)
  target_compile_definitions(tst_demo_cycle_win PRIVATE QUINTREL_DEMO_SERVER="$<TARGET_FILE:quintrel_demo_server>")
  add_dependencies(tst_demo_cycle_win quintrel_demo_server)
  return()
endif()
find_program(QUINTREL_PYTHON3 NAMES python3 REQUIRED)

# The demo server on its own: options, console lines, loopback, the shutdown page.
add_test(NAME demo_server COMMAND ${QUINTREL_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/test_demo_server.py)
set_tests_properties(demo_server PROPERTIES TIMEOUT 120
  ENVIRONMENT "QUINTREL_DEMO_SERVER=${PROJECT_SOURCE_DIR}/tools/demo-server/quintrel-demo-server.py")

# tools/demo-config.sh against the program's own store.
quintrel_test(NAME tst_demo_config SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_demo_config.cpp)

# cmake --install of this build tree: launcher, AppStream file and icons validated.
add_test(NAME install_files
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_install.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
          ${PROJECT_VERSION})
set_tests_properties(install_files PROPERTIES TIMEOUT 120)

# The Debian package of this build, as lintian reads it: no error.
add_test(NAME debian_package COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_package.sh ${PROJECT_BINARY_DIR})
set_tests_properties(debian_package PROPERTIES TIMEOUT 300)

# The whole first-run cycle in the window: demo configuration, Iniciar, the log,
# Parar. It waits for the focus on the shared display.
quintrel_test(NAME tst_demo_cycle SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_demo_cycle.cpp X11 TIMEOUT 180 LOCKS x_display)
