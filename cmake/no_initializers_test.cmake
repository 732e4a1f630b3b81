# Checks that no program runs code of its own before main: no static
# initializer (_GLOBAL__sub_I_...) in any of them. A run's cost is its
# start, and a table made at start would be paid by every run.
#
#   cmake -DNM=... -DPROGRAMS="a;b" -P no_initializers_test.cmake
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${NM} ${program} RESULT_VARIABLE status OUTPUT_VARIABLE symbols
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${program} failed: ${errors}")
  endif()
  string(REGEX MATCHALL "_GLOBAL__sub_I[A-Za-z0-9_]*" found "${symbols}")
  if(found)
    message(FATAL_ERROR "${program} runs code before main: ${found}")
  endif()
endforeach()
