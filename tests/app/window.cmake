# The main window, its start and end, the pictures, the error report.
quintrel_test(NAME tst_jpeg_loader SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_jpeg_loader.cpp SYSTEMS unix windows)
quintrel_test(NAME tst_placement SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_placement.cpp SYSTEMS unix windows)
# Each of these starts an X session of its own (see window_session.h).
quintrel_test(NAME tst_window_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_window_process.cpp
              ${CMAKE_CURRENT_LIST_DIR}/window_session.h X11 TIMEOUT 240)
if(TARGET tst_window_process)
  add_dependencies(tst_window_process quintrel)
endif()
quintrel_test(NAME tst_error_report SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_error_report.cpp SYSTEMS unix windows LOCKS registry)
quintrel_test(NAME tst_window_access SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_window_access.cpp SYSTEMS unix windows LOCKS registry)
quintrel_test(NAME tst_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_window.cpp
              ${CMAKE_CURRENT_LIST_DIR}/window_session.h X11 TIMEOUT 180)
