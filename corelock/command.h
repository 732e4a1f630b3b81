// What corelock asks of the system beyond the platform's files: to run a
// command and wait for it, and a line on standard error. POSIX only
// (command_posix.cpp): the program is not built for Windows.
#pragma once

#include <stdint.h>

#include "common/bounded_text.h"

namespace core {

enum class CommandStart : uint8_t {
  ran,
  not_found,     // no such program, on PATH or by its path
  not_runnable,  // found, but the system would not run it
  no_process,    // no process could be made for it
};

struct CommandEnd {
  CommandStart start = CommandStart::no_process;
  int exit_code = 0;     // when it ran: its exit code, 128 + N when signal N ended it
  int system_error = 0;  // when it did not: the system's number for why
};

// Runs `arguments`, a list that a null pointer ends (the first one the
// program, looked up on PATH where it names no directory), with this
// process's standard handles, environment and directory, and waits for it
// to end. It starts as a program started by a shell would: no signal held
// or ignored that this process holds or ignores for itself. Every
// `interval_ms` while it runs, `on_interval` is called.
CommandEnd run_command(const char* const* arguments, int interval_ms, void (*on_interval)());

// The system's words for system_error, as run_command gave it.
Text system_error_text(int system_error);

// Writes `line` and a line feed to standard error, as one write.
void write_error_line(Text line);

}  // namespace core
