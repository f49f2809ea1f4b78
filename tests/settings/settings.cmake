# The settings store, the sealing of the password, load and save, the pickers.
quintrel_test(NAME tst_registry_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_registry_store.cpp SYSTEMS unix windows)
quintrel_test(NAME tst_data_protection SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_data_protection.cpp)

# A second instance that loads and saves as the window does, for the tests of
# several instances, of a killed save and of an account without write rights.
add_executable(settings_store_helper ${CMAKE_CURRENT_LIST_DIR}/store_helper.cpp)
target_link_libraries(settings_store_helper PRIVATE quintrel_lib)

quintrel_test(NAME tst_registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_registry.cpp TIMEOUT 300)
if(TARGET tst_registry)
  target_compile_definitions(tst_registry PRIVATE QUINTREL_STORE_HELPER="$<TARGET_FILE:settings_store_helper>")
  add_dependencies(tst_registry settings_store_helper)
endif()

quintrel_test(NAME tst_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settings.cpp)
