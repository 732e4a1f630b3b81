// corerun cells: one worker of a chunk. It computes the cells of its plan
// one after the other in its own scratch directory and records each in its
// shard, starting per cell only corebat, the programs of the batch file's
// command lines (whose pipes and redirections it sets up itself, from the
// batch file it has just read and checked) and corelist: no shell.
//
// Per group of up to 100 cells of one shard (the plan's lines in a row
// that name the same shard), it unpacks their input files CELL.cor and
// CELL.h out of SHARD/inputs.tar; computes them; writes their results
// CELL.m, CELL.txt, CELL.asc and qhull's messages CELL.log into one result
// pack, SHARD/PACK.part renamed to SHARD/PACK, whole or absent; and only
// then records each with corelist. Every write into the scratch and into
// the pack is checked: what cannot be written there is the scratch's
// failure (exit code 7), and the worker takes no more cells.
//
// With a claim (FILE TOKEN), the claim file's first line must still be
// TOKEN before each pack and each record; once it is not, the worker
// records no more and ends with 1.
#pragma once

#include "common/span.h"

namespace core {

int run_chunk_cells(Span<const char* const> arguments);

}  // namespace core
