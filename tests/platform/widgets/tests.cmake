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
# The first paint's texts drawn ahead while the window manager maps the window;
# it waits for the focus and compares what its windows show on the screen.
quintrel_test(NAME tst_paint_ahead X11 LIBS quintrel_widgets LOCKS x_display
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_paint_ahead.cpp)
# The notebook whose frame is copied from a picture: the same pixels as a
# QTabWidget's, and a paint that hands nothing to Qt's pool; again at 1.25.
# The two compare what their windows show on the screen.
quintrel_test(NAME tst_tabbed_notebook X11 LIBS quintrel_widgets LOCKS x_display
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tabbed_notebook.cpp)
if(TARGET tst_tabbed_notebook)
  add_test(NAME tst_tabbed_notebook_120dpi COMMAND tst_tabbed_notebook)
  get_test_property(tst_tabbed_notebook ENVIRONMENT _notebook_env)
  set_tests_properties(tst_tabbed_notebook_120dpi PROPERTIES ENVIRONMENT "${_notebook_env};QT_SCALE_FACTOR=1.25"
    LABELS x11 TIMEOUT 120 RESOURCE_LOCK x_display)
endif()
