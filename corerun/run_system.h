// What corerun asks of the system beyond the tools' Platform: the names in
// a directory, the standard error, and for the chunk runner the programs
// it starts, their pipes, the signals that stop it and the clock. One
// implementation a system (run_system_posix.cpp).
#pragma once

#include "common/bounded_text.h"
#include "common/error_numbers.h"
#include "common/platform.h"

namespace core {

// Calls `visit` with each name in the directory `path` but . and .., in
// the directory's own order; nothing is allocated.
using NameVisitor = void (*)(void* context, Text name);
ErrorNumber list_directory(const char* path, NameVisitor visit, void* context);

void write_standard_error(Text bytes);

// Makes the directory `path` where none stands; 0 also when it stands.
ErrorNumber make_directory(const char* path);

// Opens `path` for adding lines at its end, made where there is none.
ErrorNumber open_for_adding(const char* path, Handle* handle);

// Is there a file (of any kind) at `path`?
bool file_is_there(const char* path);
// Sets the time of change of `path` (made where there is none) to now by
// the clock of its file system, and gives that time in seconds.
ErrorNumber touch_file(const char* path, int64_t* seconds);
// The time of change of `path`, in seconds, by its file system's clock.
ErrorNumber change_time(const char* path, int64_t* seconds);

// Removes the file `path`; 0 also when there is none.
ErrorNumber remove_file(const char* path);

// A program to start. A standard handle is one of the runner's handles,
// or its own (keep_handle), or the null device (no_handle).
inline constexpr Handle keep_handle = -2;
inline constexpr Handle no_handle = -1;
struct ProgramStart {
  const char* path = nullptr;                // the program's file
  const char* const* arguments = nullptr;    // its words, the program's name first; null-ended
  Handle input = no_handle;
  Handle output = keep_handle;
  Handle error = keep_handle;
  const char* directory = nullptr;           // where it runs; null: here
};
// Starts it, with none of the runner's other handles and with the signals
// as a program expects them; gives its process.
ErrorNumber start_program_process(const ProgramStart& start, long* process);
// Waits for the process to end: its exit code, or 128 and the number of
// the signal that ended it. False, with nothing waited for, when a signal
// came meanwhile (stop_signal() or drain_asked() tell which).
bool wait_process(long process, int* code);
// Asks the process to end (TERM).
void end_process(long process);

// A pipe: bytes written into `*write_end` come out of `*read_end`.
ErrorNumber make_pipe(Handle* read_end, Handle* write_end);
// Waits until each of `handles` that is open (not no_handle) has bytes or
// its end: `ready[i]` for those that do. False when a signal came, or
// after `milliseconds` with none.
bool wait_readable(const Handle* handles, bool* ready, int count, int milliseconds);

// The path of the program `name` in the first directory of PATH that
// holds it, into `path` (NUL-terminated); false when none does.
bool find_program(Text name, char* path, int capacity);

// From now on HUP, INT and TERM are noted (stop_signal() gives the number
// of the first), and so is USR1 (drain_asked()), and neither ends the
// runner: it ends its cells first.
void watch_signals();
int stop_signal();
bool drain_asked();

// The time of day, in hundredths of a second since the epoch.
int64_t clock_centiseconds();

}  // namespace core
