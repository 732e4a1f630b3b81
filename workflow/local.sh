#!/bin/sh
# local.sh xargs|parallel: runs every cell of the run directory (cells.txt,
# as gen.sh wrote it) on all cores of this machine, after cell.sh's trial of
# the programs, with the cell.sh and chunk.sh of local.sh's own directory
# (the run directory holds no scripts; copies there are not run).
#   xargs     chunk.sh over all of cells.txt: nproc workers ($CELL_WORKERS
#             when set), each one shell that runs its cells in turn
#   parallel  GNU parallel (Debian: parallel), one cell.sh per cell: the
#             slower way, at about twice the CPU a cell (a shell and its
#             helper programs for every cell), and a result pack a cell
#             (xargs packs up to 100): for small runs only
# Either way each cell adds its line to logs/local-TIME-PID.cells, and the
# last line is "local.sh: N cells: D done, S skipped, F failed". Exit code 0
# when every cell is recorded; 1 when a cell is not (xargs; parallel: the
# number of cells that failed, up to 100); 2 when the trial failed or a
# script is missing; 143 on HUP, INT or TERM.
set -eu
export LC_ALL=C
case ${1:-} in
  xargs|parallel) ;;
  *) echo "usage: local.sh xargs|parallel" >&2; exit 2 ;;
esac
[ -s cells.txt ] || { echo "local.sh: no cells.txt here ($PWD): run gen.sh N in the run directory first" >&2; exit 2; }
case $0 in */*) workflow=${0%/*} ;; *) workflow=. ;; esac
workflow=$(cd "$workflow" && pwd)
if [ ! -f "$workflow/cell.sh" ] || [ ! -f "$workflow/chunk.sh" ]; then
  echo "local.sh: no cell.sh and chunk.sh beside local.sh in $workflow: an incomplete install of the workflow" >&2
  exit 2
fi
sh "$workflow/cell.sh" --trial
# The run's scope is every cell now (corerun scope).
"${CORERUN:-corerun}" scope "$(($(wc -l < cells.txt)))" > /dev/null
case $1 in
  xargs) CHUNK_LABEL=local.sh: exec sh "$workflow/chunk.sh" cells.txt 1 "$(($(wc -l < cells.txt)))" ;;
esac

mkdir -p logs
CELL_LOG=logs/local-$(date -u +%Y%m%dT%H%M%S.%NZ)-$$.cells
export CELL_LOG
status=0
parallel -q sh "$workflow/cell.sh" < cells.txt || status=$?
# The counts from the cell log: each cell's last line.
awk -F '\t' -v log_file="$CELL_LOG" '
  NR == FNR { if ($0 != "") { cells++; exit_code[$0] = "" } next }
  ($1 in exit_code) { exit_code[$1] = $5; reason[$1] = $6 }
  END {
    for (cell in exit_code) {
      if (exit_code[cell] == "0" && reason[cell] == "recorded earlier") skipped++
      else if (exit_code[cell] == "0") done++
      else failed++
    }
    printf "local.sh: %d cells: %d done, %d skipped, %d failed\n", cells, done, skipped, failed
  }' cells.txt "$CELL_LOG"
exit "$status"
