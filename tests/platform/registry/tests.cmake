# The registry accessor and its store: the file store's format on Linux, the
# system's registry on Windows (under Wine, keys of their own under
# Software\QuintrelTest), and TRegistry with several instances at once.
quintrel_test(NAME tst_registry_store SYSTEMS unix windows LIBS quintrel_registry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_registry_store.cpp)
quintrel_test(NAME tst_registry_win SYSTEMS windows LIBS quintrel_registry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_registry_win.cpp ${PROJECT_SOURCE_DIR}/tests/common/other_program.cpp)
if(WIN32)
  target_link_libraries(tst_registry_win PRIVATE advapi32 crypt32)
endif()

# A second instance that loads and saves the settings' values as the window
# does, for the tests of several instances, of a killed save and of an account
# without write rights.
if(NOT WIN32)
  add_executable(registry_store_helper ${CMAKE_CURRENT_LIST_DIR}/store_helper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_values.h)
  target_link_libraries(registry_store_helper PRIVATE quintrel_registry quintrel_test_helpers)
endif()
quintrel_test(NAME tst_registry LIBS quintrel_registry TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_registry.cpp ${CMAKE_CURRENT_LIST_DIR}/settings_values.h)
if(TARGET tst_registry)
  target_compile_definitions(tst_registry PRIVATE QUINTREL_STORE_HELPER="$<TARGET_FILE:registry_store_helper>")
  add_dependencies(tst_registry registry_store_helper)
endif()
