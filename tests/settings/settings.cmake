# Loading and saving the seven settings in the window: the store and the sealed
# password on Linux; on Windows the settings key, with an older program's values.
quintrel_test(NAME tst_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settings.cpp)
quintrel_test(NAME tst_settings_win SYSTEMS windows LOCKS registry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settings_win.cpp ${PROJECT_SOURCE_DIR}/tests/common/other_program.cpp)
if(WIN32)
  target_link_libraries(tst_settings_win PRIVATE advapi32 crypt32)
endif()
