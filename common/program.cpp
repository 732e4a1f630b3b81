#include "common/program.h"

#include "common/line_file.h"
#include "common/lock_file.h"
#include "common/cold.h"
#include "common/platform.h"

namespace core {
namespace {

constexpr int stop_message_capacity = 40;

CORE_COLD char* put_text(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

CORE_COLD char* put_hex4(char* out, uint16_t value) {
  constexpr char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = digits[(value >> shift) & 0xF];
  return out;
}

// At least three decimal digits, with leading zeros.
CORE_COLD char* put_decimal3(char* out, unsigned value) {
  char reversed[10];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < 3) reversed[count++] = '0';
  while (count > 0) *out++ = reversed[--count];
  return out;
}

// The end sequence shared by every way out of a run. A file that was to
// take its name's place at its close and never did goes, and so does a
// lock file still held; then the break keys held for a record or such a
// file are taken, so that a break ends the run as a break. A break key noted during the run turns any end into the
// break end: mark, 255, no message.
[[noreturn]] void end_run(unsigned code, const Location* where) {
  Platform& os = platform();
  os.discard_beside();
  LockFile::release_held();
  os.release_breaks();
  if (os.take_break_flag()) {
    os.show_break_mark();
    code = 255;
    where = nullptr;
  }
  os.remove_handlers();
  if (where != nullptr) {
    char message[stop_message_capacity];
    int length = format_stop_message(code, *where, message);
    os.write_standard_output(message, length);
  }
  os.exit_process(static_cast<uint8_t>(code & 0xFF));
  __builtin_unreachable();  // a virtual call does not carry [[noreturn]]
}

}  // namespace

CORE_COLD int format_stop_message(unsigned number, Location where, char* out) {
  char* end = put_text(out, "Runtime error ");
  end = put_decimal3(end, number);
  end = put_text(end, " at ");
  end = put_hex4(end, where.segment);
  *end++ = ':';
  end = put_hex4(end, where.offset);
  end = put_text(end, ".\r\n");
  return static_cast<int>(end - out);
}

void start_program(int argc, char** argv) {
  start_platform(argc, argv);
  io_error = 0;
  platform().install_handlers();
}

void io_check(Location where) {
  if (io_error != 0) end_run(io_error, &where);
}

void end_program(uint8_t exit_code) { end_run(exit_code, nullptr); }

}  // namespace core
