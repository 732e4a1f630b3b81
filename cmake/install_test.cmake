# Installs a build into a fresh prefix and checks that exactly the programs,
# the manual pages, the workflow's scripts and the module land in their
# standard places: each page as the build wrote it, with the project's
# version on its .TH line; every script of workflow/ executable, as it is in
# the source; the module, read by tclsh (where TCLSH names one), setting
# PATH, MANPATH and CORE_WORKFLOW_DIR to this very prefix.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -DBINDIR=bin
#         -DMANDIR=share/man -DLIBEXECDIR=libexec -DDATADIR=share
#         -DVERSION=... [-DTCLSH=...] -P install_test.cmake

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (status ${status}):\n${out}${err}")
endif()

file(GLOB scripts RELATIVE ${SOURCE_DIR}/workflow ${SOURCE_DIR}/workflow/*.sh)
list(APPEND scripts cells.sbatch)
set(workflow_dir ${LIBEXECDIR}/corebat-corelist)
set(modulefile ${DATADIR}/modulefiles/corebat-corelist/${VERSION})
# corerun, the workflow's reader of run directories, installs beside the
# two programs.
set(expected
  ${BINDIR}/corebat
  ${BINDIR}/corelist
  ${BINDIR}/corerun
  ${MANDIR}/man1/corebat.1
  ${MANDIR}/man1/corelist.1
  ${MANDIR}/man1/corerun.1
  ${workflow_dir}/corelock
  ${modulefile})
foreach(script IN LISTS scripts)
  list(APPEND expected ${workflow_dir}/${script})
endforeach()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files:\n  ${installed}\nexpected:\n  ${expected}")
endif()

foreach(program corebat corelist corerun)
  execute_process(COMMAND test -x ${PREFIX}/${BINDIR}/${program} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${BINDIR}/${program} is not executable")
  endif()
endforeach()

foreach(script IN LISTS scripts)
  execute_process(COMMAND test -x ${PREFIX}/${workflow_dir}/${script} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${workflow_dir}/${script} is not executable")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PREFIX}/${workflow_dir}/${script}
    ${SOURCE_DIR}/workflow/${script} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${workflow_dir}/${script} differs from workflow/${script}")
  endif()
endforeach()

file(STRINGS ${PREFIX}/${modulefile} magic LIMIT_COUNT 1)
if(NOT magic STREQUAL "#%Module1.0")
  message(FATAL_ERROR "${modulefile} does not start with #%Module1.0: ${magic}")
endif()
if(TCLSH)
  file(REAL_PATH ${PREFIX} real_prefix)
  execute_process(COMMAND ${TCLSH} ${SOURCE_DIR}/cmake/modulefile_read.tcl ${PREFIX}/${modulefile}
    RESULT_VARIABLE status OUTPUT_VARIABLE changes ERROR_VARIABLE err)
  set(expected_changes "prepend-path PATH ${real_prefix}/${BINDIR}
append-path MANPATH \"\"
prepend-path MANPATH ${real_prefix}/${MANDIR}
setenv CORE_WORKFLOW_DIR ${real_prefix}/${workflow_dir}
")
  if(NOT status EQUAL 0 OR NOT changes STREQUAL expected_changes)
    message(FATAL_ERROR "the module (status ${status}) asks:\n${changes}${err}\nexpected:\n${expected_changes}")
  endif()
else()
  message(STATUS "tclsh not found: the module was not read")
endif()

foreach(program corebat corelist corerun)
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
