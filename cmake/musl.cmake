# The C library the programs link with. CORE_LIBC=musl links them
# statically against musl (Debian's musl-dev), without the C++ library: they
# use no heap, exceptions, type information, streams or locale, and include
# only C headers, so musl's C library and the compiler's own support library
# are all they need. Static musl programs take 0.55 to 0.7 times the time per
# run of static glibc ones (docs/benchmark.md): fewer pages to map, no
# IRELATIVE relocations, no tunables.
# Where musl is missing, the build falls back to the system's C library,
# linked statically. Configure says which it uses.
#
# Included before any target: with musl every target of the build is one of
# the programs (the tests need GoogleTest and the C++ library, on glibc).
set(CORE_LIBC "system" CACHE STRING "C library of the programs: system, or musl (static)")
set_property(CACHE CORE_LIBC PROPERTY STRINGS system musl)

set(core_libc_name "the system's")
if(CMAKE_LIBRARY_ARCHITECTURE MATCHES "-gnu")
  set(core_libc_name "glibc")
endif()
set(CORE_USES_MUSL OFF)
set(CORE_UNWIND_TABLES -funwind-tables)

if(CORE_LIBC STREQUAL "musl" AND NOT WIN32)
  if(CORE_BUILD_TESTS OR CORE_SANITIZE OR CORE_FUZZ)
    message(FATAL_ERROR "CORE_LIBC=musl builds the programs alone: "
      "set CORE_BUILD_TESTS=OFF; tests, sanitizers and fuzzers run on ${core_libc_name}")
  endif()
  # Debian's layout: /usr/lib/x86_64-linux-musl beside /usr/lib/x86_64-linux-gnu.
  string(REGEX REPLACE "-gnu.*$" "-musl" core_musl_triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
  find_path(CORE_MUSL_LIB_DIR NAMES libc.a crt1.o
    PATHS /usr/lib/${core_musl_triplet} /usr/lib/musl/lib /usr/local/musl/lib
    NO_DEFAULT_PATH)
  find_path(CORE_MUSL_INCLUDE_DIR NAMES stdio.h
    PATHS /usr/include/${core_musl_triplet} /usr/lib/musl/include /usr/local/musl/include
    NO_DEFAULT_PATH)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The link below names GCC's own start files and support library.
    message(STATUS "musl is linked here with GCC only, not ${CMAKE_CXX_COMPILER_ID}: "
      "falling back to ${core_libc_name}, linked statically")
    set(CORE_STATIC ON)
  elseif(CORE_MUSL_LIB_DIR AND CORE_MUSL_INCLUDE_DIR)
    set(CORE_USES_MUSL ON)
  else()
    message(STATUS "musl not found (Debian: apt-get install musl-tools): "
      "falling back to ${core_libc_name}, linked statically")
    set(CORE_STATIC ON)
  endif()
endif()

if(CORE_USES_MUSL)
  set(CORE_STATIC ON)
  message(STATUS "C library: musl, linked statically (${CORE_MUSL_LIB_DIR})")
  # The compiler's own headers (stddef.h, stdarg.h) after musl's, as musl's
  # musl-gcc wrapper does; no C++ library headers at all.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
    OUTPUT_VARIABLE core_compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_compile_options(-nostdinc -nostdinc++
    "SHELL:-isystem ${CORE_MUSL_INCLUDE_DIR}" "SHELL:-isystem ${core_compiler_include}")
  # Every page of the program file that a run maps counts in its memory and
  # its start: no unwind tables (nothing throws, no test runs here), no
  # function that is never called, code and read-only data in one segment.
  set(CORE_UNWIND_TABLES -fno-unwind-tables -fno-asynchronous-unwind-tables)
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections -Wl,-z,noseparate-code -Wl,--build-id=none)
  # Code that a run which goes as planned never calls, in a segment that
  # such a run never maps (common/cold.h).
  set(CORE_COLD_CODE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/cold_code.ld)
  add_compile_definitions(CORE_COLD_SEGMENT)
  add_link_options("-Wl,-T,${CORE_COLD_CODE_SCRIPT}")
  # Small over fast loops: a run's time is its start, and -Os maps a page
  # fewer than -O3 at the same time per run.
  add_compile_options($<$<CONFIG:Release>:-Os>)
  # Code for the fixed addresses of the static link: the tables of
  # pointers (the platform's virtual functions, corebat's outputs) need no
  # relocation and sit in the read-only data beside the code. What is left
  # writable is one page: the data, and the start and end function lists,
  # which a read-only-after-relocation area would put on a page of their own.
  add_compile_options(-fno-pie)
  add_link_options(-Wl,-z,norelro)
  # The link: musl's start files crt1 and crti, the objects and libraries,
  # musl's libc, the compiler's support library, musl's crtn. Not the
  # compiler's crtbegin and crtend: they register exception frames for an
  # unwinder, run destructor tables and transactional-memory clones, and
  # the programs have none of these (musl's start runs the init and fini
  # arrays itself). A global that needed them would fail the link, on
  # __dso_handle, rather than go wrong.
  set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -static -nostdlib \
${CORE_MUSL_LIB_DIR}/crt1.o ${CORE_MUSL_LIB_DIR}/crti.o \
<OBJECTS> -o <TARGET> <LINK_LIBRARIES> \
-L${CORE_MUSL_LIB_DIR} -Wl,--start-group -lc -lgcc -Wl,--end-group \
${CORE_MUSL_LIB_DIR}/crtn.o")
elseif(NOT WIN32)
  if(CORE_STATIC)
    message(STATUS "C library: ${core_libc_name}, linked statically")
  else()
    message(STATUS "C library: ${core_libc_name}")
  endif()
endif()
