# quintrel-demo-server.exe, the demo server of the Windows build (where there is
# no Python for quintrel-demo-server.py), and with --demo-config the demo
# configuration pointing Quintrel at it. A console program beside quintrel.exe,
# on the same Qt DLLs. In the ZIP, not in the installer: the component "demo",
# which windows-cpack.cmake leaves out of the NSIS package.
add_executable(quintrel_demo_server
  ${CMAKE_CURRENT_LIST_DIR}/demo_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo_server.h ${CMAKE_CURRENT_LIST_DIR}/demo_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo_config.h ${CMAKE_CURRENT_LIST_DIR}/demo_config.cpp)
set_target_properties(quintrel_demo_server PROPERTIES OUTPUT_NAME quintrel-demo-server
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
target_link_libraries(quintrel_demo_server PRIVATE quintrel_settings quintrel_registry Qt6::Core Qt6::Network)
install(TARGETS quintrel_demo_server RUNTIME DESTINATION . COMPONENT demo)
