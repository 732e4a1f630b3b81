#include "corerun/to_run.h"

#include "common/bounded_text.h"
#include "common/platform.h"
#include "corerun/run_cells.h"
#include "corerun/run_files.h"
#include "corerun/run_scope.h"
#include "corerun/run_system.h"

namespace core {
namespace {

// Of each cell: whether it has a record, whether its last attempt was bad
// input, and how many of its attempts failed.
bool recorded[CellTable::max_cells];
bool last_bad[CellTable::max_cells];
bool last_failed[CellTable::max_cells];
uint16_t failures[CellTable::max_cells];

void count_attempt(void*, const CellAttempt& attempt, uint32_t cell, int, int64_t) {
  last_bad[cell] = attempt.exit == Text("2");
  last_failed[cell] = !(attempt.exit == Text("0"));
  // A stop (143) and a host's failed scratch (7) are no fault of the cell.
  const bool cells_fault =
      !(attempt.exit == Text("0")) && !(attempt.exit == Text("143")) && !(attempt.exit == Text("7"));
  if (cells_fault && failures[cell] < 0xffff) {
    ++failures[cell];
  }
}

bool parse_retries(const char* text, unsigned* retries) {
  unsigned value = 0;
  if (*text == '\0') return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || value > 100000) return false;
    value = value * 10 + static_cast<unsigned>(*c - '0');
  }
  *retries = value;
  return value > 0;
}

}  // namespace

int run_to_run(Span<const char* const> arguments) {
  bool with_bad = false;
  unsigned retries = 3;
  size_t at = 0;
  for (; at + 1 < arguments.size(); ++at) {
    const Text word = arguments[at];
    if (word == Text("--with-bad-input")) {
      with_bad = true;
    } else if (word == Text("--retries") && at + 2 < arguments.size() &&
               parse_retries(arguments[at + 1], &retries)) {
      ++at;
    } else {
      break;
    }
  }
  if (at + 1 != arguments.size()) {
    write_standard_error("usage: corerun to-run [--with-bad-input] [--retries R] OUT\n");
    return 2;
  }
  uint64_t total = 0;
  if (!load_cells("corerun to-run", ~uint64_t{0}, &total)) return 2;
  read_attempts(count_attempt, nullptr);
  mark_recorded(total, recorded);
  // Only the cells the run has been asked for so far.
  total = read_scope(total);
  Output out;
  if (out.create(arguments[at]) != 0) {
    write_standard_error(concatenate("corerun to-run: ", Text(arguments[at]), " cannot be written\n"));
    return 2;
  }
  uint64_t unrecorded = 0, bad_input = 0, given_up = 0, kept = 0, failing = 0;
  for (uint64_t line = 0; line < total; ++line) {
    const uint32_t cell = cell_at(line);
    if (recorded[cell]) continue;
    ++unrecorded;
    if (last_failed[cell]) ++failing;
    if (!with_bad && last_bad[cell]) {
      ++bad_input;
    } else if (failures[cell] >= retries) {
      ++given_up;
    } else {
      out.put(run_cells().name(cell));
      out.put_char('\n');
      ++kept;
    }
  }
  if (out.finish() != 0) {
    write_standard_error(concatenate("corerun to-run: ", Text(arguments[at]), " cannot be written\n"));
    return 2;
  }
  Output told;
  told.use(platform().standard_output());
  const uint64_t figures[] = {unrecorded, bad_input, given_up, kept};
  for (const uint64_t figure : figures) {
    told.put_number(figure);
    told.put_char(' ');
  }
  told.put_number(failing);
  told.put_char('\n');
  return told.finish() == 0 ? 0 : 2;
}

}  // namespace core
