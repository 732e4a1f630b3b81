# libFuzzer targets, built by the fuzz preset with clang: the number check,
# the line reader, the argument split, both whole programs over the
# in-memory platform and corerun's readers of a run directory, each
# checking invariants on what it gets back.
option(CORE_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(CORE_FUZZ)
  add_library(core_fuzz_support STATIC
    fuzz/fuzz_support.cpp testing/memory_platform.cpp testing/batch_contents.cpp)
  target_link_libraries(core_fuzz_support PUBLIC corebat_lib corelist_lib)
  foreach(target number_check read_line arguments corebat corelist)
    add_executable(${target}_fuzz fuzz/${target}_fuzz.cpp)
    target_link_libraries(${target}_fuzz PRIVATE core_fuzz_support)
    target_link_options(${target}_fuzz PRIVATE -fsanitize=fuzzer)
  endforeach()
  # corerun's readers of the run directory (the packs, the records and the
  # figures of the check) and the chunk runner's reading of batch lines.
  foreach(target tar_reader list_record decimal batch_lines)
    add_executable(${target}_fuzz fuzz/${target}_fuzz.cpp)
    target_link_libraries(${target}_fuzz PRIVATE core_fuzz_support corerun_lib)
    target_link_options(${target}_fuzz PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
