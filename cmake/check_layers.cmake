# Checks the #include lines of every file under src/ against the layering that CMakeLists.txt declares with
# homeinv_folder(), and fails with one line per wrong include, naming the file and the include.
#
#   cmake -DSOURCE_DIR=<src> -DRULES=<layers.cmake, written when configuring> -DSTAMP=<file> -P <this>
#
# A file belongs to the longest declared folder its path starts with ("platform/screen" for
# src/platform/screen/fields.cpp, "tools" for src/tools/commands/x.cpp, "." for src/main.cpp); a file in no
# declared folder is refused.  It may include the headers of its own folder and of the folders its folder
# USES, and any system header, except that a folder declared WITHOUT_OS (the screen and the procedures)
# may not include the headers of terminals, file descriptors and signals.  Project headers are named from
# src/ ("data/files.h"); "../" is refused.  STAMP is written only when every include is right.

cmake_minimum_required(VERSION 3.20)

file(REMOVE ${STAMP})
include(${RULES})

# The system headers of terminals, file descriptors and signals.
set(os_headers_regex "^(termios|unistd|fcntl|poll|signal|pty|curses|ncurses|term)\\.h$|^sys/|^csignal$")

# The declared folder that holds `path` (a path under src/): the longest one it starts with; none: "".
function(folder_of path out)
  set(best "")
  set(best_length 0)
  foreach(folder IN LISTS HOMEINV_FOLDERS)
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${path}" 0 ${length} start)
    if(NOT folder STREQUAL "." AND start STREQUAL "${folder}/" AND length GREATER best_length)
      set(best "${folder}")
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.hpp ${SOURCE_DIR}/*.cpp)
list(SORT files)
set(faults "")
foreach(rel IN LISTS files)
  if(rel MATCHES "/")
    folder_of("${rel}" folder)
  else()
    set(folder ".")
  endif()
  if(NOT folder IN_LIST HOMEINV_FOLDERS)
    string(REGEX REPLACE "/[^/]*$" "" dir "${rel}")
    string(APPEND faults "\n  src/${rel}: src/${dir}/ is in no layer (give it one with homeinv_folder())")
    continue()
  endif()
  set(uses ${HOMEINV_USES_${folder}})
  file(STRINGS ${SOURCE_DIR}/${rel} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"]")
      continue()
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    if(kind STREQUAL "<")
      if("${HOMEINV_WITHOUT_OS_${folder}}" AND path MATCHES "${os_headers_regex}")
        string(APPEND faults
               "\n  src/${rel}: #include <${path}>: ${folder}/ knows no terminals, file descriptors or signals")
      endif()
      continue()
    endif()
    if(path MATCHES "(^|/)\\.\\.(/|$)")
      string(APPEND faults "\n  src/${rel}: #include \"${path}\": name project headers from src/, no ../")
      continue()
    endif()
    if(NOT path MATCHES "/")
      continue()  # a header beside the file, in its own folder
    endif()
    folder_of("${path}" target)
    if(target STREQUAL folder OR target IN_LIST uses)
      continue()
    endif()
    if(uses)
      string(REPLACE ";" "/, " allowed "${uses}")
      set(allowed "${folder}/ may include only ${allowed}/ and itself")
    else()
      set(allowed "${folder}/ may include only itself")
    endif()
    string(APPEND faults "\n  src/${rel}: #include \"${path}\": ${allowed}")
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes against the layering (see homeinv_folder() in CMakeLists.txt):${faults}")
endif()
file(TOUCH ${STAMP})
