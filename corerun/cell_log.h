// The cell-log rule, in one place. Every cell attempt is one line of a cell
// log logs/*.cells, its fields separated by a TAB:
//   SHARD/CELL  HOST  START  SECONDS  EXIT  REASON
// A line with fewer fields was cut short and says nothing. Of all lines of
// a cell, in all cell logs taken in the byte order of their names, the
// last one tells the cell's last attempt.
#pragma once

#include "common/bounded_text.h"

namespace core {

struct CellAttempt {
  Text cell, host, start, seconds, exit, reason;
};

// Reads one line (without its LF) into `attempt`; false when it says
// nothing.
bool read_attempt(Text line, CellAttempt* attempt);

// Does the cell log's name `name` (in logs/) name a cell log?
bool is_cell_log_name(Text name);

}  // namespace core
