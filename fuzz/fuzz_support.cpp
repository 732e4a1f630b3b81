/*
 * Turns a fuzzer's byte string into a run over the in-memory platform and checks what the run left
 * behind. A target takes the planned fault and its texts from one Input, hands them to set_up, and
 * calls run_program, which turns the program's exit into a plain code. The checks then read the
 * same MemoryPlatform and report through require, which aborts at the first broken invariant. The
 * text models at the end are computed apart from the program under test, so that results can be
 * compared with them.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "common/arguments.h"
#include "common/line_file.h"

namespace core::fuzz {

std::string Input::piece() {
  std::size_t end = bytes_.find('\0', at_);
  if (end == std::string::npos) end = bytes_.size();
  std::string taken = bytes_.substr(at_, end - at_);
  // At the end no NUL is skipped, so at_ never passes size(); further calls then give empty
  // strings, and substr does not throw.
  at_ = end < bytes_.size() ? end + 1 : end;
  return taken;
}

std::string Input::rest() {
  std::string taken = bytes_.substr(at_);
  at_ = bytes_.size();
  return taken;
}

void require(bool holds, const char* what, const std::string& bytes) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 32 && c < 127) {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fputc('\n', stderr);
  std::abort();
}

PlannedFault plan_fault(Input& input) {
  // Both bytes are taken even when no fault is planned, so the input that follows starts at the
  // same place either way.
  const std::uint8_t how = input.byte();
  const std::uint8_t what = input.byte();
  PlannedFault fault;
  fault.planned = how % 4 != 0;
  fault.call = static_cast<Call>((how / 4) % static_cast<int>(Call::count));
  // The call and its turn share bits of one byte: 45 gives a planned fault (45 % 4 = 1), call 11
  // modulo the count, and the 2nd such call (1 + 45 / 32).
  fault.nth = 1 + (how / 32) % 8;
  // Error numbers of each kind: system, the tools' own, device failures.
  constexpr ErrorNumber errors[] = {
      error_no_such_file, error_access_denied, error_invalid_handle, error_medium_full,
      error_write_protected, error_write_fault, error_read_fault, error_general_failure};
  fault.error = errors[what % 8];
  fault.kept = what / 8 * 9;  // 0 to 279: also more than one write asks
  // A write may also come up short without an error.
  if (fault.call == Call::write && what % 16 == 15) fault.error = 0;
  return fault;
}

std::string without_directories(std::string tail) {
  for (char& c : tail) {
    if (c == '/') c = '_';
  }
  return tail;
}

std::string stored_word(const std::string& tail, int n) {
  const LineText word = word_of(std::vector<const char*>{tail.c_str()}, n);
  return std::string(word.chars, word.length).substr(0, 64);
}

void set_up(MemoryPlatform& memory, const std::string& tail, const std::string& name,
            const std::string& input_bytes, const PlannedFault& fault) {
  memory.set_arguments({tail});
  if (name.empty()) {
    memory.standard_input_bytes = input_bytes;
  } else {
    memory.files[name].bytes = input_bytes;
  }
  if (fault.planned) memory.fail(fault.call, fault.nth, fault.error, fault.kept);
}

bool refuses_input(const PlannedFault& fault, const std::string& name) {
  return fault.planned && fault.call == Call::open && fault.nth == 1 && !name.empty();
}

void require_no_other_file(MemoryPlatform& memory, const std::string& name,
                           const std::string& output) {
  for (const auto& [file, contents] : memory.files) {
    // An empty name stands for standard input, so it does not excuse a file whose name is empty.
    require(file == output || (!name.empty() && file == name), "no other file is made", file);
  }
}

int require_stop(const MemoryPlatform& memory, const PlannedFault& fault, int code, int first,
                 int last, const char* program_locations) {
  require(fault.planned, "only a failed system call stops the run");
  const std::string& output = memory.standard_output_bytes;
  const int location = stop_location(output);
  require(location >= first && location <= last, program_locations, output);
  // stop_location ignores what follows the number; comparing the whole output also rejects extra
  // text after the message.
  require(output == stop_message(code, location), "the stop message carries the exit code",
          output);
  return location;
}

int run_program(MemoryPlatform& memory, void (*program)()) {
  use_platform(&memory);
  io_error = 0;
  // Stays -1 if the program returns without throwing ProcessExit.
  int code = -1;
  try {
    program();
  } catch (const ProcessExit& exit) {
    code = exit.code;
  }
  // The platform belongs to the caller, so the global pointer must not outlive this run.
  use_platform(nullptr);
  io_error = 0;
  return code;
}

std::string stop_message(int number, int location) {
  char message[64];
  std::snprintf(message, sizeof message, "Runtime error %03d at 0000:%04X.\r\n", number,
                static_cast<unsigned>(location));
  return message;
}

int stop_location(const std::string& output) {
  unsigned number = 0;
  unsigned location = 0;
  if (std::sscanf(output.c_str(), "Runtime error %3u at 0000:%4X.", &number, &location) != 2) {
    return -1;
  }
  return static_cast<int>(location);
}

std::string first_line(const std::string& bytes, std::size_t capacity) {
  std::string line;
  for (char c : bytes) {
    // LF alone does not end a line: "\na\r" gives "\na".
    if (c == '\r' || c == '\x1a' || line.size() == capacity) break;
    line += c;
  }
  return line;
}

std::string stem_of(std::string name) {
  const std::size_t point = name.find('.');
  // Whatever follows the first point counts: "v1.2.cor.cor" loses ".2.c" and becomes "v1or.cor"; a
  // shorter ending goes whole.
  if (point != std::string::npos) name.erase(point, 4);
  return name;
}

}  // namespace core::fuzz
