#include "corebat/corebat.h"

#include "common/arguments.h"
#include "common/bounded_text.h"
#include "common/file_names.h"
#include "common/line_file.h"
#include "common/program.h"
#include "common/span.h"
#include "corebat/point.h"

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

// The pieces of the command lines: the prefix is qhalf_call, the point,
// halfspaces_from, the stem, into_qhull; each line adds its output.
constexpr Text qhalf_call = "qhalf s Fp H";
constexpr Text halfspaces_from = " < ";
constexpr Text into_qhull = ".h | qhull ";
struct Output {
  Text options;
  Text extension;
  Location where;
};
constexpr Output outputs[] = {
    {" m > ", ".m", after_m_line},
    {" p > ", ".txt", after_txt_line},
    {" s Fa p Tv > ", ".asc", after_asc_line},
};

// A command line cut at 255 characters would run with another point or
// write elsewhere: every line must fit whole.
bool command_lines_fit(Text point, Text stem) {
  const size_t prefix =
      qhalf_call.size() + point.size() + halfspaces_from.size() + stem.size() + into_qhull.size();
  for (const Output& output : outputs) {
    if (prefix + output.options.size() + stem.size() + output.extension.size() >
        LineText::capacity) {
      return false;
    }
  }
  return true;
}

// One line of the batch file, written as its pieces; command_lines_fit has
// made sure that a command line fits whole.
void write_line(LineFile& file, Span<const Text> pieces, Location where) {
  for (Text piece : pieces) file.write_text(piece);
  file.end_line();
  io_check(where);
}

void write_line(LineFile& file, Text line, Location where) {
  write_line(file, Span<const Text>(&line, 1), where);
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
    is_point = is_list_of_numbers(first_line);
    core_file.close();
    io_check(after_closing_core);
  }

  make_stem(name);
  const ShortText& stem = name;

  // The batch file is a program that a later step runs: it is whole, or
  // the one of an earlier run is left as it was.
  batch_file.set_name(batch_file_name(stem));
  batch_file.create_replacing();
  (void)io_status();  // a failed create shows as 105 at the first write

  if (core_status != 0 || !is_point || !is_plain_word(stem) ||
      !command_lines_fit(first_line, stem)) {
    write_line(batch_file, remark, after_error_remark);
    write_line(batch_file, core_not_found, after_error_line);
  } else {
    write_line(batch_file, remark, after_remark);
    for (const Output& output : outputs) {
      const Text line[] = {qhalf_call, first_line,     halfspaces_from, stem,
                           into_qhull, output.options, stem,            output.extension};
      write_line(batch_file, Span<const Text>(line, sizeof line / sizeof line[0]), output.where);
    }
  }

  batch_file.close();
  io_check(after_closing_batch);
  end_program(0);
}

}  // namespace core
