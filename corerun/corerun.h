// corerun COMMAND [ARGUMENT...]: the workflow's reader of a run directory,
// run in the run directory. Its commands:
//   check [--partial] N   the check of the first N cells of cells.txt
//   recorded [SHARD...]   each cell with a record, SHARD/CELL a line
//   records [SHARD...]    every record as a table with a header line
//   repair-list [--results SHARD] OUT LIST...  the LISTs repaired into OUT
//   results [--extract] SHARD/CELL [DIR]  one cell's results
//   export DIR [SHARD...]  every cell's results into DIR/SHARD/
//   scope [N]            the cells asked for so far (widened to N)
//   summary              the run's account: cells, attempts, time, failures
//   torn [SHARD...]      each shard whose list file ends in a fragment
//   to-run [--with-bad-input] [--retries R] OUT  the cells to run again
// Without SHARDs, every shard that cells.txt names. The manual page
// (corerun.1) tells each command's output and exit codes.
#pragma once

namespace core {

// The whole run, from the arguments to end_program; never returns.
[[noreturn]] void run_corerun();

}  // namespace core
