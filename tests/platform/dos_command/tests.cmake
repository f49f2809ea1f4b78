# The console-command component: the Windows child's command line (pure, on both
# systems, and against CommandLineToArgvW and a real child on Windows), the line
# cutter, the line store, and the component with real children.
quintrel_test(NAME tst_command_line SYSTEMS unix windows LIBS quintrel_dos_command
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_command_line.cpp)
quintrel_test(NAME tst_line_cutter SYSTEMS unix windows LIBS quintrel_dos_command
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_line_cutter.cpp)
quintrel_test(NAME tst_console_lines LIBS quintrel_dos_command
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_console_lines.cpp)
# Qt Widgets for the modal box a notice is shown in, as the form shows it.
quintrel_test(NAME tst_dos_command TIMEOUT 180 LIBS quintrel_dos_command Qt6::Widgets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dos_command.cpp ${PROJECT_SOURCE_DIR}/tests/common/standin.h)
quintrel_test_uses(tst_dos_command standin_z2)
# The keeper after the program is killed in a flood, on a small file system of
# the test's own (mounted by the test: root only, skipped otherwise).
quintrel_test(NAME tst_keeper TIMEOUT 300 LIBS quintrel_dos_command
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_keeper.cpp)

if(NOT WIN32)
  return()
endif()
quintrel_test(NAME tst_command_line_win SYSTEMS windows LIBS quintrel_dos_command
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_command_line_win.cpp)
target_link_libraries(tst_command_line_win PRIVATE shell32)
quintrel_test_uses(tst_command_line_win standin_z2)
add_dependencies(tst_command_line_win quintrel_keeper)

quintrel_test(NAME tst_console_log_win SYSTEMS windows LIBS quintrel_dos_command
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_console_log_win.cpp)

# Real children; the logs go to a %LOCALAPPDATA% of each test's own.
quintrel_test(NAME tst_dos_command_win SYSTEMS windows TIMEOUT 600 LIBS quintrel_dos_command
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dos_command_win.cpp)
quintrel_test_uses(tst_dos_command_win standin_z2)
add_dependencies(tst_dos_command_win quintrel_keeper)

# quintrel-keeper.exe on its own: the whole output read, whether or not the log takes it.
quintrel_test(NAME tst_keeper_win SYSTEMS windows LIBS quintrel_dos_command
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_keeper_win.cpp)
add_dependencies(tst_keeper_win quintrel_keeper)

# On the X session: only there would a console window show.
quintrel_test(NAME tst_console_hidden_win SYSTEMS windows X11 TIMEOUT 180 LIBS quintrel_dos_command
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_console_hidden_win.cpp)
quintrel_test_uses(tst_console_hidden_win standin_z2)
add_dependencies(tst_console_hidden_win quintrel_keeper)
