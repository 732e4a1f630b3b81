# Installs a build into a fresh prefix and checks that exactly the programs
# and the gzip-compressed manual pages land in their standard places, each
# page unchanged.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -DBINDIR=bin
#         -DMANDIR=share/man -DGZIP=... -P install_test.cmake

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (status ${status}):\n${out}${err}")
endif()

set(expected
  ${BINDIR}/corebat
  ${BINDIR}/corelist
  ${MANDIR}/man1/corebat.1.gz
  ${MANDIR}/man1/corelist.1.gz)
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
  set(unpacked ${PREFIX}/${program}.1)
  execute_process(COMMAND ${GZIP} -dc ${PREFIX}/${MANDIR}/man1/${program}.1.gz
    OUTPUT_FILE ${unpacked} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${MANDIR}/man1/${program}.1.gz is not gzip data")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${unpacked}
    ${SOURCE_DIR}/${program}/${program}.1 RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${MANDIR}/man1/${program}.1.gz differs from ${program}/${program}.1")
  endif()
endforeach()
