# Launching the server and its console log in the window.
quintrel_test(NAME tst_launch_command SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_launch_command.cpp SYSTEMS unix windows)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tst_console.cpp)
  quintrel_test(NAME tst_console SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_console.cpp TIMEOUT 180)
endif()
