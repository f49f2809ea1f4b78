# Launching the server and its console log in the window.
quintrel_test(NAME tst_launch_command LIBS quintrel_server SYSTEMS unix windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_launch_command.cpp)
quintrel_test(NAME tst_console SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_console.cpp
  ${PROJECT_SOURCE_DIR}/tests/common/standin.h TIMEOUT 180 SYSTEMS unix windows)
quintrel_test_uses(tst_console standin_z2)
if(WIN32)
  # The window loads and keeps its settings in the prefix's settings key.
  set_tests_properties(tst_console PROPERTIES RESOURCE_LOCK registry)
endif()
