# The console-command component: its line cutter and the component with real children.
quintrel_test(NAME tst_line_cutter SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_line_cutter.cpp SYSTEMS unix windows)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tst_dos_command.cpp)
  quintrel_test(NAME tst_dos_command SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dos_command.cpp TIMEOUT 180)
endif()
