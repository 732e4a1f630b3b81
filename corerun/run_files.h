// The run directory's files as corerun reads and writes them: whole lines
// out of a file read in large pieces, and text written through a buffer.
// Every failure is kept and told at the end, never thrown. Neither has a
// destructor, so that either may stand outside a function with no code run
// before main or after it: each is closed or finished by hand.
#pragma once

#include <stdint.h>

#include "common/bounded_text.h"
#include "common/platform.h"

namespace core {

class LineSource {
 public:
  static constexpr int buffer_size = 65536;

  ErrorNumber open(const char* name);
  // Reads from a handle open already, which close() leaves open.
  void use(Handle handle);
  // The next line without its LF into `*line` (good until the next call)
  // and whether an LF ended it; false at the end. A line longer than the
  // buffer comes in pieces of the buffer's size, each as a line without
  // its LF.
  bool next(Text* line, bool* ended);
  // Where the line that next() gave starts in the file.
  int64_t line_offset() const { return line_offset_; }
  ErrorNumber error() const { return error_; }
  void close();
  // Reads on from `offset` of the file.
  ErrorNumber seek_to(int64_t offset);
  // Raw reads, for a reader of bytes rather than lines: up to `size`
  // bytes into `buffer`, 0 at the end.
  uint32_t read(void* buffer, uint32_t size);

 private:
  bool fill();

  // No handle until open_: an object of all zero bytes needs no copy of
  // itself kept to start from.
  Handle handle_ = 0;
  bool open_ = false;
  bool owns_ = false;
  ErrorNumber error_ = 0;
  char buffer_[buffer_size] = {};
  uint32_t start_ = 0, end_ = 0;
  int64_t consumed_ = 0;  // bytes of the file before buffer_[0]
  int64_t line_offset_ = 0;
};

// Closes a source at the end of the block that holds it.
class SourceCloser {
 public:
  explicit SourceCloser(LineSource& source) : source_(source) {}
  ~SourceCloser() { source_.close(); }
  SourceCloser(const SourceCloser&) = delete;
  SourceCloser& operator=(const SourceCloser&) = delete;

 private:
  LineSource& source_;
};

class Output {
 public:
  static constexpr int buffer_size = 16384;

  ErrorNumber create(const char* name);
  void use(Handle handle);
  void put(Text text);
  void put_char(char c) { put(Text(&c, 1)); }
  void put_number(uint64_t number);
  // Writes out what is left and closes a file of create(); the first
  // failure of the output, or 0.
  ErrorNumber finish();

 private:
  void flush();

  // No handle until open_: an object of all zero bytes needs no copy of
  // itself kept to start from.
  Handle handle_ = 0;
  bool open_ = false;
  bool owns_ = false;
  ErrorNumber error_ = 0;
  char buffer_[buffer_size] = {};
  int used_ = 0;
};

// Writes `bytes` to the file `path`, whole or not at all: beside its name
// first, then put in its place.
bool write_whole_file(const char* path, Text bytes);

}  // namespace core
