# The quoting of a Windows child's command line: pure, built and run on both systems.
quintrel_test(NAME tst_command_line SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_command_line.cpp SYSTEMS unix windows)
