#include "corerun/run_files.h"

namespace core {

ErrorNumber LineSource::open(const char* name) {
  close();
  error_ = platform().open_read(name, &handle_);
  if (error_ != 0) return error_;
  open_ = true;
  owns_ = true;
  start_ = end_ = 0;
  consumed_ = 0;
  return 0;
}

void LineSource::use(Handle handle) {
  close();
  handle_ = handle;
  open_ = true;
  owns_ = false;
  error_ = 0;
  start_ = end_ = 0;
  consumed_ = 0;
}

void LineSource::close() {
  if (owns_ && open_) platform().close(handle_);
  open_ = false;
  owns_ = false;
}

// Moves what is left to the front and reads behind it; false when nothing
// more came.
bool LineSource::fill() {
  if (!open_ || error_ != 0) return false;
  if (start_ > 0) {
    for (uint32_t i = start_; i < end_; ++i) buffer_[i - start_] = buffer_[i];
    end_ -= start_;
    consumed_ += start_;
    start_ = 0;
  }
  if (end_ == buffer_size) return false;
  uint32_t done = 0;
  error_ = platform().read(handle_, buffer_ + end_, buffer_size - end_, &done);
  if (error_ != 0) return false;
  end_ += done;
  return done > 0;
}

bool LineSource::next(Text* line, bool* ended) {
  uint32_t searched = start_;
  for (;;) {
    for (uint32_t i = searched; i < end_; ++i) {
      if (buffer_[i] == '\n') {
        line_offset_ = consumed_ + start_;
        *line = Text(buffer_ + start_, i - start_);
        *ended = true;
        start_ = i + 1;
        return true;
      }
    }
    searched = end_ - start_;
    if (!fill()) break;
  }
  if (start_ == end_) return false;
  // The last bytes without an LF, or a piece of a line that fills the
  // buffer.
  line_offset_ = consumed_ + start_;
  *line = Text(buffer_ + start_, end_ - start_);
  *ended = false;
  start_ = end_;
  return true;
}

ErrorNumber LineSource::seek_to(int64_t offset) {
  if (!open_) return error_invalid_handle;
  int64_t position = 0;
  error_ = platform().seek(handle_, offset, SeekFrom::start, &position);
  start_ = end_ = 0;
  consumed_ = position;
  return error_;
}

uint32_t LineSource::read(void* buffer, uint32_t size) {
  if (start_ < end_) {
    const uint32_t take = end_ - start_ < size ? end_ - start_ : size;
    for (uint32_t i = 0; i < take; ++i) static_cast<char*>(buffer)[i] = buffer_[start_ + i];
    start_ += take;
    return take;
  }
  if (!open_ || error_ != 0) return 0;
  uint32_t done = 0;
  error_ = platform().read(handle_, buffer, size, &done);
  return error_ == 0 ? done : 0;
}

ErrorNumber Output::create(const char* name) {
  finish();
  error_ = platform().create(name, &handle_);
  if (error_ != 0) return error_;
  open_ = true;
  owns_ = true;
  used_ = 0;
  return 0;
}

void Output::use(Handle handle) {
  finish();
  handle_ = handle;
  open_ = true;
  owns_ = false;
  error_ = 0;
  used_ = 0;
}

void Output::flush() {
  int at = 0;
  while (at < used_ && error_ == 0 && open_) {
    uint32_t done = 0;
    error_ = platform().write(handle_, buffer_ + at, static_cast<uint32_t>(used_ - at), &done);
    if (error_ == 0 && done == 0) error_ = error_medium_full;
    at += static_cast<int>(done);
  }
  used_ = 0;
}

void Output::put(Text text) {
  while (!text.empty()) {
    if (used_ == buffer_size) flush();
    const size_t room = static_cast<size_t>(buffer_size - used_);
    const size_t take = text.size() < room ? text.size() : room;
    for (size_t i = 0; i < take; ++i) buffer_[used_ + static_cast<int>(i)] = text[i];
    used_ += static_cast<int>(take);
    text.remove_prefix(take);
  }
}

void Output::put_number(uint64_t number) {
  char digits[20];
  put(Text(digits, static_cast<size_t>(put_decimal(static_cast<unsigned long>(number), digits))));
}

ErrorNumber Output::finish() {
  flush();
  if (owns_ && open_) {
    const ErrorNumber closed = platform().close(handle_);
    if (error_ == 0) error_ = closed;
  }
  open_ = false;
  owns_ = false;
  return error_;
}

bool write_whole_file(const char* path, Text bytes) {
  Platform& os = platform();
  Handle handle;
  if (os.create_beside(path, &handle) != 0) return false;
  Output out;
  out.use(handle);
  out.put(bytes);
  const bool written = out.finish() == 0;
  if (os.close(handle) != 0 || !written) {
    os.discard_beside();
    return false;
  }
  return os.put_beside_in_place(path) == 0;
}

}  // namespace core
