#!/bin/sh
# results.sh SHARD/CELL: in the run directory, prints the results of a cell
# (CELL.m, CELL.txt, CELL.asc and qhull's messages CELL.log), each after a
# line "==> CELL.EXT <==".
# results.sh --extract SHARD/CELL [DIR]: writes those four files into DIR
# (default: the current directory) instead.
#
# The results lie in the shard's result packs SHARD/results-*.tar (tar
# files of up to 100 cells each, as chunk.sh and cell.sh write them). A
# cell computed again, after a run stopped between its pack and its record,
# lies in more than one: the newest pack that holds it is the one of its
# record; when that pack is torn the cell has no results, and no older
# pack stands in for it. On standard error, the pack the results come from.
# corerun export DIR writes every cell's results at once.
#
# Exit code 0; 1 when no pack of the shard holds the cell (not computed
# yet, or the run failed before its pack); 2 on bad input (no such shard,
# no DIR), when the newest pack that holds the cell is torn or lacks one
# of its results, or when a file cannot be written.
set -eu
# The packs are read, without tar, by corerun (on PATH, or $CORERUN),
# which holds the newest-pack rule for every command (corerun(1)).
exec "${CORERUN:-corerun}" results "$@"
