// Line-oriented text files with their own 128-byte buffer.
//
// No operation returns a failure: it lands in the process-wide io_error,
// which io_status reads and clears and io_check (program.h) turns into the
// I/O stop. While io_error is set, reads and writes do nothing.
//
// Lines are written with CR LF. When reading, CR (with an optional LF behind
// it) ends a line and Ctrl-Z ends the readable text; LF alone is an ordinary
// character.
#pragma once

#include <stdint.h>

#include "common/bounded_text.h"
#include "common/lock_file.h"
#include "common/platform.h"

namespace core {

extern ErrorNumber io_error;

// Gives io_error and clears it.
ErrorNumber io_status();

enum class FileMode : uint8_t { unassigned, closed, input, output };

class LineFile {
 public:
  static constexpr int buffer_size = 128;
  static constexpr int name_capacity = 79;

  void set_name(Text name);

  void open_read();
  void create();
  void open_append();
  // A file that other runs append to at the same time: opened for appending
  // under the lock file beside it (lock_file.h) and an exclusive whole-file
  // lock, both held until the close, or created when it is missing. An
  // existing file is never emptied. Where the file system refuses the
  // whole-file lock, the lock file alone keeps the runs apart; when the
  // lock file cannot be had the open fails, and lacks_lock tells so.
  void open_shared_append();
  // True when the last open_shared_append failed for want of a lock: the
  // file was opened but left as it was, and io_error says why the lock
  // file could not be made, or error_lock_lost.
  bool lacks_lock() const { return lacks_lock_; }
  // A file that is whole or absent: written beside its name and put in its
  // place at the close, so that a failed or stopped run leaves the file of
  // the name as it was. Break keys wait from here until the close.
  void create_replacing();

  void read_line(char* chars, uint8_t& length, int capacity);
  template <int N>
  void read_line(BoundedText<N>& line) {
    read_line(line.chars, line.length, N);
  }

  void write_text(Text text);
  void write_char(char c);
  void end_line();
  // `line` and CR LF in one write of their own, with the break keys held
  // from here until the close: the line reaches the file whole or not at
  // all. After a failed or short write the file is cut back to where the
  // line began.
  void write_whole_line(Text line);
  void close();

 private:
  bool begin_open();
  bool took_handle(ErrorNumber refused);
  template <typename Open>
  bool opened_for_writing(Open open, bool replacing = false);
  bool found_end(bool cuts_torn_line);
  ErrorNumber open_or_create_appending();
  void refuse_for_want_of_lock(ErrorNumber no_lock);
  ErrorNumber open_under_lock();
  ErrorNumber take_out(int64_t from, int64_t length, int64_t* end, bool ends_line = true);
  ErrorNumber lock_check() const;
  ErrorNumber cut_trailing_ctrl_z(bool cuts_torn_line);
  ErrorNumber cut_torn_line(int64_t length);
  ErrorNumber cut_back_own_line(int64_t count);
  ErrorNumber cut_left_write();
  void append_whole_line(const char* whole, size_t count);
  void hold_breaks();
  void release_breaks();
  void drop_lock_file();
  bool fill_buffer();
  bool next_byte(char* c);
  void skip_line_end();
  void put_bytes(const char* bytes, size_t count);
  void write_out();
  bool release();  // false when the close failed

  Handle handle_ = 0;
  FileMode mode_ = FileMode::unassigned;
  bool is_device_ = false;
  bool is_replacing_ = false;   // the handle is a file beside the name
  bool holds_breaks_ = false;   // this file keeps the break keys waiting
  bool lacks_lock_ = false;       // neither lock could be had
  bool under_lock_file_ = false;  // holds LockFile::of_this_run()
  bool write_failed_ = false;   // some of what was written never arrived
  bool line_end_pending_ = false;  // the last line's end is still unread
  bool cuts_safely_ = false;  // no other run can write while this one stalls
  int64_t end_at_open_ = 0;   // where appended text begins
  uint16_t buffer_pos_ = 0;
  uint16_t buffer_end_ = 0;
  uint8_t name_length_ = 0;
  char name_[name_capacity + 1] = {};  // NUL-terminated for the system
  char buffer_[buffer_size] = {};
};

}  // namespace core
