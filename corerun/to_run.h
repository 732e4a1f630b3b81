// corerun to-run [--with-bad-input] [--retries R] OUT: the cells of the
// run's scope (run_scope.h) to run again, into OUT (SHARD/CELL lines, in
// the order of cells.txt): those without a record (list_record.h), less the cells whose
// last attempt (cell_log.h) was bad input (exit 2) unless --with-bad-input,
// and less those that failed R times already (R is 3 unless given). A stop
// (exit 143) and a host's failed scratch (exit 7) are no failure of the
// cell. Prints "U B G K F": the cells without a record, those left out as
// bad input, those given up, those written, and those without a record
// whose last attempt failed (any exit but 0). Exit code 0; 2 when the run
// directory cannot be read or OUT written.
#pragma once

#include "common/span.h"

namespace core {

int run_to_run(Span<const char* const> arguments);

}  // namespace core
