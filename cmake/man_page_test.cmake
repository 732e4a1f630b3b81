# Checks one manual page: it renders without any warning, it has the
# sections of a manual page for a small tool, and the example run it shows
# ("$ PROGRAM ARGUMENTS", then "$ cat OUTPUT" and the lines of OUTPUT) is
# what the built program writes for the shipped core file.
#
#   cmake -DGROFF=... -DPAGE=... -DPROGRAM=... -DARGUMENTS="a b" -DINPUT=...
#         -DOUTPUT=... -DWORK_DIR=... [-DEMULATOR="qemu-... -L ..."]
#         -P man_page_test.cmake
#
# Without PROGRAM, only the rendering and the sections are checked.
#
# EMULATOR, when given, runs the program (one built for another processor).

if(NOT GROFF)
  message("groff not found: the page cannot be rendered")
  return()
endif()

# All warnings on; -z renders without writing the result, so whatever comes
# out is a warning or an error.
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT "${out}${warnings}" STREQUAL "")
  message(FATAL_ERROR "${PAGE} renders with warnings (status ${status}):\n${out}${warnings}")
endif()

# Plain text without bold, underline or colour, for the comparisons below.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
  RESULT_VARIABLE status OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PAGE} does not render: ${warnings}")
endif()

foreach(section NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS FILES EXAMPLES)
  string(FIND "${page}" "\n${section}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no section ${section}")
  endif()
endforeach()

# A page without a program to run is checked this far.
if(NOT PROGRAM)
  return()
endif()

# Run the program on the shipped core file in a directory of its own.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY ${INPUT} DESTINATION ${WORK_DIR})
separate_arguments(arguments UNIX_COMMAND "${ARGUMENTS}")
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} ${arguments} WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} failed (status ${status}): ${out}${err}")
endif()
# Read as hexadecimal digits: every byte counts, carriage returns included.
file(READ ${WORK_DIR}/${OUTPUT} written HEX)

# The page shows the lines without their CR LF ends, indented, up to the
# blank line that ends the example.
get_filename_component(program_name ${PROGRAM} NAME_WE)
string(FIND "${page}" "$ ${program_name} ${ARGUMENTS}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} shows no example run \"$ ${program_name} ${ARGUMENTS}\"")
endif()
string(FIND "${page}" "$ cat ${OUTPUT}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} does not show ${OUTPUT} with \"$ cat ${OUTPUT}\"")
endif()
string(SUBSTRING "${page}" ${at} -1 shown)
string(FIND "${shown}" "\n" first_end)
math(EXPR first_end "${first_end} + 1")
string(SUBSTRING "${shown}" ${first_end} -1 shown)
string(FIND "${shown}" "\n\n" example_end)
string(SUBSTRING "${shown}" 0 ${example_end} shown)
string(REPLACE "\n" ";" shown_lines "${shown}")

set(expected "")
foreach(line IN LISTS shown_lines)
  string(REGEX REPLACE "^ +" "" line "${line}")
  string(HEX "${line}" line_hex)
  string(APPEND expected "${line_hex}0d0a")
endforeach()
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "${program_name} ${ARGUMENTS} writes ${OUTPUT} as the bytes\n"
    "  ${written}\nwhere ${PAGE} shows\n  ${expected}\n(the lines:\n${shown})")
endif()
