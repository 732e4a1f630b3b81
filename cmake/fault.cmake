# Fault injection on the built programs: a preload library that makes one
# chosen read, write or close fail, and the tests that walk every failure
# path of both programs with it, plus Ctrl-C while a program waits.
# POSIX only: the preload works on dynamically linked programs.
if(CORE_BUILD_TESTS AND NOT WIN32 AND NOT CORE_STATIC)
  add_library(fault_preload SHARED fault/fault_preload.cpp)
  target_link_libraries(fault_preload PRIVATE ${CMAKE_DL_LIBS})
  target_compile_options(fault_preload PRIVATE -fno-exceptions -fno-rtti)

  core_tests(fault_tests fault/fault_injection_test.cpp fault/user_break_test.cpp)
  add_dependencies(fault_tests fault_preload)
  target_compile_definitions(fault_tests PRIVATE FAULT_PRELOAD_PATH="$<TARGET_FILE:fault_preload>")
endif()
