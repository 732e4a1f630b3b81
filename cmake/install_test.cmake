# Installs a build into a fresh prefix and checks that exactly the programs
# and the manual pages land in their standard places, each page as the
# build wrote it, with the project's version on its .TH line.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -DBINDIR=bin
#         -DMANDIR=share/man -DVERSION=... -P install_test.cmake

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (status ${status}):\n${out}${err}")
endif()

set(expected
  ${BINDIR}/corebat
  ${BINDIR}/corelist
  ${MANDIR}/man1/corebat.1
  ${MANDIR}/man1/corelist.1)
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files:\n  ${installed}\nexpected:\n  ${expected}")
endif()

foreach(program corebat corelist)
  execute_process(COMMAND test -x ${PREFIX}/${BINDIR}/${program} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${BINDIR}/${program} is not executable")
  endif()
endforeach()

foreach(program corebat corelist)
  set(page ${PREFIX}/${MANDIR}/man1/${program}.1)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${page}
    ${BUILD_DIR}/man/${program}.1 RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${MANDIR}/man1/${program}.1 differs from the built page")
  endif()
  file(STRINGS ${page} title LIMIT_COUNT 1)
  if(NOT title MATCHES "\"${program} ${VERSION}\"")
    message(FATAL_ERROR "${program}.1 does not carry version ${VERSION}: ${title}")
  endif()
endforeach()
