// LineFile::read_line over arbitrary bytes, with reads that the system
// answers in pieces of any size (as a pipe does) and with a read that may
// fail part-way. The lines never hold CR or Ctrl-Z nor more than the
// capacity, and they are exactly what the line rules give: taken up to CR,
// Ctrl-Z, the capacity or the end, then past the rest of the line and its
// CR and one LF, never past a Ctrl-Z. After a failed read the line holds
// what was taken before it, and every later line is empty.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/line_file.h"
#include "fuzz/fuzz_support.h"

namespace {

using core::ErrorNumber;
using core::Handle;
using core::fuzz::require;

constexpr ErrorNumber read_fault = 161;

// A system that holds one file and answers each read with the next of its
// piece sizes; read number `failing` (from 1) fails.
class PieceReads final : public core::Platform {
 public:
  PieceReads(std::string bytes, std::vector<std::uint32_t> pieces, int failing)
      : bytes_(std::move(bytes)), pieces_(std::move(pieces)), failing_(failing) {}

  ErrorNumber open_read(const char*, Handle* handle) override {
    *handle = 7;
    return 0;
  }
  ErrorNumber read(Handle, void* buffer, std::uint32_t size, std::uint32_t* done) override {
    ++reads_;
    if (reads_ == failing_) return read_fault;
    const std::size_t turn = static_cast<std::size_t>(reads_ - 1);
    std::uint32_t count = pieces_.empty() ? size : pieces_[turn % pieces_.size()];
    if (count == 0 || count > size) count = size;
    const std::size_t left = bytes_.size() - at_;
    if (count > left) count = static_cast<std::uint32_t>(left);
    std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
    *done = count;
    return 0;
  }
  ErrorNumber close(Handle) override { return 0; }

  ErrorNumber open_read_write(const char*, Handle*) override { return core::error_access_denied; }
  ErrorNumber create(const char*, Handle*) override { return core::error_access_denied; }
  ErrorNumber create_new(const char*, Handle*) override { return core::error_access_denied; }
  ErrorNumber create_beside(const char*, Handle*) override { return core::error_access_denied; }
  ErrorNumber put_beside_in_place(const char*) override { return core::error_invalid_handle; }
  void discard_beside() override {}
  ErrorNumber lock_exclusive(Handle) override { return 0; }
  core::SharedFileFacts shared_file_facts(Handle, const char*) override { return {}; }
  bool names_device(const char*) override { return false; }
  std::uint32_t owner_of(const char*, std::uint32_t fallback) override { return fallback; }
  std::uint32_t user_id() override { return 0; }
  ErrorNumber flush(Handle) override { return 0; }
  ErrorNumber write_at(Handle, std::int64_t, const void*, std::uint32_t, std::uint32_t*) override {
    return core::error_invalid_handle;
  }
  ErrorNumber identify(Handle, core::FileIdentity*) override { return core::error_invalid_handle; }
  ErrorNumber identify_name(const char*, core::FileIdentity*) override { return core::error_no_such_file; }
  ErrorNumber look_at(const char*, core::FileIdentity*, char*, int, int*) override {
    return core::error_no_such_file;
  }
  ErrorNumber remove_if_same(const char*, const core::FileIdentity&) override {
    return core::error_no_such_file;
  }
  ErrorNumber move_over(const char*, const char*) override { return core::error_access_denied; }
  ErrorNumber open_appending(const char*, Handle*) override { return core::error_access_denied; }
  bool process_is_gone(unsigned long, std::int64_t) override { return false; }
  std::uint64_t process_namespace() override { return 0; }
  unsigned long process_id() override { return 1; }
  int host_name(char*, int) override { return 0; }
  void pause(int) override {}
  ErrorNumber write(Handle, const void*, std::uint32_t, std::uint32_t*) override { return core::error_invalid_handle; }
  ErrorNumber seek(Handle, std::int64_t, core::SeekFrom, std::int64_t*) override { return core::error_invalid_handle; }
  ErrorNumber set_length(Handle, std::int64_t) override { return core::error_invalid_handle; }
  bool is_character_device(Handle) override { return false; }
  Handle standard_input() override { return 0; }
  Handle standard_output() override { return 1; }
  bool is_standard_handle(Handle handle) override { return handle <= 2; }
  core::Span<const char* const> command_tail() override { return {}; }
  int program_path(char*, int) override { return 0; }
  void install_handlers() override {}
  void remove_handlers() override {}
  void hold_breaks() override {}
  void release_breaks() override {}
  bool take_break_flag() override { return false; }
  void show_break_mark() override {}
  void write_standard_output(const char*, int) override {}
  [[noreturn]] void exit_process(std::uint8_t) override { __builtin_trap(); }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  std::vector<std::uint32_t> pieces_;
  int failing_;
  int reads_ = 0;
};

// The line rules on a whole text: the next line from `at`, and `at` moved
// past its end.
std::string next_line(const std::string& bytes, std::size_t& at, std::size_t capacity) {
  std::string line;
  while (at < bytes.size() && line.size() < capacity && bytes[at] != '\r' && bytes[at] != '\x1a') {
    line += bytes[at++];
  }
  while (at < bytes.size() && bytes[at] != '\x1a') {
    if (bytes[at++] == '\r') {
      if (at < bytes.size() && bytes[at] == '\n') ++at;
      break;
    }
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  core::fuzz::Input input(data, size);
  const int capacity = 1 + input.byte() % 255;
  const std::uint8_t failing_byte = input.byte();
  const int failing = failing_byte < 128 ? 0 : failing_byte - 127;  // half the runs fail a read
  std::vector<std::uint32_t> pieces;
  for (int i = input.byte() % 4; i > 0; --i) pieces.push_back(input.byte());
  const std::string bytes = input.rest();

  PieceReads system(bytes, pieces, failing);
  core::use_platform(&system);
  core::io_error = 0;
  core::LineFile file;
  file.set_name("f");
  file.open_read();
  require(core::io_status() == 0, "the file opens");

  std::size_t at = 0;
  bool failed = false;
  // Enough lines to pass the end: each line but the last takes a byte.
  for (std::size_t n = 0; n <= bytes.size() + 1; ++n) {
    char chars[255];
    std::uint8_t length = 0;
    file.read_line(chars, length, capacity);
    const std::string got(chars, length);
    require(got.size() <= static_cast<std::size_t>(capacity), "no more than the capacity", got);
    require(got.find_first_of("\r\x1a") == std::string::npos, "no CR or Ctrl-Z stored", got);
    const std::string expected = next_line(bytes, at, static_cast<std::size_t>(capacity));
    if (failed) {
      require(got.empty(), "every line after a failed read is empty", got);
    } else if (core::io_error != 0) {
      failed = true;
      require(core::io_error == read_fault, "the failed read's number", got);
      require(expected.compare(0, got.size(), got) == 0, "a failed line holds what was taken", got);
    } else {
      require(got == expected, "the line the rules give", bytes);
    }
  }
  core::use_platform(nullptr);
  core::io_error = 0;
  return 0;
}
