# Private folders and files: modes, owners and links on Linux; links, junctions
# and wrong kinds on Windows.
quintrel_test(NAME tst_private_folder LIBS quintrel_system
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_private_folder.cpp)
quintrel_test(NAME tst_private_folder_win SYSTEMS windows LIBS quintrel_system
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_private_folder_win.cpp)
