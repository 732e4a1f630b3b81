#include "corelist/corelist.h"

#include "common/arguments.h"
#include "common/bounded_text.h"
#include "common/file_names.h"
#include "common/line_file.h"
#include "common/program.h"

namespace core {
namespace {

// The io_check call sites, as the stop message shows them.
constexpr Location after_reading_input{0x0000, 0x0201};
constexpr Location after_closing_input{0x0000, 0x0202};
constexpr Location after_record{0x0000, 0x0203};
constexpr Location after_closing_list{0x0000, 0x0204};
constexpr Location after_locking_list{0x0000, 0x0205};

}  // namespace

void run_corelist() {
  LineFile input_file;
  LineFile list_file;
  ShortText name;
  ShortText fields[3];
  LineText first_line;

  store(argument(1), name);
  for (int k = 0; k < 3; ++k) store(argument(k + 2), fields[k]);

  input_file.set_name(name);
  input_file.open_read();
  const ErrorNumber input_status = io_status();
  bool first_line_is_empty = true;
  if (input_status == 0) {
    input_file.read_line(first_line);
    io_check(after_reading_input);
    first_line_is_empty = first_line.empty();
    input_file.close();
    io_check(after_closing_input);
  }

  make_stem(name);
  // Other runs may append to the same list file at the same time: the lock
  // keeps their records apart, and an existing file is never emptied.
  list_file.set_name(list_file_name(name));
  list_file.open_shared_append();
  // Where neither the whole-file lock nor the lock file can be had, no
  // record goes in unlocked, where another run's could overwrite it: the
  // run stops, and the list file stays as it was.
  if (list_file.lacks_lock()) io_check(after_locking_list);
  const ErrorNumber list_status = io_status();

  // One write of the whole line: a stopped or failed run leaves no part of
  // its record for the next run's record to continue.
  if (list_status == 0 && !first_line_is_empty) {
    list_file.write_whole_line(concatenate(fields[0], ",", fields[1], ",", fields[2]));
    io_check(after_record);
  }

  // Also when neither open succeeded: the close then fails with 103.
  list_file.close();
  io_check(after_closing_list);
  end_program(0);
}

}  // namespace core
