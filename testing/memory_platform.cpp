#include "testing/memory_platform.h"

#include <algorithm>
#include <cstring>

#include "common/line_file.h"

namespace core {

MemoryPlatform::MemoryPlatform() = default;

void MemoryPlatform::fail(Call call, int nth, ErrorNumber error, std::uint32_t kept) {
  faults_.push_back({call, Fault{nth, error, kept}});
}

void MemoryPlatform::set_arguments(std::vector<std::string> words) {
  words_ = std::move(words);
  tail_.clear();
  for (const std::string& word : words_) tail_.push_back(word.c_str());
}

const MemoryPlatform::Fault* MemoryPlatform::next_fault(Call call) {
  const int nth = ++calls_[static_cast<int>(call)];
  for (const auto& [planned, fault] : faults_) {
    if (planned == call && fault.nth == nth) return &fault;
  }
  return nullptr;
}

Handle MemoryPlatform::add_open(const std::string& name) {
  Handle handle = next_handle_++;
  open_[handle] = Open{name, 0};
  return handle;
}

std::string* MemoryPlatform::contents(Handle handle) {
  if (handle == 0) return &standard_input_bytes;
  if (handle == 1) return &standard_output_bytes;
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &files[it->second.name].bytes;
}

ErrorNumber MemoryPlatform::open_existing(const char* name, Handle* handle) {
  if (const Fault* fault = next_fault(Call::open)) return fault->error;
  auto it = files.find(name);
  if (it == files.end()) {
    std::string path = name;
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      auto directory = files.find(path.substr(0, slash));
      if (directory == files.end() || !directory->second.is_directory) return error_no_such_path;
    }
    return error_no_such_file;
  }
  if (it->second.refuses_open || it->second.is_directory) return error_access_denied;
  *handle = add_open(name);
  return 0;
}

ErrorNumber MemoryPlatform::open_read(const char* name, Handle* handle) {
  return open_existing(name, handle);
}

ErrorNumber MemoryPlatform::open_read_write(const char* name, Handle* handle) {
  return open_existing(name, handle);
}

ErrorNumber MemoryPlatform::create(const char* name, Handle* handle) {
  if (const Fault* fault = next_fault(Call::open)) return fault->error;
  auto it = files.find(name);
  if (it != files.end() && (it->second.refuses_open || it->second.is_directory)) {
    return error_access_denied;
  }
  if (!files[name].is_device) files[name].bytes.clear();
  *handle = add_open(name);
  return 0;
}

ErrorNumber MemoryPlatform::create_new(const char* name, Handle* handle) {
  if (files.count(name) != 0) return error_file_exists;
  return create(name, handle);
}

ErrorNumber MemoryPlatform::create_beside(const char* name, Handle* handle) {
  auto it = files.find(name);
  if (it != files.end() && (it->second.refuses_open || it->second.is_directory)) {
    return error_access_denied;
  }
  beside_ = std::string(name) + ".tmp-1";
  files.erase(beside_);
  if (ErrorNumber refused = create(beside_.c_str(), handle)) {
    beside_.clear();
    return refused;
  }
  return 0;
}

ErrorNumber MemoryPlatform::put_beside_in_place(const char* name) {
  if (const Fault* fault = next_fault(Call::rename)) {
    discard_beside();
    return fault->error;
  }
  MemoryFile file = files[beside_];
  files.erase(beside_);
  files[name] = file;  // a device in the name's place is replaced too
  beside_.clear();
  return 0;
}

void MemoryPlatform::discard_beside() {
  if (beside_.empty()) return;
  files.erase(beside_);
  beside_.clear();
}

void MemoryPlatform::release_breaks() {
  if (!breaks_held) return;
  breaks_held = false;
  if (break_waiting) {
    break_waiting = false;
    exit_process(255);
  }
}

ErrorNumber MemoryPlatform::lock_exclusive(Handle) {
  if (const Fault* fault = next_fault(Call::lock)) return fault->error;
  ++lock_count;
  return 0;
}

// The holder line as the real platforms write it, for the host "memory"
// and process 1.
ErrorNumber MemoryPlatform::create_lock_file(const char* name) {
  if (const Fault* fault = next_fault(Call::lock_file)) return fault->error;
  if (files.count(name) != 0) return error_file_exists;
  char line[32];
  const int length = holder_line("memory", 1, line, static_cast<int>(sizeof line));
  files[name] = MemoryFile{std::string(line, static_cast<std::size_t>(length))};
  written_at_ms[name] = clock_ms;
  lock_file_ = name;
  return 0;
}

