# The Windows build: the executable's resources, the folder that runs as it is
# (quintrel.exe with the DLLs and plugins it loads beside it), its ZIP and the
# installer.
#
#   cmake --install <build> --prefix <build>/deploy --strip   the folder
#   cpack -G ZIP / cpack -G NSIS (in <build>)                  the ZIP, the installer
#
# tools/dev.sh windows runs the three.

set(QUINTREL_ICON ${CMAKE_CURRENT_LIST_DIR}/../resources/mainicon.ico)
set(QUINTREL_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/../resources/windows/quintrel.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../resources/windows/quintrel.rc.in
  ${CMAKE_CURRENT_BINARY_DIR}/quintrel.rc @ONLY)
target_sources(quintrel PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/quintrel.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/quintrel.rc PROPERTIES
  OBJECT_DEPENDS "${QUINTREL_ICON};${QUINTREL_MANIFEST}")
# A window program: no console of its own.
set_target_properties(quintrel PROPERTIES WIN32_EXECUTABLE ON)

# What the program loads at run time. The C++ runtime comes from the compiler's
# own folders; Qt's from the kit.
get_target_property(_qtcore Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT _qtcore)
  get_target_property(_qtcore Qt6::Core LOCATION)
endif()
get_filename_component(_qtbin ${_qtcore} DIRECTORY)
get_filename_component(QUINTREL_QT_PLUGINS ${_qtbin}/../plugins ABSOLUTE)
set(QUINTREL_QT_BIN ${_qtbin})
set(QUINTREL_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "The compiler does not know where ${dll} is")
  endif()
  list(APPEND QUINTREL_RUNTIME_DLLS ${_path})
  get_filename_component(_dir ${_path} DIRECTORY)
  list(APPEND QUINTREL_RUNTIME_DIRS ${_dir})
endforeach()
list(REMOVE_DUPLICATES QUINTREL_RUNTIME_DIRS)

# Qt's libraries and the plugins the program uses: the window system, the style,
# the .ico and JPEG readers (the icons and the about picture).
set(_qt_dlls Qt6Core Qt6Gui Qt6Widgets Qt6Network)
set(_plugins platforms/qwindows styles/qwindowsvistastyle imageformats/qico imageformats/qjpeg)

# The DLLs are copied into the build folder stripped (the C++ runtime carries its
# debug information: 65 MB before, 29 MB after) and installed from there.
find_program(QUINTREL_MINGW_STRIP NAMES x86_64-w64-mingw32-strip REQUIRED)
set(_staged)
set(_stage ${CMAKE_CURRENT_BINARY_DIR}/runtime)
foreach(src ${QUINTREL_RUNTIME_DLLS})
  get_filename_component(name ${src} NAME)
  list(APPEND _pairs "${src}|${name}")
endforeach()
foreach(q ${_qt_dlls})
  list(APPEND _pairs "${QUINTREL_QT_BIN}/${q}.dll|${q}.dll")
endforeach()
foreach(p ${_plugins})
  list(APPEND _pairs "${QUINTREL_QT_PLUGINS}/${p}.dll|${p}.dll")
endforeach()
foreach(pair ${_pairs})
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 src)
  list(GET pair 1 rel)
  get_filename_component(reldir ${rel} DIRECTORY)
  add_custom_command(OUTPUT ${_stage}/${rel}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/${reldir}
    COMMAND ${QUINTREL_MINGW_STRIP} --strip-unneeded -o ${_stage}/${rel} ${src}
    DEPENDS ${src} VERBATIM)
  list(APPEND _staged ${_stage}/${rel})
  if(NOT reldir)
    set(reldir .)
  endif()
  install(FILES ${_stage}/${rel} DESTINATION ${reldir})
endforeach()
add_custom_target(quintrel_runtime ALL DEPENDS ${_staged})

# The installer's licence page, OUT: the program's notice, then the licence
# texts in LICENCES (those installed in licenses\), each under its file name.
# UTF-8 with a byte-order mark, which NSIS needs to read it as UTF-8.
function(quintrel_installer_licence licences out)
  set(QUINTREL_LIBRARY_LICENSES)
  file(GLOB _texts ${licences}/*)
  if(NOT _texts)
    message(WARNING "No licence texts in ${licences}: the installer's licence page names the libraries only")
  endif()
  list(SORT _texts)
  foreach(text ${_texts})
    get_filename_component(name ${text} NAME)
    file(READ ${text} body)
    string(APPEND QUINTREL_LIBRARY_LICENSES "\n\n==== licenses\\${name} ====\n\n${body}")
  endforeach()
  file(READ ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../resources/windows/license.txt.in notice)
  string(CONFIGURE "${notice}" notice @ONLY)
  string(ASCII 239 187 191 bom)
  file(WRITE ${out} "${bom}${notice}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../resources/windows/license.txt.in ${_texts})
endfunction()

install(TARGETS quintrel RUNTIME DESTINATION .)
# The demo server beside it, in the ZIP only.
include(${CMAKE_CURRENT_LIST_DIR}/../tools/demo-server/demo-server.cmake)
# The licences of Qt (LGPL 3: the DLLs may be passed on with it) and libjpeg-turbo.
get_filename_component(_licences ${QUINTREL_QT_BIN}/../share/licenses ABSOLUTE)
if(EXISTS ${_licences})
  install(DIRECTORY ${_licences}/ DESTINATION licenses)
endif()
quintrel_installer_licence(${_licences} ${CMAKE_CURRENT_BINARY_DIR}/installer-licence.txt)

# The ZIP and the installer of that folder.
set(CPACK_PACKAGE_NAME Quintrel)
set(CPACK_PACKAGE_VENDOR "The Quintrel team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control panel for a Zope application server")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Quintrel)
# Without the version, so that a newer installer finds and removes an older one.
# The vendor names the installer's own key (Software\<vendor>\Quintrel): never
# "Quintrel", whose key holds the settings.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Quintrel)
set(CPACK_PACKAGE_EXECUTABLES quintrel Quintrel)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "ZIP;NSIS")
set(CPACK_PACKAGE_FILE_NAME Quintrel-${PROJECT_VERSION}-win64)
# Generator-specific names and settings, read when cpack runs.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/windows-cpack.cmake)
set(CPACK_NSIS_INSTALLED_ICON_NAME quintrel.exe)
set(CPACK_NSIS_MUI_ICON ${QUINTREL_ICON})
set(CPACK_NSIS_MUI_UNIICON ${QUINTREL_ICON})
set(CPACK_NSIS_DISPLAY_NAME Quintrel)
set(CPACK_NSIS_PACKAGE_NAME Quintrel)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer, as the program is: it writes the 64-bit registry view and
# runs where there is no 32-bit support (as under Debian's wine64).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_BINARY_DIR}/installer-licence.txt)
# The installer's template (resources/windows/nsis/NSIS.template.in, CPack's own
# with the changes listed at its top) and the program it must not replace or
# remove while it runs, nor its console keeper (which may outlive it).
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/../resources/windows/nsis ${CMAKE_MODULE_PATH})
set(CPACK_QUINTREL_EXE quintrel.exe)
set(CPACK_QUINTREL_KEEPER_EXE quintrel-keeper.exe)
# No "run Quintrel now" on the last page: it would start the program with the
# installer's administrator rights, where saving works that will not work later.
# The installer keeps its folder's name under Software\<vendor>\Quintrel; the
# uninstaller removes that key itself and the vendor's key when nothing else is
# in it, which CPack's uninstaller would leave behind.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
  "DeleteRegKey SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\"
  DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"")
include(CPack)
