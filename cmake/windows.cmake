# Windows only: the stand-in for qhalf and qhull that the batch-file test
# (corebat/batch_cmd_test.cpp, in the program batch_cmd_tests) puts on the path when it runs a batch file
# with cmd under Wine. Built on request, beside the programs:
#   cmake --build --preset windows --target qhull_stand_in
if(WIN32)
  add_executable(qhull_stand_in EXCLUDE_FROM_ALL testing/qhull_stand_in_win32.cpp)
  target_link_options(qhull_stand_in PRIVATE -static)
endif()
