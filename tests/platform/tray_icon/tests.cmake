# The tray component on an X session of its own (it clicks at screen positions
# and kills the tray host), so it runs beside any other test.
quintrel_test(NAME tst_tray_icon X11 TIMEOUT 180 LIBS quintrel_tray_icon
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tray_icon.cpp)
