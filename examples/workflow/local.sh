#!/bin/sh
# local.sh xargs|parallel: runs cell.sh on every cell of the run directory
# (cells.txt, as gen.sh wrote it) on all cores of this machine, with xargs or
# with GNU parallel (Debian: parallel), after cell.sh's trial of the programs.
# The lines that run the cells are the whole of it:
set -eu
case ${1:-} in
  xargs|parallel) ./cell.sh --trial ;;
  *) echo "usage: local.sh xargs|parallel" >&2; exit 2 ;;
esac
case $1 in
  xargs)    xargs -P "$(nproc)" -n 1 ./cell.sh < cells.txt ;;
  parallel) parallel ./cell.sh < cells.txt ;;
esac
# xargs ends with 123 when any cell.sh failed; parallel with the number of
# cell.sh runs that failed (up to 100).
