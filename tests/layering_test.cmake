# The include check of the build (cmake/check_layers.cmake) against the project's own layering: a tree of
# small files, one include each, is checked file by file; the wrong-way includes must fail the check with
# a message naming the file and the include, a file outside every layer with one naming its folder, and
# the others must pass.
#
#   cmake -DCHECK=<check_layers.cmake> -DRULES=<layers.cmake> -DWORK=<scratch folder> -P layering_test.cmake

cmake_minimum_required(VERSION 3.20)

# file | the include line | PASS, FAIL (refused, naming the file and the include) or NOLAYER (refused: the
# file's folder is in no layer)
set(cases
  # The run-time library's own layers: console/ under all; terminal/ and screen/ beside each other, never
  # including one another; printing/ and help/ over the screen.  console/ and screen/ know no OS.
  "platform/console/a.h|#include \"platform/console/keys.h\"|PASS"
  "platform/console/a.h|#include \"platform/screen/screen.h\"|FAIL"
  "platform/console/a.cpp|#include <unistd.h>|FAIL"
  "platform/terminal/a.cpp|#include \"platform/console/console.h\"|PASS"
  "platform/terminal/a.cpp|#include \"platform/screen/runtime.h\"|FAIL"
  "platform/terminal/a.cpp|#include <termios.h>|PASS"
  "platform/terminal/a.cpp|#include \"data/files.h\"|FAIL"
  "platform/screen/a.cpp|#include \"platform/console/keys.h\"|PASS"
  "platform/screen/a.cpp|#include \"platform/screen/screen.h\"|PASS"
  "platform/screen/a.cpp|#include \"beside.h\"|PASS"
  "platform/screen/a.h|#include \"platform/terminal/terminal.h\"|FAIL"
  "platform/screen/a.cpp|#include \"platform/printing/report.h\"|FAIL"
  "platform/screen/a.cpp|#include \"platform/help/help.h\"|FAIL"
  "platform/screen/a.cpp|#include <termios.h>|FAIL"
  "platform/screen/a.cpp|#include <sys/ioctl.h>|FAIL"
  "platform/screen/a.cpp|#include <csignal>|FAIL"
  "platform/screen/a.cpp|#include <algorithm>|PASS"
  "platform/screen/a.h|#include \"shell/app.h\"|FAIL"
  "platform/screen/a.cpp|#include \"../terminal/raw_mode.h\"|FAIL"
  "platform/printing/a.cpp|#include \"platform/screen/runtime.h\"|PASS"
  "platform/printing/a.cpp|#include <poll.h>|PASS"
  "platform/printing/a.cpp|#include \"platform/help/help.h\"|FAIL"
  "platform/help/a.cpp|#include \"platform/screen/runtime.h\"|PASS"
  "platform/help/a.cpp|#include <fcntl.h>|PASS"
  "platform/help/a.cpp|#include \"platform/terminal/terminal.h\"|FAIL"
  "platform/a.cpp|#include <string>|NOLAYER"
  "data/a.cpp|#include \"data/record.h\"|PASS"
  "data/a.cpp|#include \"platform/console/keys.h\"|FAIL"
  "data/a.cpp|#include <unistd.h>|PASS"
  # The procedures: the run-time library but never the terminal, and no OS.
  "shell/a.h|#include \"platform/screen/runtime.h\"|PASS"
  "shell/a.h|#include \"platform/printing/report.h\"|PASS"
  "shell/a.h|#include \"platform/runtime.h\"|FAIL"
  "shell/a.h|#include \"platform/terminal/terminal.h\"|FAIL"
  "shell/a.h|#include \"data/files.h\"|PASS"
  "shell/a.h|#include \"print/reports.h\"|FAIL"
  "shell/a.cpp|#include \"items/a.h\"|FAIL"
  "shell/a.cpp|#include <termios.h>|FAIL"
  "shell/a.cpp|#  include <sys/ioctl.h>|FAIL"
  "shell/a.cpp|#include <string>|PASS"
  "shell/a.cpp|#include \"beside.h\"|PASS"
  "items/a.cpp|#include \"shell/app.h\"|PASS"
  "items/a.cpp|#include \"platform/console/cp437_fold.h\"|PASS"
  "items/a.cpp|#include \"rooms/a.h\"|FAIL"
  "rooms/a.cpp|#include \"items/a.h\"|FAIL"
  "print/a.cpp|#include \"shell/app.h\"|PASS"
  "print/a.cpp|#include \"platform/printing/printer.h\"|PASS"
  "print/a.cpp|#include <unistd.h>|FAIL"
  # The companion commands: their plumbing and the formats under them, one file per command over both.
  "tools/commands/a.cpp|#include \"tools/cli/output.h\"|PASS"
  "tools/commands/a.cpp|#include \"tools/formats/csv.h\"|PASS"
  "tools/commands/a.cpp|#include \"print/reports.h\"|PASS"
  "tools/commands/a.cpp|#include <fcntl.h>|PASS"
  # A folder inside a layer's folder belongs to that layer.
  "tools/commands/import/a.cpp|#include \"tools/commands/commands.h\"|PASS"
  "tools/formats/a.cpp|#include \"tools/cli/progress.h\"|PASS"
  "tools/formats/a.cpp|#include \"platform/console/cp437.h\"|PASS"
  "tools/formats/a.cpp|#include \"tools/commands/commands.h\"|FAIL"
  "tools/cli/a.cpp|#include \"tools/formats/csv.h\"|FAIL"
  "tools/cli/a.cpp|#include \"tools/commands/commands.h\"|FAIL"
  "tools/cli/a.cpp|#include \"data/change.h\"|PASS"
  "tools/cli/a.cpp|#include \"print/reports.h\"|FAIL"
  "tools/a.cpp|#include <string>|NOLAYER"
  "help_compiler/a.cpp|#include \"platform/console/cp437.h\"|PASS"
  "help_compiler/a.cpp|#include \"platform/help/help_format.h\"|PASS"
  "help_compiler/a.cpp|#include \"platform/screen/runtime.h\"|FAIL"
  "help_compiler/a.cpp|#include \"data/files.h\"|FAIL"
  "main.cpp|#include \"tools/commands/commands.h\"|PASS"
  "main.cpp|#include \"platform/terminal/terminal.h\"|PASS"
  "elsewhere/a.cpp|#include <string>|NOLAYER"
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
    if(want STREQUAL "NOLAYER")
      string(REGEX REPLACE "/[^/]*$" "/ is in no layer" named "src/${file}")
    else()
      string(REGEX REPLACE "^#[ \t]*include[ \t]*" "#include " named "${line}")
    endif()
    string(FIND "${err}" "src/${file}: ${named}" at)
    if(result EQUAL 0 OR EXISTS ${tree}/ok)
      string(APPEND failures "\n  ${file}: ${line}: passed, should be refused")
    elseif(at EQUAL -1)
      string(APPEND failures "\n  ${file}: ${line}: refused without naming \"src/${file}: ${named}\":\n${err}")
    endif()
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()

if(failures)
  message(FATAL_ERROR "The include check is wrong:${failures}")
endif()
message(STATUS "${n} cases")