ErrorNumber MemoryPlatform::remove_lock_file_older_than(const char* name, int seconds) {
  auto it = files.find(name);
  if (it == files.end()) return error_no_such_file;
  if (it->second.is_directory || it->second.is_device) return error_access_denied;
  if (clock_ms - written_at_ms[name] <= std::int64_t{seconds} * 1000) {
    return error_file_exists;
  }
  files.erase(it);
  return 0;
}

void MemoryPlatform::remove_lock_file() {
  if (lock_file_.empty()) return;
  files.erase(lock_file_);
  lock_file_.clear();
}

void MemoryPlatform::pause(int milliseconds) {
  // A run that waits out an hour of pauses would wait for ever: it ends, as
  // an exit no run of the programs has.
  if (clock_ms - pause_start_ms_ > 3600000) throw ProcessExit{-1};
  pauses_ms.push_back(milliseconds);
  clock_ms += milliseconds;
  if (on_pause) on_pause();
}

ErrorNumber MemoryPlatform::read(Handle handle, void* buffer, std::uint32_t size,
                                 std::uint32_t* done) {
  if (const Fault* fault = next_fault(Call::read)) return fault->error;
  std::string* bytes = contents(handle);
  if (bytes == nullptr) return error_invalid_handle;
  std::int64_t position = handle == 0 ? 0 : open_[handle].position;
  std::size_t from = std::min(static_cast<std::size_t>(position), bytes->size());
  std::size_t count = std::min<std::size_t>(size, bytes->size() - from);
  std::memcpy(buffer, bytes->data() + from, count);
  if (handle == 0) {
    bytes->erase(0, count);
  } else {
    open_[handle].position = static_cast<std::int64_t>(from + count);
  }
  *done = static_cast<std::uint32_t>(count);
  return 0;
}

ErrorNumber MemoryPlatform::write(Handle handle, const void* buffer, std::uint32_t size,
                                  std::uint32_t* done) {
  write_sizes.push_back(size);
  std::uint32_t count = size;
  ErrorNumber error = 0;
  if (const Fault* fault = next_fault(Call::write)) {
    count = std::min(fault->kept, size);
    error = fault->error;
  }
  std::string* bytes = contents(handle);
  if (bytes == nullptr) return error_invalid_handle;
  std::size_t at = handle == 1 ? bytes->size() : static_cast<std::size_t>(open_[handle].position);
  if (bytes->size() < at + count) bytes->resize(at + count);
  bytes->replace(at, count, static_cast<const char*>(buffer), count);
  if (handle != 1) open_[handle].position = static_cast<std::int64_t>(at + count);
  *done = count;
  return error;
}

ErrorNumber MemoryPlatform::seek(Handle handle, std::int64_t offset, SeekFrom from,
                                 std::int64_t* position) {
  if (const Fault* fault = next_fault(Call::seek)) return fault->error;
  std::string* bytes = contents(handle);
  if (bytes == nullptr || handle <= 2) return error_invalid_handle;
  std::int64_t base = from == SeekFrom::end ? static_cast<std::int64_t>(bytes->size()) : 0;
  open_[handle].position = *position = base + offset;
  return 0;
}

ErrorNumber MemoryPlatform::set_length(Handle handle, std::int64_t length) {
  if (const Fault* fault = next_fault(Call::cut)) return fault->error;
  std::string* bytes = contents(handle);
  if (bytes == nullptr || handle <= 2) return error_invalid_handle;
  bytes->resize(static_cast<std::size_t>(length), '\0');
  return 0;
}

bool MemoryPlatform::is_character_device(Handle handle) {
  if (handle <= 2) return true;
  auto it = open_.find(handle);
  return it != open_.end() && files[it->second.name].is_device;
}

ErrorNumber MemoryPlatform::close(Handle handle) {
  if (open_.erase(handle) == 0) return error_invalid_handle;
  if (const Fault* fault = next_fault(Call::close)) return fault->error;
  return 0;
}

Span<const char* const> MemoryPlatform::command_tail() { return tail_; }

int MemoryPlatform::program_path(char* buffer, int capacity) {
  constexpr std::string_view path = "/memory/program";
  int length = std::min(capacity, static_cast<int>(path.size()));
  std::memcpy(buffer, path.data(), static_cast<std::size_t>(length));
  return length;
}

bool MemoryPlatform::take_break_flag() {
  bool pressed = break_pressed;
  break_pressed = false;
  return pressed;
}

void MemoryPlatform::write_standard_output(const char* bytes, int length) {
  standard_output_bytes.append(bytes, static_cast<std::size_t>(length));
}

void MemoryPlatform::exit_process(std::uint8_t code) { throw ProcessExit{code}; }

}  // namespace core
