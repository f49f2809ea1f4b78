# The main window, its start and end, the placement, the error report.
quintrel_test(NAME tst_placement LIBS quintrel_app SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_placement.cpp SYSTEMS unix windows)
# Each of these starts an X session of its own (see tests/common/window_session.h).
quintrel_test(NAME tst_window_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_window_process.cpp
              ${PROJECT_SOURCE_DIR}/tests/common/window_session.h X11 TIMEOUT 240)
if(TARGET tst_window_process)
  add_dependencies(tst_window_process quintrel)
endif()
# Again under GNOME's window manager and Xfce's. xfwm4 maximises a window
# larger than the screen both ways, and places it where it likes then.
quintrel_test_on_desktops(tst_window_process mutter)
quintrel_test_on_desktops(tst_window_process xfce ARGS centredByItsFrame:1280x1024 centredByItsFrame:800x600
  "centredByItsFrame:narrow 320x600" "centredByItsFrame:low 640x200" notResizable carriesItsIcon
  secondStartIsIndependent)
quintrel_test(NAME tst_error_report SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_error_report.cpp SYSTEMS unix windows LOCKS registry)
quintrel_test(NAME tst_window_access SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_window_access.cpp SYSTEMS unix windows LOCKS registry)
# On Windows on a desktop with Wine's shell (tests/common/shell_desktop.h).
quintrel_test(NAME tst_window SYSTEMS unix windows X11 LOCKS registry TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_window.cpp ${PROJECT_SOURCE_DIR}/tests/common/window_session.h
          ${PROJECT_SOURCE_DIR}/tests/common/shell_desktop.h)

# The Windows window on Qt's windows platform, on a desktop with Wine's shell; it
# writes the settings key itself and runs the program. For a moment it also sets
# the prefix's resolution (LogPixels) for a program it starts: the lock
# "registry" keeps the other window tests of the prefix apart.
if(WIN32)
  quintrel_test(NAME tst_window_win SYSTEMS windows X11 LOCKS registry TIMEOUT 300 LIBS quintrel_app dwmapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_window_win.cpp ${PROJECT_SOURCE_DIR}/tests/common/shell_desktop.h)
  add_dependencies(tst_window_win quintrel standin_z2)
endif()

# The labels' check and the about picture again with Qt scaling the window by 1.25, as at 120 dpi.
if(TARGET tst_window)
  add_test(NAME tst_window_120dpi COMMAND tst_window labelsShowTheirWholeText aboutPage)
  get_test_property(tst_window ENVIRONMENT _window_env)
  set_tests_properties(tst_window_120dpi PROPERTIES ENVIRONMENT "${_window_env};QT_SCALE_FACTOR=1.25"
    LABELS x11 TIMEOUT 120 RESOURCE_LOCK registry)
  if(WIN32)
    set_tests_properties(tst_window_120dpi PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endif()
quintrel_test(NAME tst_window_system LIBS quintrel_app SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_window_system.cpp SYSTEMS unix windows)
