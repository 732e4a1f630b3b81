#!/bin/sh
# local.sh xargs|parallel: runs cell.sh on every cell (every *.cor file) of
# the current directory on all cores of this machine, with xargs or with GNU
# parallel (Debian: parallel). The two lines are the whole of it:
set -eu
case ${1:-} in
  xargs)    ls *.cor | sed 's/\.cor$//' | xargs -P "$(nproc)" -n 1 ./cell.sh ;;
  parallel) ls *.cor | sed 's/\.cor$//' | parallel ./cell.sh ;;
  *) echo "usage: local.sh xargs|parallel" >&2; exit 2 ;;
esac
# xargs ends with 123 when any cell.sh failed; parallel with the number of
# cell.sh runs that failed (up to 100).
