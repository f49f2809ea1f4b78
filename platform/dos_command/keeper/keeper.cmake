# quintrel-keeper.exe, which keeps a console child going after the program has
# ended (console_process_win.cpp starts it from the program's own folder).
# Linked statically: it must run without the program's DLLs being loadable.
add_executable(quintrel_keeper ${CMAKE_CURRENT_LIST_DIR}/console_keeper_win.cpp)
set_target_properties(quintrel_keeper PROPERTIES OUTPUT_NAME quintrel-keeper)
# The project's warnings; none of its Qt settings matter to a program without Qt.
target_link_libraries(quintrel_keeper PRIVATE quintrel_cfg)
target_compile_options(quintrel_keeper PRIVATE -municode)
target_link_options(quintrel_keeper PRIVATE -municode -static)
install(TARGETS quintrel_keeper RUNTIME DESTINATION .)
if(QUINTREL_BUILD_TESTS)
  # The tests run from the tests folder, and look for it beside themselves.
  add_custom_command(TARGET quintrel_keeper POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/tests
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quintrel_keeper> ${PROJECT_BINARY_DIR}/tests/
    VERBATIM)
endif()
