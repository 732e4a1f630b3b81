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

#include <cstdint>

#include "common/bounded_text.h"
#include "common/platform.h"

namespace core {

// The tools' own error numbers; the system's numbers are below 101 or from
// 150 on.
inline constexpr ErrorNumber error_medium_full = 101;
inline constexpr ErrorNumber error_never_named = 102;
inline constexpr ErrorNumber error_not_open = 103;
inline constexpr ErrorNumber error_not_open_for_reading = 104;
inline constexpr ErrorNumber error_not_open_for_writing = 105;

extern ErrorNumber io_error;

// Gives io_error and clears it.
ErrorNumber io_status();

enum class FileMode : std::uint8_t { unassigned, closed, input, output };

// How an open treats other processes that use the same file.
enum class Sharing : std::uint8_t {
  plain,      // create empties an existing file; no lock
  exclusive,  // create makes only a missing file; writers hold a whole-file lock
};

class LineFile {
 public:
  static constexpr int buffer_size = 128;
  static constexpr int name_capacity = 79;

  void set_name(Text name);
  void set_sharing(Sharing sharing) { sharing_ = sharing; }

  void open_read();
  void create();
  void open_append();

  void read_line(char* chars, std::uint8_t& length, int capacity);
  template <int N>
  void read_line(BoundedText<N>& line) {
    read_line(line.chars, line.length, N);
  }

  void write_text(Text text);
  void write_char(char c);
  void end_line();
  void close();

  FileMode mode() const { return mode_; }
  bool is_device() const { return is_device_; }

 private:
  enum class Opening { read, create, append };

  void open(Opening how);
  ErrorNumber open_handle(Opening how);
  ErrorNumber create_missing();
  ErrorNumber cut_trailing_ctrl_z();
  bool fill_buffer();
  bool next_byte(char* c);
  void skip_line_end();
  void put_bytes(const char* bytes, std::size_t count);
  void write_out();
  void release();

  Handle handle_ = 0;
  FileMode mode_ = FileMode::unassigned;
  Sharing sharing_ = Sharing::plain;
  bool is_device_ = false;
  std::uint16_t buffer_pos_ = 0;
  std::uint16_t buffer_end_ = 0;
  std::uint8_t name_length_ = 0;
  char name_[name_capacity + 1] = {};  // NUL-terminated for the system
  char buffer_[buffer_size] = {};
};

}  // namespace core
