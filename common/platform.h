// The one interface between the tools and the operating system.
//
// Everything the tools ask of the system goes through a Platform: file
// handles, the command tail, the console and the end of the process. The real
// implementation lives in platform_posix.cpp or platform_win32.cpp; tests put
// an in-memory one (memory_platform.h) in its place with use_platform().
//
// Every call that can fail returns an error number in the tools' one
// numbering (error_numbers.h): 0 is success.
#pragma once

#include <stdint.h>
#include "common/span.h"

#include "common/error_numbers.h"

namespace core {

using Handle = intptr_t;

enum class SeekFrom { start, end };

class Platform {
 public:
  // Files. `name` is a NUL-terminated file name.
  virtual ErrorNumber open_read(const char* name, Handle* handle) = 0;
  virtual ErrorNumber open_read_write(const char* name, Handle* handle) = 0;
  // Creates the file with normal attributes, or cuts an existing one to 0.
  virtual ErrorNumber create(const char* name, Handle* handle) = 0;
  // Creates the file only when no file of that name exists; an existing one
  // is left untouched and the call fails.
  virtual ErrorNumber create_new(const char* name, Handle* handle) = 0;
  // Opens a new file beside `name` for writing, to take `name`'s place at
  // put_beside_in_place: until then `name` stays as it was, and after it
  // `name` is the whole new file, even for runs of the same name at once.
  // Refuses, as creating `name` itself would, when `name` is a directory or
  // a read-only file. One such file at a time.
  virtual ErrorNumber create_beside(const char* name, Handle* handle) = 0;
  // Moves the file of create_beside, closed, into the place of `name`, the
  // name it was created beside; when that fails it is removed and the name
  // keeps its old file.
  virtual ErrorNumber put_beside_in_place(const char* name) = 0;
  // Removes a file of create_beside that was never put in place, open or
  // closed; the end sequence calls it on every way out.
  virtual void discard_beside() = 0;
  // Takes an exclusive lock on the whole file, waiting while another process
  // holds one. Released when the handle is closed.
  virtual ErrorNumber lock_exclusive(Handle handle) = 0;
  // The lock file that stands in where a file system refuses lock_exclusive
  // (LineFile::take_lock_file has the rule). Creates the file `name` only
  // when no file of that name exists, and gives error_file_exists when one
  // does; it holds this host's name and process id (holder_line) for a
  // person who finds it. Held until remove_lock_file. One at a time.
  virtual ErrorNumber create_lock_file(const char* name) = 0;
  // Removes the file `name` when it was last written more than `seconds`
  // ago by the file system's own clock, read from a file this run writes
  // beside it just now; no other clock takes part. Gives 0 when it removed
  // it, error_file_exists when it is younger or another file took its place
  // meanwhile (that one is left alone), error_no_such_file when it is gone
  // already, and error_access_denied when something that no run makes
  // stands there (a directory).
  virtual ErrorNumber remove_lock_file_older_than(const char* name, int seconds) = 0;
  // Removes the lock file of create_lock_file, if this run holds one; the
  // close and the end sequence call it.
  virtual void remove_lock_file() = 0;
  // Waits `milliseconds`; the break keys work meanwhile as anywhere else.
  virtual void pause(int milliseconds) = 0;
  // One read of up to `size` bytes; `*done` is 0 at the end of the file.
  virtual ErrorNumber read(Handle handle, void* buffer, uint32_t size,
                           uint32_t* done) = 0;
  // One write; `*done` may be less than `size` when the medium is full.
  virtual ErrorNumber write(Handle handle, const void* buffer, uint32_t size,
                            uint32_t* done) = 0;
  // Moves the position and gives the new position from the start. A handle
  // without positions (a pipe) is always at its end: the seek succeeds and
  // gives 0, so nothing written there can overwrite anything.
  virtual ErrorNumber seek(Handle handle, int64_t offset, SeekFrom from,
                           int64_t* position) = 0;
  // Makes the file `length` bytes long: cut there, or filled out with zero
  // bytes up to there. The position stays where it was.
  virtual ErrorNumber set_length(Handle handle, int64_t length) = 0;
  virtual bool is_character_device(Handle handle) = 0;
  virtual ErrorNumber close(Handle handle) = 0;

  virtual Handle standard_input() = 0;
  virtual Handle standard_output() = 0;
  // Standard handles belong to whoever started the process; never closed.
  virtual bool is_standard_handle(Handle handle) = 0;

  // The command tail, as pieces that join with one blank between each.
  virtual Span<const char* const> command_tail() = 0;
  // The running program's path into `buffer` (not NUL-terminated); gives its
  // length, 0 where the system does not tell.
  virtual int program_path(char* buffer, int capacity) = 0;

  // Process. The handlers for the user break are installed by
  // install_handlers and removed by remove_handlers.
  virtual void install_handlers() = 0;
  virtual void remove_handlers() = 0;
  // From hold_breaks to release_breaks the break keys and the signals that
  // end a job (Ctrl-C, Ctrl-Break, console close; SIGINT, SIGTERM, SIGHUP)
  // wait; release_breaks then takes any that came as usual.
  virtual void hold_breaks() = 0;
  virtual void release_breaks() = 0;
  // True once, after a break key that asked only to be noted.
  virtual bool take_break_flag() = 0;
  // Shows the break mark "^C" and CR LF on the console.
  virtual void show_break_mark() = 0;
  // Writes the stop message to standard output, bypassing any file buffer.
  virtual void write_standard_output(const char* bytes, int length) = 0;
  [[noreturn]] virtual void exit_process(uint8_t code) = 0;

 protected:
  ~Platform() = default;
};

// The platform in use: the native one unless a test replaced it.
Platform& platform();
// nullptr puts the native platform back.
void use_platform(Platform* replacement);

// The real platform of this build.
Platform& native_platform();

// Called first by each program's main with what the system handed it.
void start_platform(int argc, char** argv);

// For the implementations of create_beside: the name of the file beside
// `name` is `name`, ".tmp-" and the process id `process`, unique among runs
// at once and recognisable as what it is. It goes into `beside`, of
// `capacity` bytes, NUL-terminated; a long name is cut to leave room.
void name_beside(const char* name, unsigned long process, char* beside, int capacity);

// For the implementations of create_lock_file: the lock file's one line,
// the host name `host`, a blank, the process id `process` and CR LF, into
// `line` of `capacity` bytes (a long host name is cut to leave room); gives
// its length.
int holder_line(const char* host, unsigned long process, char* line, int capacity);

}  // namespace core
