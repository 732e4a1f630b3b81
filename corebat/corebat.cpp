#include "corebat/corebat.h"

#include "common/arguments.h"
#include "common/bounded_text.h"
#include "common/line_file.h"
#include "common/program.h"
#include "corebat/number_check.h"

namespace core {
namespace {

// The io_check call sites, as the stop message shows them.
constexpr Location after_reading_core{0x0000, 0x0101};
constexpr Location after_closing_core{0x0000, 0x0102};
constexpr Location after_error_remark{0x0000, 0x0103};
constexpr Location after_error_line{0x0000, 0x0104};
constexpr Location after_remark{0x0000, 0x0105};
constexpr Location after_m_line{0x0000, 0x0106};
constexpr Location after_txt_line{0x0000, 0x0107};
constexpr Location after_asc_line{0x0000, 0x0108};
constexpr Location after_closing_batch{0x0000, 0x0109};

constexpr Text remark = "REM final input file for qhull";
constexpr Text core_not_found = "REM core not found!";

// A core file with LF line ends holds its whole text in one "line"; only
// what stands before the first LF is the interior point.
void cut_at_line_feed(LineText& line) { delete_chars(line, find_first("\n", line), 255); }

// Every comma-separated coordinate must be a number: the line goes into
// command lines that a command interpreter runs.
bool coordinates_are_numbers(Text line) {
  for (;;) {
    const std::size_t comma = line.find(',');
    if (number_check(line.substr(0, comma)) != 0) return false;
    if (comma == Text::npos) return true;
    line.remove_prefix(comma + 1);
  }
}

// These characters would quote, expand, redirect or chain commands.
bool is_plain_in_command_line(Text stem) { return stem.find_first_of("\"%&<>^|") == Text::npos; }

void write_line(LineFile& file, Text line, Location where) {
  file.write_text(line);
  file.end_line();
  io_check(where);
}

}  // namespace

void run_corebat() {
  LineFile core_file;
  LineFile batch_file;
  ShortText name;
  LineText first_line;
  bool is_point = false;

  store(argument(1), name);
  core_file.set_name(name);
  core_file.open_read();
  const ErrorNumber core_status = io_status();
  if (core_status == 0) {
    core_file.read_line(first_line);
    io_check(after_reading_core);
    cut_at_line_feed(first_line);
    is_point = coordinates_are_numbers(first_line);
    core_file.close();
    io_check(after_closing_core);
  }

  strip_extension(name);
  const ShortText& stem = name;
  ShortText batch_stem;
  store(stem, batch_stem);
  delete_chars(batch_stem, 8, 1);

  batch_file.set_name(concatenate(batch_stem, "_.bat"));
  batch_file.create();
  (void)io_status();  // a failed create shows as 105 at the first write

  if (core_status != 0 || !is_point || !is_plain_in_command_line(stem)) {
    write_line(batch_file, remark, after_error_remark);
    write_line(batch_file, core_not_found, after_error_line);
  } else {
    const LineText prefix = concatenate("qhalf s Fp H", first_line, " < ", stem, ".h | qhull ");
    write_line(batch_file, remark, after_remark);
    write_line(batch_file, concatenate(prefix, " m > ", stem, ".m"), after_m_line);
    write_line(batch_file, concatenate(prefix, " p > ", stem, ".txt"), after_txt_line);
    write_line(batch_file, concatenate(prefix, " s Fa p Tv > ", stem, ".asc"), after_asc_line);
  }

  batch_file.close();
  io_check(after_closing_batch);
  end_program(0);
}

}  // namespace core
