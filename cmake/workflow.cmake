# corebat's batch file run through qhalf and qhull (Debian's qhull-bin) on
# the shipped example cell, then corelist; skipped where qhalf is missing.
if(CORE_BUILD_TESTS)
  core_tests(workflow_tests testing/workflow_test.cpp)
  target_compile_definitions(workflow_tests PRIVATE
    EXAMPLES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/examples")
endif()
