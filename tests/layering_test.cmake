# The include check of the build (cmake/check_layers.cmake) against the project's own layering: a tree of
# small files, one include each, is checked file by file; the wrong-way includes must fail the check with
# a message naming the file and the include, the others must pass.
#
#   cmake -DCHECK=<check_layers.cmake> -DRULES=<layers.cmake> -DWORK=<scratch folder> -P layering_test.cmake

cmake_minimum_required(VERSION 3.20)

# file | the include line | PASS or FAIL
set(cases
  "platform/a.cpp|#include \"platform/screen.h\"|PASS"
  "platform/a.cpp|#include \"data/files.h\"|FAIL"
  "platform/a.h|#include \"shell/app.h\"|FAIL"
  "platform/a.cpp|#include <termios.h>|PASS"
  "platform/a.cpp|#include \"../data/record.h\"|FAIL"
  "data/a.cpp|#include \"data/record.h\"|PASS"
  "data/a.cpp|#include \"platform/keys.h\"|FAIL"
  "data/a.cpp|#include <unistd.h>|PASS"
  "shell/a.h|#include \"platform/runtime.h\"|PASS"
  "shell/a.h|#include \"data/files.h\"|PASS"
  "shell/a.h|#include \"print/reports.h\"|FAIL"
  "shell/a.cpp|#include \"items/a.h\"|FAIL"
  "shell/a.cpp|#include <termios.h>|FAIL"
  "shell/a.cpp|#  include <sys/ioctl.h>|FAIL"
  "shell/a.cpp|#include <string>|PASS"
  "shell/a.cpp|#include \"beside.h\"|PASS"
  "items/a.cpp|#include \"shell/app.h\"|PASS"
  "items/a.cpp|#include \"rooms/a.h\"|FAIL"
  "rooms/a.cpp|#include \"items/a.h\"|FAIL"
  "print/a.cpp|#include \"shell/app.h\"|PASS"
  "print/a.cpp|#include <unistd.h>|FAIL"
  "tools/a.cpp|#include \"print/reports.h\"|PASS"
  "tools/a.cpp|#include <fcntl.h>|PASS"
  "help_compiler/a.cpp|#include \"platform/cp437.h\"|PASS"
  "help_compiler/a.cpp|#include \"data/files.h\"|FAIL"
  "main.cpp|#include \"tools/commands.h\"|PASS"
  "elsewhere/a.cpp|#include <string>|FAIL"
)

set(failures "")
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(GET parts 2 want)
  math(EXPR n "${n} + 1")
  set(tree ${WORK}/case${n})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/src/${file} "// case ${n}\n${line}\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree}/src -DRULES=${RULES} -DSTAMP=${tree}/ok -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(want STREQUAL "PASS")
    if(NOT result EQUAL 0 OR NOT EXISTS ${tree}/ok)
      string(APPEND failures "\n  ${file}: ${line}: refused, should pass:\n${err}")
    endif()
  else()
    string(REGEX REPLACE "^#[ \t]*include[ \t]*" "" named "${line}")
    if(result EQUAL 0 OR EXISTS ${tree}/ok)
      string(APPEND failures "\n  ${file}: ${line}: passed, should be refused")
    elseif(NOT err MATCHES "src/${file}:" OR (NOT file MATCHES "^elsewhere/" AND NOT err MATCHES "${named}"))
      string(APPEND failures "\n  ${file}: ${line}: refused without naming the file and the include:\n${err}")
    endif()
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()

if(failures)
  message(FATAL_ERROR "The include check is wrong:${failures}")
endif()
message(STATUS "${n} cases")
