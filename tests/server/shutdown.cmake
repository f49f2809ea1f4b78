# Shutdown request: the address, the three handlers and the end.
quintrel_test(NAME tst_shutdown_address LIBS quintrel_server SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_shutdown_address.cpp SYSTEMS unix windows)
quintrel_test(NAME tst_shutdown SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_shutdown.cpp
  ${PROJECT_SOURCE_DIR}/tests/common/http_recorder.h ${PROJECT_SOURCE_DIR}/tests/common/standin.h
  TIMEOUT 180 SYSTEMS unix windows)
quintrel_test_uses(tst_shutdown standin_z2 http_recorder)
if(WIN32)
  # The window loads and keeps its settings in the prefix's settings key.
  set_tests_properties(tst_shutdown PROPERTIES RESOURCE_LOCK registry)
endif()
# The real binary on an X session of the test's own (it activates and closes
# windows, so it must not share a display with tests beside it).
quintrel_test(NAME tst_shutdown_end SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_shutdown_end.cpp
  ${PROJECT_SOURCE_DIR}/tests/common/http_recorder.h X11 TIMEOUT 240)
quintrel_test_uses(tst_shutdown_end http_recorder)
if(TARGET tst_shutdown_end)
  add_dependencies(tst_shutdown_end quintrel)
endif()
# The ending again on GNOME and on Xfce.
quintrel_test_on_desktops(tst_shutdown_end gnome xfce)
