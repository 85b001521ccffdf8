# Installs the build into a scratch folder and checks the files; then, where dpkg-deb is at hand, makes
# the Debian package and checks that it holds the same files, with the binary stripped and the fields as
# Debian wants them.
#   -DBUILD=<build folder> -DSOURCE=<source folder> -DWORK=<scratch folder>
#   -DZSH_DIR=<zsh completion folder, relative>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(files bin/homeinv share/homeinv/CONTENTS.HLP share/man/man1/homeinv.1.gz share/doc/homeinv/copyright
    share/bash-completion/completions/homeinv ${ZSH_DIR}/_homeinv)

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/root
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(f IN LISTS files)
  if(NOT EXISTS ${WORK}/root/${f})
    message(FATAL_ERROR "cmake --install did not install ${f}")
  endif()
endforeach()
# The manual page goes in compressed, as man finds it, and is the page of the sources.
execute_process(COMMAND gzip -dc ${WORK}/root/share/man/man1/homeinv.1.gz OUTPUT_VARIABLE page
                RESULT_VARIABLE result)
file(READ ${SOURCE}/man/homeinv.1 source_page)
if(NOT result EQUAL 0 OR NOT page STREQUAL source_page)
  message(FATAL_ERROR "share/man/man1/homeinv.1.gz is not man/homeinv.1 compressed")
endif()

find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message(STATUS "dpkg-deb is not installed: the package is not made")
  return()
endif()
execute_process(COMMAND cpack -G DEB --config ${BUILD}/CPackConfig.cmake -B ${WORK}/deb
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${out}")
endif()
file(GLOB debs ${WORK}/deb/*.deb)
list(LENGTH debs n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${WORK}/deb, found: ${debs}")
endif()
execute_process(COMMAND ${DPKG_DEB} --contents ${debs} OUTPUT_VARIABLE contents RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb --contents failed")
endif()
foreach(f IN LISTS files)
  string(REGEX MATCH "[^ ]*/${f}\n" found "${contents}")
  if(NOT found)
    message(FATAL_ERROR "the package lacks ${f}:\n${contents}")
  endif()
endforeach()
execute_process(COMMAND ${DPKG_DEB} --field ${debs} Package Depends Recommends OUTPUT_VARIABLE fields)
if(NOT fields MATCHES "Package: homeinv" OR NOT fields MATCHES "Depends: [^\n]*libc6"
   OR NOT fields MATCHES "Recommends: [^\n]*bash-completion")
  message(FATAL_ERROR "the package's fields are not as expected:\n${fields}")
endif()
# The program is stripped of its symbol table (the debugging sections go with it).
execute_process(COMMAND ${DPKG_DEB} --extract ${debs} ${WORK}/unpacked RESULT_VARIABLE result)
file(GLOB_RECURSE programs ${WORK}/unpacked/homeinv)
list(FILTER programs INCLUDE REGEX "/bin/homeinv$")
if(NOT result EQUAL 0 OR NOT programs)
  message(FATAL_ERROR "dpkg-deb --extract did not give the program")
endif()
execute_process(COMMAND readelf --section-headers ${programs} OUTPUT_VARIABLE sections RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR sections MATCHES "\\.symtab|\\.debug_")
  message(FATAL_ERROR "the package's program is not stripped:\n${sections}")
endif()
file(REMOVE_RECURSE ${WORK})
