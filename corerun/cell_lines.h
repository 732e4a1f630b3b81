// A cell's command lines, run without a shell: the lines of the batch file
// that corebat has just written for the cell, read strictly (batch_lines.h)
// and each run as the pipeline it is, its pipes and redirections set up
// here. Their output files and messages pass through the runner into the
// cell's directory, every write checked, and the results rule
// (cell_results.h) reads them on the way: the cell's figures come without
// reading a file back.
#pragma once

#include "common/bounded_text.h"

namespace core {

// The exit codes of a cell that the runner gives it itself; the others are
// corebat's and corelist's own.
enum CellCode {
  cell_bad_input = 2,       // corebat wrote its error content
  cell_line_failed = 3,     // a command line failed; the lines after it did not run
  cell_incomplete = 4,      // a result is missing, or a line is not run
  cell_no_list_file = 5,    // corelist ended well but wrote no list file
  cell_scratch_failed = 7,  // the cell's directory did not take a file
  cell_stopped = 143,       // HUP, INT or TERM; USR1 for the cell in flight
};

// The programs the lines may start, found on PATH once: their files, empty
// where PATH has none (each line that needs it fails as a shell's "not
// found").
struct CellPrograms {
  const char* qhalf = "";
  const char* qhull = "";
};

struct CellLines {
  int code = 0;              // 0: the results stand whole; else the cell's exit code
  LineText reason;           // why not
  bool with_messages = false;  // qhull's messages tell more (CELL.log)
  LineText scratch_fault;    // with cell_scratch_failed: what the directory did not take
  ShortText vertices;        // of a whole cell: its figures
  ShortText volume;
};

// Runs the command lines of the batch file of `cell` in `directory` (where
// corebat wrote it), one after the other until one fails. A stop signal,
// or USR1 (the time limit is near), ends the running programs
// (cell_stopped, and the reason).
void run_cell_lines(const char* directory, Text cell, const CellPrograms& programs, CellLines* told);

// The lines of the cell's messages (CELL.log in `directory`) on standard
// error, indented.
void write_cell_messages(const char* directory, Text cell);

}  // namespace core
