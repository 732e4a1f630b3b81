// What the fuzz targets share: reading their input piece by piece, failing
// loudly when an invariant breaks, running a whole program over the
// in-memory platform, and plain models of the rules the invariants compare
// with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/memory_platform.h"

namespace core::fuzz {

// The fuzzer's bytes, taken from the front.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : bytes_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (at_ >= bytes_.size()) return 0;
    return static_cast<std::uint8_t>(bytes_[at_++]);
  }
  // Up to the next NUL (dropped) or the end.
  std::string piece();
  std::string rest();

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// Prints `what` and the bytes it concerns, then aborts: the fuzzer keeps the
// input that got here.
void require(bool holds, const char* what, const std::string& bytes = "");

// A fault for the memory platform, chosen by two bytes of the input; a
// quarter of the inputs run without one.
struct PlannedFault {
  bool planned = false;
  Call call = Call::read;
  int nth = 1;
  ErrorNumber error = 0;
  std::uint32_t kept = 0;
};
PlannedFault plan_fault(Input& input);

// A command tail for a whole-program run: "/" becomes "_", since the memory
// platform has no directories.
std::string without_directories(std::string tail);

// The n-th word of `tail` as the programs store it: cut to 64 characters.
std::string stored_word(const std::string& tail, int n);

// Gives `memory` the command tail, the program's input (the file `name`, or
// standard input when the name is empty) and the planned fault.
void set_up(MemoryPlatform& memory, const std::string& tail, const std::string& name,
            const std::string& input_bytes, const PlannedFault& fault);

// True when the fault refuses the open of the named input: the one fault
// after which a run goes on to its normal end.
bool refuses_input(const PlannedFault& fault, const std::string& name);

// Runs `program` (run_corebat or run_corelist) on `memory`; gives its exit
// code.
int run_program(MemoryPlatform& memory, void (*program)());

// After the run: no file but `output` and the named input exists.
void require_no_other_file(MemoryPlatform& memory, const std::string& name,
                           const std::string& output);

// At an I/O stop: a planned fault caused it, and standard output holds the
// stop message of `code` at a location from `first` to `last`. Gives the
// location.
int require_stop(const MemoryPlatform& memory, const PlannedFault& fault, int code, int first,
                 int last, const char* program_locations);

// "Runtime error NNN at 0000:LLLL." with CR LF.
std::string stop_message(int number, int location);
// The location of a stop message, or -1 when `output` is none.
int stop_location(const std::string& output);

// The first line of `bytes` as read_line takes it with `capacity`.
std::string first_line(const std::string& bytes, std::size_t capacity = 255);
// The name with four characters removed from its first ".".
std::string stem_of(std::string name);

}  // namespace core::fuzz
