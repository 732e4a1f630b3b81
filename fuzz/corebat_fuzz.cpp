// The whole of corebat over the in-memory platform, on arbitrary names and
// core files, with or without one failing system call. The batch file has
// exactly one of its two shapes, and its command lines hold no byte below
// 32 and none of " % & ^ and no < | > but the fixed ones; it has the normal
// content exactly when every coordinate is a number and the stem is safe.
// At an I/O stop the message names a corebat location, a batch file of an
// earlier run is unchanged when the core file failed, and otherwise the
// batch file holds a beginning of its content.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "corebat/batch_contents.h"
#include "corebat/corebat.h"
#include "corebat/number_check.h"
#include "fuzz/fuzz_support.h"

namespace {

using core::fuzz::require;
using core::testing::batch_error_content;
using core::testing::batch_normal_content;
using core::testing::batch_remark;

bool starts_with(const std::string& text, const std::string& front) {
  return text.compare(0, front.size(), front) == 0;
}

bool coordinates_are_numbers(const std::string& point) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = point.find(',', from);
    const std::size_t end = comma == std::string::npos ? point.size() : comma;
    if (core::number_check(std::string_view(point).substr(from, end - from)) != 0) return false;
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

// A command line: the fixed start, nothing a command interpreter would act
// on but the one "<", "|" and ">" of its own, in that order.
bool is_command_line(const std::string& line) {
  if (line.size() > 255 || !starts_with(line, "qhalf s Fp H")) return false;
  std::string operators;
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 32) return false;
    if (c == '"' || c == '%' || c == '&' || c == '^') return false;
    if (c == '<' || c == '|' || c == '>') operators += c;
  }
  return std::string("<|>").compare(0, operators.size(), operators) == 0;
}

// What a batch file holds when the `nth` write-out failed: the blocks of
// 128 bytes before it, what the failed one kept, and the whole blocks that
// the rest of the same line still wrote out before its io_check.
bool is_written_around_fault(const std::string& batch, const std::string& content,
                             const core::fuzz::PlannedFault& fault,
                             const std::vector<std::uint32_t>& write_sizes) {
  if (fault.call != core::Call::write) return batch == content;
  const std::size_t nth = static_cast<std::size_t>(fault.nth);
  if (write_sizes.size() < nth) return false;
  const std::size_t before = 128 * (nth - 1);
  const std::size_t kept = std::min<std::size_t>(fault.kept, write_sizes[nth - 1]);
  if (!starts_with(batch, content.substr(0, before + kept))) return false;
  const std::string rest = batch.substr(before + kept);
  return rest.empty() || (rest.size() % 128 == 0 && content.size() >= 128 * nth &&
                          content.compare(128 * nth, rest.size(), rest) == 0);
}

bool has_one_shape(const std::string& batch) {
  if (batch == batch_error_content()) return true;
  if (!starts_with(batch, batch_remark())) return false;
  std::size_t from = batch_remark().size();
  for (int k = 0; k < 3; ++k) {
    const std::size_t end = batch.find("\r\n", from);
    if (end == std::string::npos || !is_command_line(batch.substr(from, end - from))) return false;
    from = end + 2;
  }
  return from == batch.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  core::fuzz::Input input(data, size);
  const core::fuzz::PlannedFault fault = core::fuzz::plan_fault(input);
  const std::uint8_t flags = input.byte();
  const bool earlier_batch = (flags & 2) != 0;
  const std::string tail = core::fuzz::without_directories((flags & 1) != 0 ? input.piece() : "");
  const std::string core_bytes = input.rest();

  // Without a first word the core file is standard input.
  const std::string name = core::fuzz::stored_word(tail, 1);
  const bool named = !name.empty();
  const std::string stem = core::fuzz::stem_of(name);
  std::string batch_stem = stem;
  if (batch_stem.size() >= 8) batch_stem.erase(7, 1);
  const std::string batch_name = batch_stem + "_.bat";
  if (named && name == batch_name) return 0;  // one file in both roles
  std::string point = core::fuzz::first_line(core_bytes);
  point = point.substr(0, point.find('\n'));
  const bool safe = coordinates_are_numbers(point) &&
                    stem.find_first_of("\"%&<>^|") == std::string::npos;
  const std::string normal = batch_normal_content(point, stem);
  const std::string& expected = safe ? normal : batch_error_content();
  const std::string earlier = "an earlier batch file\r\n";

  core::MemoryPlatform memory;
  core::fuzz::set_up(memory, tail, name, core_bytes, fault);
  if (earlier_batch) memory.files[batch_name].bytes = earlier;

  const int code = core::fuzz::run_program(memory, core::run_corebat);

  core::fuzz::require_no_other_file(memory, name, batch_name);
  if (named) require(memory.files[name].bytes == core_bytes, "the core file is never changed");
  const bool has_batch = memory.files.count(batch_name) != 0;
  const std::string batch = has_batch ? memory.files[batch_name].bytes : "";

  // A failed open of the core file is the one fault after which the run
  // goes on, with the error content.
  const bool core_refused = core::fuzz::refuses_input(fault, name);
  if (code == 0) {
    require(memory.standard_output_bytes.empty(), "nothing on standard output at the normal end");
    require(has_one_shape(batch), "the batch file has one of its two shapes", batch);
    require(batch == expected || (core_refused && batch == batch_error_content()),
            "the batch file's content", batch);
    require(!fault.planned || fault.call != core::Call::write || fault.error == 0 ||
                static_cast<int>(memory.write_sizes.size()) < fault.nth,
            "a failed write always stops the run");
    return 0;
  }

  const int location =
      core::fuzz::require_stop(memory, fault, code, 0x101, 0x109, "a corebat location");
  if (location <= 0x102) {
    require(has_batch == earlier_batch && (!has_batch || batch == earlier),
            "a failed core file leaves the batch file alone", batch);
  } else if (code == 105 && (location == 0x103 || location == 0x105)) {
    require(has_batch == earlier_batch && (!has_batch || batch == earlier),
            "a batch file that could not be made is unchanged", batch);
  } else {
    // The content that was being written, as the location tells.
    const std::string& wanted = core_refused ? batch_error_content() : expected;
    const std::string& content =
        location <= 0x104 ? batch_error_content() : location <= 0x108 ? normal : wanted;
    require(has_batch && is_written_around_fault(batch, content, fault, memory.write_sizes),
            "what was written out before the failure is kept", batch);
    require(content == wanted, "the content that the first line and the stem call for", batch);
  }
  return 0;
}
