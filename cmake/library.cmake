# quintrel_include_root(<target> <PUBLIC|PRIVATE> [FOLDER <dir>] [HEADERS <files...>])
#
# Gives a target an include root of its own in the build tree,
# <build>/include/<target>/, that holds a link "<folder from the root>" to its
# source folder (FOLDER, the current source folder unless given), and nothing
# else of the tree: its own headers are found as "<folder>/<file>.h", a header of
# a folder it has no root of is not found at all. HEADERS are single headers of
# another folder it shares (given from the root), linked alone at their own path.
function(quintrel_include_root target scope)
  cmake_parse_arguments(R "" "FOLDER" "HEADERS" ${ARGN})
  if(NOT R_FOLDER)
    set(R_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${R_FOLDER})
  foreach(link IN ITEMS ${folder} ${R_HEADERS})
    get_filename_component(parent ${root}/${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(link STREQUAL folder)
      file(CREATE_LINK ${R_FOLDER} ${root}/${link} SYMBOLIC)
    else()
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${link} ${root}/${link} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# quintrel_library(<target> SOURCES <files...> [UNIX <files...>] [WINDOWS <files...>]
#                  [USES <targets...>] [LINKS <libraries...>])
#
# A static library of one folder. SOURCES are built on both systems, UNIX or
# WINDOWS on one only (the back ends, x_unix.cpp and x_win.cpp). USES are the
# project's libraries it may include and link: their headers are on its include
# path, nobody else's are. LINKS are outside libraries, private to it.
#
# The folder is reached as "<folder from the root>/<file>.h" through the include
# root of the library (quintrel_include_root), so that a header of a folder that
# is not among USES is not found at all: an include that runs the wrong way fails
# the build. Its sources are those of its folder only: a file of another folder
# compiled into it would see all it sees, so the configuration stops at one.
function(quintrel_library target)
  cmake_parse_arguments(L "" "" "SOURCES;UNIX;WINDOWS;USES;LINKS" ${ARGN})
  set(sources ${L_SOURCES})
  if(WIN32)
    list(APPEND sources ${L_WINDOWS})
  else()
    list(APPEND sources ${L_UNIX})
  endif()
  add_library(${target} STATIC ${sources})
  quintrel_include_root(${target} PUBLIC)
  target_link_libraries(${target} PUBLIC quintrel_cfg ${L_USES} PRIVATE ${L_LINKS})
  # The arguments of a deferred call are read when it runs: the name goes in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _quintrel_sources_in_folder [[${target}]])")
endfunction()

# Run once the whole tree is configured, when every target_sources has been seen.
function(_quintrel_sources_in_folder target)
  get_target_property(folder ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<") # generated objects (the compiled-in pictures)
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
    cmake_path(IS_PREFIX folder ${path} NORMALIZE inside)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE generated)
    if(NOT inside AND NOT generated)
      message(FATAL_ERROR "${target}: ${source} is not of its folder ${folder}; "
                          "put it into the library of its own folder")
    endif()
  endforeach()
endfunction()
