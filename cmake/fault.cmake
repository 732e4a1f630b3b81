# Fault injection on the built programs: a preload library that makes one
# chosen call fail or sends a signal at it, and the tests that walk every
# failure path and every break of both programs with it; Ctrl-C while a
# program waits, a kill storm on one list file, and runs started under
# hostile conditions (a file-size limit, closed standard handles, endless
# input), corelist where the file system refuses the whole-file lock, and
# its lock file against runs stopped at an exact call, killed while they
# judge, links in its place and clocks that are off.
# POSIX only: the preload works on dynamically linked programs.
if(CORE_BUILD_TESTS AND NOT WIN32 AND NOT CORE_STATIC)
  add_library(fault_preload SHARED fault/fault_preload.cpp)
  target_link_libraries(fault_preload PRIVATE ${CMAKE_DL_LIBS})
  target_compile_options(fault_preload PRIVATE -fno-exceptions -fno-rtti)

  core_tests(fault_tests
    fault/fault_injection_test.cpp
    fault/user_break_test.cpp
    fault/signal_injection_test.cpp
    fault/kill_storm_test.cpp
    fault/hostile_start_test.cpp
    fault/lock_refused_test.cpp
    fault/lock_stall_test.cpp)
  add_dependencies(fault_tests fault_preload)
  target_compile_definitions(fault_tests PRIVATE FAULT_PRELOAD_PATH="$<TARGET_FILE:fault_preload>")
endif()
