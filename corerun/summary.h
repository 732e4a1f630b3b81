// corerun summary: a run's account at its end, from cells.txt, the
// records (list_record.h) and the cell logs (cell_log.h):
//   summary: N cells: R recorded, F failed, L left
//   summary: A attempts (S skipped as recorded earlier) in G cell logs, T s of cell time over W s from the first start to the last end
//   summary: cell logs with failed attempts: LOG (COUNT), ...
// F counts the cells without a record whose last attempt failed (any exit
// but 0), L the rest without one (never attempted, or stopped before their
// record). The third line only where a cell log holds a failed attempt:
// each such log (a Slurm task's attempt, JOB_TASK.RESTARTS) by its name.
// Exit code 0; 2 when the run directory cannot be read.
#pragma once

#include "common/span.h"

namespace core {

int run_summary(Span<const char* const> arguments);

}  // namespace core
