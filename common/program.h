// The start and the end of a run: the I/O stop, the normal end and the user
// break all leave through one end sequence.
#pragma once

#include <stdint.h>

namespace core {

// Where an io_check stands, shown in the stop message as SSSS:OOOO. Every
// call site has its own value; the README lists them.
struct Location {
  uint16_t segment;
  uint16_t offset;
};

// Installs the break handlers; the first step of every run.
void start_program(int argc, char** argv);

// Ends the run through the I/O stop when io_error is set.
void io_check(Location where);

// The normal end.
[[noreturn]] void end_program(uint8_t exit_code);

// "Runtime error NNN at SSSS:OOOO." CR LF into `out`; gives its length.
int format_stop_message(unsigned number, Location where, char* out);

}  // namespace core
