# Private folders and files (the POSIX back end: modes, owners, links).
quintrel_test(NAME tst_private_folder SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_private_folder.cpp)
