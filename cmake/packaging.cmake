# Installs the manual pages beside the programs and describes the packages
# that CPack builds from an install: a Debian package on Linux, a zip of the
# two programs for Windows.

# The pages are written with the project's version on their .TH line and
# installed as they are: a distribution compresses them with its own tools.
set(core_man_pages)
set(core_paged_programs corebat corelist)
if(NOT WIN32)
  list(APPEND core_paged_programs corerun)
endif()
foreach(program ${core_paged_programs})
  set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
  configure_file(${program}/${program}.1.in ${page} @ONLY)
  list(APPEND core_man_pages ${page})
endforeach()

# Manual pages mean nothing to Windows users; the zip holds the programs.
if(NOT WIN32)
  install(FILES ${core_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The module (Tcl, read by Environment Modules and Lmod) that puts an
# install on PATH and MANPATH and names its workflow scripts, wherever the
# install or the unpacked archive lies: it finds its prefix from its own
# place, PREFIX/share/modulefiles/corebat-corelist/VERSION.
set(core_modulefile ${CMAKE_CURRENT_BINARY_DIR}/modulefiles/corebat-corelist/${PROJECT_VERSION})
configure_file(cmake/corebat-corelist.modulefile.in ${core_modulefile} @ONLY)
if(NOT WIN32)
  install(FILES ${core_modulefile}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/modulefiles/corebat-corelist)
endif()

if(CORE_BUILD_TESTS AND NOT WIN32)
  # Each page renders without a single warning, holds the sections a reader
  # looks for, and its example shows what the program really writes.
  find_program(CORE_GROFF groff)
  set(core_page_runs
    "corebat|cell7.cor|cell7_.bat"
    "corelist|cell7.cor 3 4 5|cell7.ass")
  # corerun's page renders without a warning and holds those sections; its
  # example is a run directory's, which the workflow's tests make.
  add_test(NAME man_page.corerun
    COMMAND ${CMAKE_COMMAND} -DGROFF=${CORE_GROFF}
      -DPAGE=${CMAKE_CURRENT_BINARY_DIR}/man/corerun.1
      -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/man_page_test.cmake)
  set_tests_properties(man_page.corerun PROPERTIES SKIP_REGULAR_EXPRESSION "groff not found")
  foreach(run IN LISTS core_page_runs)
    string(REPLACE "|" ";" run "${run}")
    list(GET run 0 program)
    list(GET run 1 arguments)
    list(GET run 2 output)
    add_test(NAME man_page.${program}
      COMMAND ${CMAKE_COMMAND}
        -DGROFF=${CORE_GROFF}
        -DPAGE=${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1
        -DPROGRAM=$<TARGET_FILE:${program}>
        "-DEMULATOR=${core_emulator}"
        -DARGUMENTS=${arguments}
        -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/examples/cell7.cor
        -DOUTPUT=${output}
        -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/man_page_test/${program}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/man_page_test.cmake)
    set_tests_properties(man_page.${program} PROPERTIES
      SKIP_REGULAR_EXPRESSION "groff not found")
  endforeach()

  # An install puts the programs and the pages where a system looks for
  # them, the workflow's scripts together, and the module, which tclsh
  # (Debian's tcl) reads where it is installed.
  find_program(CORE_TCLSH tclsh)
  if(NOT CORE_TCLSH)
    set(CORE_TCLSH "")
  endif()
  add_test(NAME install_layout
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${CMAKE_CURRENT_BINARY_DIR}
      -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}
      -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install_test
      -DBINDIR=${CMAKE_INSTALL_BINDIR}
      -DMANDIR=${CMAKE_INSTALL_MANDIR}
      -DLIBEXECDIR=${CMAKE_INSTALL_LIBEXECDIR}
      -DDATADIR=${CMAKE_INSTALL_DATADIR}
      -DVERSION=${PROJECT_VERSION}
      -DTCLSH=${CORE_TCLSH}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/install_test.cmake)
endif()

set(CPACK_PACKAGE_NAME corebat-corelist)
set(CPACK_PACKAGE_VENDOR "corebat maintainers")
# The Debian package's Maintainer field: whoever builds the package names
# themselves here; without it the field names the project's maintainers.
set(CORE_PACKAGE_CONTACT "" CACHE STRING "Maintainer of the built package: \"Name <address>\"")
if(CORE_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "${CORE_PACKAGE_CONTACT}")
else()
  set(CPACK_PACKAGE_CONTACT "${CPACK_PACKAGE_VENDOR}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch-file generator and record appender for qhull workflows")
set(CPACK_PACKAGE_DESCRIPTION
  "corebat writes the batch file that runs qhalf and qhull on one cell's
halfspace file, with the interior point read from the cell's core file.
corelist appends a record line to a list file; parallel runs lose nothing.
Both write exact bytes (CR LF line ends) and report through exit codes.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The Debian package's prefix: cmake/cpack_generators.cmake.
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_generators.cmake)
  # The archive (cpack -G TGZ) for machines where one cannot install a
  # package: the static programs run on any Linux of their processor.
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  # The dependencies on the C and C++ libraries come from the programs
  # themselves; a static build has none.
  find_program(CORE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(CORE_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  elseif(NOT CORE_STATIC)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
  endif()
endif()

include(CPack)
