# The settings store, the sealing of the password, load and save, the pickers.
quintrel_test(NAME tst_registry_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_registry_store.cpp)
quintrel_test(NAME tst_data_protection SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_data_protection.cpp)
