# quintrel-keeper, which keeps a console child going after the program has
# ended (console_process_unix.cpp / console_process_win.cpp start it from the
# program's own folder). No Qt; on Windows linked statically, so that it runs
# without the program's DLLs being loadable.
add_executable(quintrel_keeper ${CMAKE_CURRENT_LIST_DIR}/keeper.h ${CMAKE_CURRENT_LIST_DIR}/keeper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keeper_texts.h ${CMAKE_CURRENT_LIST_DIR}/keeper_texts.cpp ${CMAKE_CURRENT_LIST_DIR}/../log_file.h)
set_target_properties(quintrel_keeper PROPERTIES OUTPUT_NAME quintrel-keeper
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
# Its own folder and the two headers it shares with the console component (the
# calls on an open log, the reserve rule); nothing else of the tree.
quintrel_include_root(quintrel_keeper PRIVATE FOLDER ${CMAKE_CURRENT_LIST_DIR}
  HEADERS platform/dos_command/log_file.h platform/dos_command/log_space.h)
# The project's warnings; none of its Qt settings matter to a program without Qt.
target_link_libraries(quintrel_keeper PRIVATE quintrel_cfg)
if(WIN32)
  target_sources(quintrel_keeper PRIVATE ${CMAKE_CURRENT_LIST_DIR}/keeper_win.cpp ${CMAKE_CURRENT_LIST_DIR}/../log_file_win.cpp)
  target_compile_options(quintrel_keeper PRIVATE -municode)
  target_link_options(quintrel_keeper PRIVATE -municode -static)
  install(TARGETS quintrel_keeper RUNTIME DESTINATION .)
else()
  target_sources(quintrel_keeper PRIVATE ${CMAKE_CURRENT_LIST_DIR}/keeper_unix.cpp ${CMAKE_CURRENT_LIST_DIR}/../log_file_unix.cpp)
  include(GNUInstallDirs)
  # Beside the program, where it looks for it first.
  install(TARGETS quintrel_keeper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(QUINTREL_BUILD_TESTS)
  # The tests run from the tests folder, and look for it beside themselves.
  add_custom_command(TARGET quintrel_keeper POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/tests
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quintrel_keeper> ${PROJECT_BINARY_DIR}/tests/
    VERBATIM)
endif()
