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

# The installer's licence page, OUT: the program's notice and licence (COPYING),
# then the licence texts LICENCES (those installed in licenses\), each under its
# file name. UTF-8 with a byte-order mark, which NSIS needs to read it as UTF-8.
function(quintrel_installer_licence licences out)
  set(QUINTREL_LIBRARY_LICENSES)
  if(NOT licences)
    message(WARNING "No licence texts of the libraries: the installer's licence page names them only")
  endif()
  list(SORT licences)
  foreach(text ${licences})
    get_filename_component(name ${text} NAME)
    file(READ ${text} body)
    string(APPEND QUINTREL_LIBRARY_LICENSES "\n\n==== licenses\\${name} ====\n\n${body}")
  endforeach()
  file(READ ${PROJECT_SOURCE_DIR}/COPYING QUINTREL_LICENSE)
  file(READ ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../resources/windows/license.txt.in notice)
  string(CONFIGURE "${notice}" notice @ONLY)
  string(ASCII 239 187 191 bom)
  file(WRITE ${out} "${bom}${notice}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../resources/windows/license.txt.in ${PROJECT_SOURCE_DIR}/COPYING ${licences})
endfunction()

install(TARGETS quintrel RUNTIME DESTINATION .)
# The demo server beside it, in the ZIP only.
include(${CMAKE_CURRENT_LIST_DIR}/../tools/demo-server/demo-server.cmake)
# Quintrel's own licence, which Qt's LGPL also refers to.
install(FILES ${PROJECT_SOURCE_DIR}/COPYING DESTINATION . RENAME COPYING.txt)
# The licences of Qt (LGPL 3: the DLLs may be passed on with it) and libjpeg-turbo,
# with the IJG's README that libjpeg-turbo's licence asks to go with it.
get_filename_component(_licences ${QUINTREL_QT_BIN}/../share/licenses ABSOLUTE)
set(_licence_texts)
if(EXISTS ${_licences})
  file(GLOB _licence_texts ${_licences}/*)
endif()
# The IJG's README as Debian's libjpeg-turbo (the same 2.1.5 as the kit's) ships it.
set(_ijg_readme /usr/share/doc/libjpeg62-turbo-dev/README.ijg.gz)
if(EXISTS ${_ijg_readme})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/licenses)
  execute_process(COMMAND gzip -dc ${_ijg_readme}
    OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/licenses/libjpeg-turbo-README.ijg RESULT_VARIABLE _ijg_status)
  if(_ijg_status EQUAL 0)
    list(APPEND _licence_texts ${CMAKE_CURRENT_BINARY_DIR}/licenses/libjpeg-turbo-README.ijg)
  endif()
endif()
if(NOT _ijg_status EQUAL 0)
  message(WARNING "No ${_ijg_readme} (Debian package libjpeg62-turbo-dev): libjpeg-turbo's licence goes without the IJG README it names")
endif()
install(FILES ${_licence_texts} DESTINATION licenses)
quintrel_installer_licence("${_licence_texts}" ${CMAKE_CURRENT_BINARY_DIR}/installer-licence.txt)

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
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_BINARY_DIR}/installer-licence.txt)
# No "run Quintrel now" on the last page (CPACK_NSIS_MUI_FINISHPAGE_RUN): it would
# start the program with the installer's administrator rights, where saving works
# that will not work later.

# The installer's own behaviour (resources/windows/nsis/quintrel.nsh.in says
# what it does): its functions are included at the top of CPack's script and
# called from CPack's hooks and from the two lines NSIS.template.in.patch adds to
# the template of the CMake that configures. The program it must not replace or
# remove while it runs, nor its console keeper (which may outlive it).
set(QUINTREL_EXE quintrel.exe)
set(QUINTREL_KEEPER_EXE quintrel-keeper.exe)
set(_nsis_src ${CMAKE_CURRENT_LIST_DIR}/../resources/windows/nsis)
set(_nsis ${CMAKE_CURRENT_BINARY_DIR}/nsis)
set(_template ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in)
find_program(QUINTREL_PATCH NAMES patch)
if(NOT QUINTREL_PATCH)
  message(FATAL_ERROR "The installer needs GNU patch (to apply ${_nsis_src}/NSIS.template.in.patch)")
endif()
file(MAKE_DIRECTORY ${_nsis})
execute_process(COMMAND ${QUINTREL_PATCH} --batch --forward --fuzz=0 --reject-file=-
    --output=${_nsis}/NSIS.template.in ${_template} ${_nsis_src}/NSIS.template.in.patch
  RESULT_VARIABLE _patched OUTPUT_VARIABLE _patch_log ERROR_VARIABLE _patch_log)
if(NOT _patched EQUAL 0)
  file(REMOVE ${_nsis}/NSIS.template.in)
  message(FATAL_ERROR "NSIS.template.in.patch does not apply to CMake ${CMAKE_VERSION}'s "
    "${_template}:\n${_patch_log}Without it the uninstaller would not keep its record "
    "when a file could not be removed: bring the patch up to this template.")
endif()
configure_file(${_nsis_src}/quintrel.nsh.in ${_nsis}/quintrel.nsh @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_template} ${_nsis_src}/NSIS.template.in.patch)
set(CPACK_MODULE_PATH ${_nsis} ${CMAKE_MODULE_PATH})
set(CPACK_VERBATIM_VARIABLES ON)
# A 64-bit installer, as the program is: it writes the 64-bit registry view and
# runs where there is no 32-bit support (as under Debian's wine64).
set(CPACK_NSIS_DEFINES "Target amd64-unicode
!include /CHARSET=UTF8 \"${_nsis}/quintrel.nsh\"")
# Off: CPack's question runs the old uninstaller as soon as it is answered;
# quintrel.nsh asks the same and removes the old version as the installation
# starts.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL OFF)
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "  Push $INSTDIR
  Call un.programNotRunning")
include(CPack)
