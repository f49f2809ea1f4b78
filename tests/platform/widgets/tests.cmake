# The console's log view and the JPEG loader, on the offscreen platform.
quintrel_test(NAME tst_logview TIMEOUT 180 SYSTEMS unix windows LIBS quintrel_widgets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_logview.cpp)
# The about picture it decodes, compiled into the test as into the window's
# library, at the same resource path.
quintrel_test(NAME tst_jpeg_loader SYSTEMS unix windows LIBS quintrel_widgets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_jpeg_loader.cpp)
if(TARGET tst_jpeg_loader)
  qt_add_resources(tst_jpeg_loader about_picture PREFIX /quintrel BASE ${PROJECT_SOURCE_DIR}/resources
    FILES ${PROJECT_SOURCE_DIR}/resources/about.jpg)
endif()
# How a console line's bytes are read and shown, on both systems.
quintrel_test(NAME tst_console_text SYSTEMS unix windows LIBS quintrel_widgets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_console_text.cpp)
# The path pickers' dialog: the confirmed path with the system's separators.
quintrel_test(NAME tst_open_dialog SYSTEMS unix windows LIBS quintrel_widgets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_open_dialog.cpp)
