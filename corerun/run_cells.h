// A run's cells and their attempts, as every command of corerun reads
// them: the lines of cells.txt (a last line without its LF is none), and
// the cell logs logs/*.cells by the cell-log rule (cell_log.h).
#pragma once

#include <stdint.h>

#include "common/bounded_text.h"
#include "corerun/cell_log.h"
#include "corerun/cell_table.h"

namespace core {

// The cells of the run: the table of the first `wanted` lines of
// cells.txt and their order (a name listed twice is one cell at two
// places). Gives false, with a line on standard error that starts with
// `who`, when cells.txt cannot be read; `*total` is the count of its lines.
bool load_cells(Text who, uint64_t wanted, uint64_t* total);
CellTable& run_cells();
// The count of cells.txt's whole lines, without a table; false when it
// cannot be read.
bool count_cells(uint64_t* lines);
// The cell at line `line` (from 0) of cells.txt.
uint32_t cell_at(uint64_t line);

// Every attempt of a cell of the table, log by log in the byte order of
// their names, each log's lines in order: `visit` gets the attempt, the
// cell's number, the log's number and the line's offset in it.
using AttemptVisitor = void (*)(void* context, const CellAttempt& attempt, uint32_t cell, int log,
                                int64_t offset);
void read_attempts(AttemptVisitor visit, void* context);
// The log of that number, NUL-terminated.
const char* cell_log_name(int log);

// Sets `recorded[cell]` for each cell of the table with a record in its
// shard's list file (list_record.h), every shard of the first `lines` of
// cells.txt read once.
void mark_recorded(uint64_t lines, bool* recorded);

// The name up to its first slash: a cells.txt line's shard.
Text shard_of(Text path);

}  // namespace core
