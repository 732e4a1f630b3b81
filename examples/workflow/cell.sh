#!/bin/sh
# cell.sh CELL: computes the cell CELL (core file CELL.cor, halfspace file
# CELL.h) in the current directory and records it in the shared list file
# cells.ass as CELL,VERTICES,VOLUME. Needs corebat, corelist, qhalf and qhull
# on PATH, and the file cells.lst (corelist's input: its first line is not
# empty, and its stem names the list file).
#
# Exit code 0: the cell is recorded (now or by an earlier run). Otherwise the
# cell is not recorded:
#   2  corebat wrote the error content ("REM core not found!"): a core file
#      that is missing or whose point is not a number, or an unsafe name
#   3  a command line of the batch file failed (qhalf or qhull, with its
#      check Tv); CELL.log holds what they wrote to standard error
#   4  a result is missing or incomplete
#   other: corebat's or corelist's own exit code (a file operation failed)
#
# Safe to run again: a cell that already has its record in cells.ass is
# skipped, so resubmitting a task, or all of them, adds no second record.
# A run that was stopped before its record starts the cell afresh.
set -eu
cell=${1:?usage: cell.sh CELL}
list=cells.ass

if [ -f "$list" ] && grep -q "^$cell," "$list"; then
  exit 0
fi

# Results of an earlier, stopped run must not count as this run's.
rm -f "$cell.m" "$cell.txt" "$cell.asc" "$cell.log" "$cell.sh"

corebat "$cell.cor"
# The batch file's command lines, for sh: CR LF line ends, remarks dropped.
tr -d '\r' < "${cell}_.bat" | grep -av '^REM ' > "$cell.sh" || true
if [ ! -s "$cell.sh" ]; then
  echo "cell.sh: $cell: corebat wrote the error content (core not found), nothing to run" >&2
  exit 2
fi

# Each line is one pipeline qhalf | qhull; sh -e stops at the first that fails.
if ! sh -e "$cell.sh" 2> "$cell.log"; then
  echo "cell.sh: $cell: qhalf or qhull failed, see $cell.log" >&2
  exit 3
fi

# The results: all three files, the vertex count (second line of the
# vertex list), the volume from qhull's summary ("Approximate volume", or
# "Total volume" when every facet is a simplex) and its check having run.
vertices=$(sed -n 2p "$cell.txt")
volume=$(sed -n -e 's/^ *Approximate volume: *//p' -e 's/^ *Total volume: *//p' "$cell.log")
if [ ! -s "$cell.m" ] || [ ! -s "$cell.asc" ] || [ -z "$vertices" ] || [ -z "$volume" ] ||
   ! grep -q '^Output completed.  Verifying that all points are below' "$cell.log"; then
  echo "cell.sh: $cell: results missing or incomplete" >&2
  exit 4
fi

corelist cells.lst "$cell" "$vertices" "$volume"
