# The two tray handlers. Each test starts an X session of its own (it clicks at
# screen positions and kills the tray host), so they run beside any other test.
quintrel_test(NAME tst_tray SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tray.cpp X11 TIMEOUT 240)
quintrel_test(NAME tst_tray_notray SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tray_notray.cpp X11 TIMEOUT 180)
# Runs the program itself.
if(TARGET tst_tray_notray)
  add_dependencies(tst_tray_notray quintrel)
endif()
# Both again on GNOME (GNOME Shell, with the AppIndicator extension's
# notification area and without) and on Xfce (xfwm4, xfce4-panel's taskbar and
# notification area).
quintrel_test_on_desktops(tst_tray gnome xfce)
quintrel_test_on_desktops(tst_tray_notray gnome xfce)
# And where no window manager runs at all: the window stays as it was.
quintrel_test_on_desktops(tst_tray_notray none ARGS staysWhereNothingMinimises)
