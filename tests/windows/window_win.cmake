# The main window on Qt's windows platform, on a desktop with Wine's shell (see
# shell_desktop.h); it writes the settings key itself and runs the program. For
# a moment it also sets the prefix's resolution (LogPixels) for a program it
# starts: the lock "registry" keeps the other window tests of the prefix apart.
if(NOT WIN32)
  return()
endif()
quintrel_test(NAME tst_window_win SYSTEMS windows X11 LOCKS registry TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_window_win.cpp ${CMAKE_CURRENT_LIST_DIR}/shell_desktop.h)
add_dependencies(tst_window_win quintrel standin_z2)
# The window's own tests of tests/app, which tests/app/window.cmake builds on Linux.
if(NOT TARGET tst_window)
  quintrel_test(NAME tst_window SYSTEMS windows X11 LOCKS registry TIMEOUT 180
    SOURCES ${PROJECT_SOURCE_DIR}/tests/app/tst_window.cpp ${CMAKE_CURRENT_LIST_DIR}/shell_desktop.h)
endif()
