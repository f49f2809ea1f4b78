# The Windows back ends against the system's own registry, data-protection API
# and processes (under Wine in the cross build), and the stand-in child.
if(NOT WIN32)
  return()
endif()

# The stand-in for python.exe on z2.py, linked statically so that it runs
# wherever it is copied, without the toolchain's DLLs beside it.
add_executable(standin_z2 ${PROJECT_SOURCE_DIR}/tests/fixtures/win/standin_z2.cpp)
target_compile_options(standin_z2 PRIVATE -municode)
target_link_options(standin_z2 PRIVATE -municode -static)
target_link_libraries(standin_z2 PRIVATE ws2_32)

set(_other ${CMAKE_CURRENT_LIST_DIR}/other_program.cpp)
# Keys of their own, under Software\QuintrelTest: may run beside anything.
quintrel_test(NAME tst_registry_win SYSTEMS windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_registry_win.cpp ${_other})
quintrel_test(NAME tst_data_protection_win SYSTEMS windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_data_protection_win.cpp ${_other})
# The settings key itself.
quintrel_test(NAME tst_settings_win SYSTEMS windows LOCKS registry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settings_win.cpp ${_other})
quintrel_test(NAME tst_private_folder_win SYSTEMS windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_private_folder_win.cpp)
foreach(t tst_registry_win tst_data_protection_win tst_settings_win)
  target_link_libraries(${t} PRIVATE advapi32 crypt32)
endforeach()

quintrel_test(NAME tst_command_line_win SYSTEMS windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_command_line_win.cpp)
target_link_libraries(tst_command_line_win PRIVATE shell32)
target_compile_definitions(tst_command_line_win PRIVATE QUINTREL_STANDIN="$<TARGET_FILE:standin_z2>")
add_dependencies(tst_command_line_win standin_z2)

quintrel_test(NAME tst_console_log_win SYSTEMS windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_console_log_win.cpp)

# Real children; the drain files go to a %LOCALAPPDATA% of each test's own.
quintrel_test(NAME tst_dos_command_win SYSTEMS windows TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dos_command_win.cpp)
target_compile_definitions(tst_dos_command_win PRIVATE QUINTREL_STANDIN="$<TARGET_FILE:standin_z2>")
add_dependencies(tst_dos_command_win standin_z2 quintrel_keeper)

# On the X session: only there would a console window show.
quintrel_test(NAME tst_console_hidden_win SYSTEMS windows X11 TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_console_hidden_win.cpp)
target_compile_definitions(tst_console_hidden_win PRIVATE QUINTREL_STANDIN="$<TARGET_FILE:standin_z2>")
add_dependencies(tst_console_hidden_win standin_z2 quintrel_keeper)
