# The console's log view and the JPEG loader, on the offscreen platform.
quintrel_test(NAME tst_logview TIMEOUT 180 SYSTEMS unix windows LIBS quintrel_widgets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_logview.cpp)
# The about picture it decodes is compiled into the window's library.
quintrel_test(NAME tst_jpeg_loader SYSTEMS unix windows LIBS quintrel_widgets quintrel_app
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_jpeg_loader.cpp)
# How a console line's bytes are read and shown, on both systems.
quintrel_test(NAME tst_console_text SYSTEMS unix windows LIBS quintrel_widgets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_console_text.cpp)
# The path pickers' dialog: the confirmed path with the system's separators.
quintrel_test(NAME tst_open_dialog SYSTEMS unix windows LIBS quintrel_widgets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_open_dialog.cpp)
