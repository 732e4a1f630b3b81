// corerun check [--partial] N: the check of a run directory's first N
// cells (the first N lines SHARD/CELL of cells.txt), read as the run
// left it, shard by shard. The manual page (corerun.1) tells every rule and
// message; the rules of the files it reads live in list_record.h (the
// records), cell_log.h (the cell attempts), pack_order.h (which pack holds
// a cell's results) and tar_reader.h (the packs).
#pragma once

#include "common/span.h"

namespace core {

// Gives the exit code: 0 when all holds, 1 on a fault, 2 when the check
// cannot be made.
int run_check(Span<const char* const> arguments);

}  // namespace core
