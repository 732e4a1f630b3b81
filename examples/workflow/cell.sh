#!/bin/sh
# cell.sh SHARD/CELL: computes the cell CELL of the shard directory SHARD
# (core file SHARD/CELL.cor, halfspace file SHARD/CELL.h, as gen.sh lays
# them out) and records it in the shard's list file SHARD/cells.ass as
# CELL,VERTICES,VOLUME. Run it from the run directory; it needs corebat,
# corelist, qhalf and qhull on PATH, and SHARD/cells.lst (corelist's input:
# its first line is not empty, and its stem names the list file).
#
# The batch file and qhull's output are made in a scratch directory under
# ${TMPDIR:-/tmp} (node-local on most clusters) and removed with it; only
# the results CELL.m, CELL.txt, CELL.asc and qhull's messages CELL.log reach
# the shard, and only when they are complete.
#
# Exit code 0: the cell is recorded (now or by an earlier run). Otherwise the
# cell is not recorded, and the reason is on standard error:
#   2  corebat wrote the error content ("REM core not found!"): a core file
#      that is missing or whose point is not a number, or an unsafe name
#   3  a command line of the batch file failed (qhalf or qhull, with its
#      check Tv); their messages follow on standard error
#   4  a result is missing or incomplete
#   5  corelist ended well but wrote no list file: not this system's corelist
#   143 stopped by a signal (HUP, INT or TERM)
#   other: corebat's or corelist's own exit code (a file operation failed)
#
# Safe to run again: a cell that already has its record in its shard's list
# file is skipped, so resubmitting a task, or all of them, adds no second
# record. Looking for the record reads one shard's list file (at most 500
# records), so it costs the same at any size of run. A run that was stopped
# before its record starts the cell afresh.
#
# cell.sh --trial: checks that corebat, corelist, qhalf and qhull on PATH are
# the right programs by computing the unit cube as a cell in a scratch
# directory; it must be recorded as "cube,8,1". Exit code 0 when it is, else
# 2 with what went wrong. Run it once before a batch of cells: another
# program of the same name (Debian's Perl has a corelist) would otherwise
# make every cell end with exit code 0 and no record.
set -eu
export LC_ALL=C
usage="usage: cell.sh SHARD/CELL | cell.sh --trial"

if [ "${1:-}" = --trial ]; then
  self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  for tool in corebat corelist qhalf qhull; do
    command -v "$tool" >/dev/null ||
      { echo "cell.sh --trial: $tool is not on PATH (PATH=$PATH)" >&2; exit 2; }
  done
  trial=$(mktemp -d "${TMPDIR:-/tmp}/cell-trial.XXXXXX")
  trap 'rm -rf "$trial"' EXIT
  mkdir "$trial/s"
  printf '0.5,0.25,0.75\r\n' > "$trial/s/cube.cor"
  printf 'the unit cube\n4\n6\n-1 0 0 0\n1 0 0 -1\n0 -1 0 0\n0 1 0 -1\n0 0 -1 0\n0 0 1 -1\n' > "$trial/s/cube.h"
  printf 'trial\r\n' > "$trial/s/cells.lst"
  printf 'cube,8,1\r\n' > "$trial/expected"
  status=0
  (cd "$trial" && "$self" s/cube) > "$trial/out" 2>&1 || status=$?
  if [ "$status" -eq 0 ] && cmp -s "$trial/expected" "$trial/s/cells.ass"; then exit 0; fi
  {
    echo "cell.sh --trial: the unit cube was not recorded as cube,8,1 (cell.sh: exit code $status)"
    sed 's/^/  /' "$trial/out"
    if [ "$status" -eq 5 ]; then
      echo "  corelist on PATH ($(command -v corelist)) is another program of that name;"
      echo "  put the directory of this system's corelist first on PATH"
    fi
    echo "  programs: corebat $(command -v corebat), corelist $(command -v corelist), qhalf $(command -v qhalf), qhull $(command -v qhull)"
  } >&2
  exit 2
fi

case ${1:-} in
  ?*/?*) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
shard=${1%/*}
cell=${1##*/}
cd "$shard"
list=cells.ass

if [ -f "$list" ] && grep -q "^$cell," "$list"; then
  exit 0
fi

# Results of an earlier, stopped run must not count as this run's.
rm -f "$cell.m" "$cell.txt" "$cell.asc" "$cell.log"

here=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/cell.XXXXXX")
trap 'rm -rf "$work"' EXIT
stopped() {
  if [ -f "$here/$list" ] && grep -q "^$cell," "$here/$list"; then
    echo "cell.sh: $shard/$cell: stopped by a signal after its record" >&2
  else
    echo "cell.sh: $shard/$cell: stopped by a signal, not recorded" >&2
  fi
  exit 143
}
trap stopped HUP INT TERM
ln -s "$here/$cell.cor" "$here/$cell.h" "$work/"
cd "$work"

corebat "$cell.cor"
# The batch file's command lines, for sh: CR LF line ends, remarks dropped.
commands=$(tr -d '\r' < "${cell}_.bat" | grep -av '^REM ' || true)
if [ -z "$commands" ]; then
  echo "cell.sh: $shard/$cell: corebat wrote the error content (core not found), nothing to run" >&2
  exit 2
fi

# Each line is one pipeline qhalf | qhull; sh -e stops at the first that fails.
if ! printf '%s\n' "$commands" | sh -e 2> "$cell.log"; then
  echo "cell.sh: $shard/$cell: qhalf or qhull failed:" >&2
  sed 's/^/  /' "$cell.log" >&2
  exit 3
fi

# The results: all three files, the vertex count (second line of the
# vertex list), the volume from qhull's summary ("Approximate volume", or
# "Total volume" when every facet is a simplex) and its check having run.
results=$(awk -v txt="$cell.txt" '
  FILENAME == txt { if (FNR == 2) vertices = $0; next }
  /^ *(Approximate|Total) volume:/ { volume = $0; sub(/^ *(Approximate|Total) volume: */, "", volume) }
  /^Output completed\.  Verifying that all points are below/ { verified = 1 }
  END { if (vertices != "" && volume != "" && verified) print vertices, volume }' "$cell.txt" "$cell.log")
if [ ! -s "$cell.m" ] || [ ! -s "$cell.asc" ] || [ -z "$results" ]; then
  echo "cell.sh: $shard/$cell: results missing or incomplete" >&2
  exit 4
fi
vertices=${results% *}
volume=${results#* }

mv -f "$cell.m" "$cell.txt" "$cell.asc" "$cell.log" "$here/"
cd "$here"
corelist cells.lst "$cell" "$vertices" "$volume"
if [ ! -s "$list" ]; then
  echo "cell.sh: $shard/$cell: corelist ($(command -v corelist)) ended with exit code 0 but wrote no list file $shard/$list" >&2
  exit 5
fi
