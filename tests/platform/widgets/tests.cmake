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
# The first paint's texts drawn ahead while the window manager maps the window.
quintrel_test(NAME tst_paint_ahead X11 LIBS quintrel_widgets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_paint_ahead.cpp)
# The notebook whose frame is copied from a picture: the same pixels as a
# QTabWidget's, and a paint that hands nothing to Qt's pool; again at 1.25.
# The two compare what their windows show at one place of the screen: one at a time.
quintrel_test(NAME tst_tabbed_notebook X11 LIBS quintrel_widgets LOCKS tabbed_notebook_place
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tabbed_notebook.cpp)
if(TARGET tst_tabbed_notebook)
  add_test(NAME tst_tabbed_notebook_120dpi COMMAND tst_tabbed_notebook)
  get_test_property(tst_tabbed_notebook ENVIRONMENT _notebook_env)
  set_tests_properties(tst_tabbed_notebook_120dpi PROPERTIES ENVIRONMENT "${_notebook_env};QT_SCALE_FACTOR=1.25"
    LABELS x11 TIMEOUT 120 RESOURCE_LOCK tabbed_notebook_place)
endif()
