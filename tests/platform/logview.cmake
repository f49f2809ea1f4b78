# The console log view, on the offscreen platform.
quintrel_test(NAME tst_logview SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_logview.cpp TIMEOUT 180 SYSTEMS unix windows)
# The line store the view reads.
quintrel_test(NAME tst_console_lines SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_console_lines.cpp)
