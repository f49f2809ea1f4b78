# The window on a Wayland desktop of the test's own (weston on its headless
# back end with XWayland, a session bus with a StatusNotifier host: see
# tests/common/wayland_session.h), twice: as the program starts when the
# operator chose no window system, and with QT_QPA_PLATFORM=wayland. Skipped
# (exit code 77) where weston, Xwayland or dbus-daemon is not installed.
quintrel_test(NAME tst_wayland TIMEOUT 180 SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_wayland.cpp
  ${PROJECT_SOURCE_DIR}/tests/common/wayland_session.h ${PROJECT_SOURCE_DIR}/tests/common/standin.h)
if(TARGET tst_wayland)
  quintrel_test_uses(tst_wayland standin_z2 http_recorder sni_watcher)
  target_link_libraries(tst_wayland PRIVATE Qt6::DBus)
  add_test(NAME tst_wayland_native COMMAND tst_wayland)
  get_test_property(tst_wayland ENVIRONMENT _wayland_env)
  set_tests_properties(tst_wayland tst_wayland_native PROPERTIES LABELS wayland SKIP_RETURN_CODE 77 TIMEOUT 180)
  set_tests_properties(tst_wayland tst_wayland_native PROPERTIES ENVIRONMENT "${_wayland_env}")
  # Under the sanitizers a leak's whole stack, so that the suppressions of the
  # Wayland and EGL libraries match it (tools/lsan.supp).
  set(_full_stacks "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
  set_tests_properties(tst_wayland PROPERTIES ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=unset:;${_full_stacks}")
  set_tests_properties(tst_wayland_native PROPERTIES ENVIRONMENT_MODIFICATION
    "QT_QPA_PLATFORM=set:wayland;${_full_stacks}")
endif()
