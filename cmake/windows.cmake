# Windows only: the stand-in for qhalf and qhull that the batch-file test
# (corebat/batch_cmd_test.cpp, in the program batch_cmd_tests) puts on the path when it runs a batch file
# with cmd under Wine. Built on request, beside the programs:
#   cmake --build --preset windows --target qhull_stand_in
if(WIN32)
  add_executable(qhull_stand_in EXCLUDE_FROM_ALL testing/qhull_stand_in_win32.cpp)
  target_link_options(qhull_stand_in PRIVATE -static)
endif()

# Windows only: corelist with every whole-file lock refused, as a network
# redirector may refuse LockFileEx, so that the lock file's Windows code runs
# under Wine (testing/lock_refused_win32.sh). Built on request:
#   cmake --build --preset windows --target corelist_lock_refused
if(WIN32)
  add_executable(corelist_lock_refused EXCLUDE_FROM_ALL testing/lock_refused_win32.cpp)
  target_link_libraries(corelist_lock_refused PRIVATE corelist_lib)
  target_compile_options(corelist_lock_refused PRIVATE -fno-exceptions -fno-rtti)
  target_link_options(corelist_lock_refused PRIVATE -static)
endif()

# Windows only: the platform contract (testing/platform_contract.h) against
# the Windows platform, without GoogleTest, which the step runs under Wine.
# Built on request:
#   cmake --build --preset windows --target platform_contract_win32
if(WIN32)
  add_executable(platform_contract_win32 EXCLUDE_FROM_ALL
    testing/platform_contract_win32.cpp testing/platform_contract.cpp)
  target_link_libraries(platform_contract_win32 PRIVATE core_support)
  # GCC 12 reports -Wrestrict falsely from inside std::string's operator+
  # (its bug 105329), as for the tests.
  target_compile_options(platform_contract_win32 PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
  target_link_options(platform_contract_win32 PRIVATE -static)
endif()
