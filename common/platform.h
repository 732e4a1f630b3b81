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

// Which file a handle or a name stands for, as its file system tells.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;       // its number on the device
  int64_t written_ns = 0;  // last written, by the file system's clock, from 1970
  uint32_t owner = 0;       // the user it belongs to; 0 where the system has no users
  bool is_regular = false;  // not a directory, link, device or pipe
};

// The same file: while a handle keeps a file open, no other file takes its
// number.
inline bool is_same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.file == b.file;
}

struct SharedFileFacts {
  bool is_device = false;
  // The name still leads to the file of the handle: nothing was moved into
  // its place, or it away, since the open.
  bool is_named = false;
  // The file lies on a disk of this machine alone, and every run that
  // shares it gets its whole-file lock from this kernel's one table.
  bool is_local = false;
};

class Platform {
 public:
  // Files. `name` is a NUL-terminated file name.
  virtual ErrorNumber open_read(const char* name, Handle* handle) = 0;
  virtual ErrorNumber open_read_write(const char* name, Handle* handle) = 0;
  // As open_read_write, but each write lands at the file's end as it is at
  // that moment, whatever the position, and no other write lands in it.
  virtual ErrorNumber open_appending(const char* name, Handle* handle) = 0;
  // Creates the file with normal attributes, or cuts an existing one to 0.
  virtual ErrorNumber create(const char* name, Handle* handle) = 0;
  // Creates the file, open for reading and writing, only when nothing of
  // that name exists: an existing file, or a link even to nowhere, is left
  // untouched and the call gives error_file_exists.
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
  // What the open of a file that runs share learns of it, made once its
  // lock is had or refused: of the handle, and of `name`, the name it was
  // opened by.
  virtual SharedFileFacts shared_file_facts(Handle handle, const char* name) = 0;
  // Does `name` lead to a character device (a console, /dev/null), through
  // links too? Nothing is opened.
  virtual bool names_device(const char* name) = 0;

  // The primitives of the lock file (lock_file.h has the rule). Files made
  // with create_new, never through a link.
  virtual ErrorNumber identify(Handle handle, FileIdentity* identity) = 0;
  // The file that `name` names now, a link itself rather than its target.
  virtual ErrorNumber identify_name(const char* name, FileIdentity* identity) = 0;
  // The owner of the file that `name` leads to, through links; `fallback`
  // where there is none.
  virtual uint32_t owner_of(const char* name, uint32_t fallback) = 0;
  // The user this process runs as; 0 where the system has no users.
  virtual uint32_t user_id() = 0;
  // Sends what was written through the handle on to the disk, or to the
  // file server, where other hosts see it.
  virtual ErrorNumber flush(Handle handle) = 0;
  // The identity and first bytes of the file `name`, into `bytes` of
  // `capacity`, `*length` of them; none where it cannot be read. Never
  // follows a link and never waits: anything but a regular file (a link, a
  // directory, a device, a pipe) gives error_access_denied, and none gives
  // error_no_such_file.
  virtual ErrorNumber look_at(const char* name, FileIdentity* identity, char* bytes,
                              int capacity, int* length) = 0;
  // Removes `name` only while it is the file `identity`: 0 when it went,
  // error_file_exists when another file stands there (left alone),
  // error_no_such_file when it is gone.
  virtual ErrorNumber remove_if_same(const char* name, const FileIdentity& identity) = 0;
  // Moves the file `from` into the place of `to`, whatever stands there, in
  // one step: `to` names the old file or the new one, never none. Gives
  // error_file_exists where the system cannot replace a file that another
  // process keeps open (Windows without its POSIX rename).
  virtual ErrorNumber move_over(const char* from, const char* to) = 0;
  // Is no process of that id running on this host, or only one that
  // started after `written_ns` (a file's time of writing, by the file
  // system's clock) and so cannot have written it? 0: the id alone.
  virtual bool process_is_gone(unsigned long process, int64_t written_ns) = 0;
  // The identity of the set of processes whose ids this process sees (a
  // container's own); 0 where the system tells none.
  virtual uint64_t process_namespace() = 0;
  virtual unsigned long process_id() = 0;
  // This host's name into `buffer` (not NUL-terminated); gives its length.
  virtual int host_name(char* buffer, int capacity) = 0;
  // Waits `milliseconds`; the break keys work meanwhile as anywhere else.
  virtual void pause(int milliseconds) = 0;
  // One read of up to `size` bytes; `*done` is 0 at the end of the file.
  virtual ErrorNumber read(Handle handle, void* buffer, uint32_t size,
                           uint32_t* done) = 0;
  // One write; `*done` may be less than `size` when the medium is full.
  virtual ErrorNumber write(Handle handle, const void* buffer, uint32_t size,
                            uint32_t* done) = 0;
  // One write at `at`, within the file, also through a handle of
  // open_appending; the position is left as it was.
  virtual ErrorNumber write_at(Handle handle, int64_t at, const void* buffer, uint32_t size,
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

// The decimal digits of `number` into `out` (up to 20, no NUL); gives how
// many.
int put_decimal(unsigned long number, char* out);


}  // namespace core
