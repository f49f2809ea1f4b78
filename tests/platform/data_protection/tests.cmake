# Sealing the password: libsodium's seal on Linux; on Windows the data-protection
# API, against what an older program sealed.
quintrel_test(NAME tst_data_protection LIBS quintrel_data_protection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_data_protection.cpp)
quintrel_test(NAME tst_data_protection_win SYSTEMS windows LIBS quintrel_data_protection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_data_protection_win.cpp ${PROJECT_SOURCE_DIR}/tests/common/other_program.cpp)
if(WIN32)
  target_link_libraries(tst_data_protection_win PRIVATE advapi32 crypt32)
endif()
