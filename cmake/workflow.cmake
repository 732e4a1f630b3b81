# The programs' start on Linux, and the workflow with the real geometry
# programs.

# A dynamically linked program still loads libstdc++.so for the two type-info
# classes the platform's virtual calls refer to, and loading it allocates
# libstdc++'s exception pool on the heap. Linking libstdc++ and libgcc into
# the program keeps only those classes: no heap allocation and two shared
# libraries fewer to load, while the C library stays shared (so preloads
# still see every system call).
if(NOT WIN32 AND NOT CORE_STATIC AND NOT CORE_SANITIZE)
  foreach(program corebat corelist)
    target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc)
  endforeach()
endif()

# corebat's batch file run through qhalf and qhull (Debian's qhull-bin) on
# the shipped example cell, then corelist; skipped where qhalf is missing.
if(CORE_BUILD_TESTS)
  core_tests(workflow_tests corebat/workflow_test.cpp)
  target_compile_definitions(workflow_tests PRIVATE
    EXAMPLES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/examples")
endif()
