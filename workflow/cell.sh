#!/bin/sh
# cell.sh SHARD/CELL: computes the cell CELL of the shard directory SHARD
# (core file CELL.cor and halfspace file CELL.h in SHARD/inputs.tar, as
# gen.sh lays them out) and records it in the shard's list file SHARD/cells.ass as
# CELL,VERTICES,VOLUME. Run it from the run directory; it runs the chunk.sh
# of its own directory (the cell is chunk.sh --cell SHARD/CELL: one home for
# the steps of a cell) and needs corebat, corelist, qhalf and qhull on PATH,
# and SHARD/cells.lst (corelist's input: its first line is not empty, and
# its stem names the list file). The cell adds its line to the cell log
# ($CELL_LOG, else logs/local-TIME-PID.cells; see chunk.sh).
#
# The batch file and qhull's output are made in a scratch directory under
# ${TMPDIR:-/tmp} (node-local on most clusters) and removed with it; only
# the results CELL.m, CELL.txt, CELL.asc and qhull's messages CELL.log reach
# the shard, and only when they are complete, before the record: in the
# result pack SHARD/results-STEM-CELL.tar (STEM: the cell log's name), one
# file a cell. For many cells, chunk.sh packs up to 100 a file.
#
# Exit code 0: the cell is recorded (now or by an earlier run). Otherwise the
# cell is not recorded, and the reason is on standard error:
#   2  corebat wrote the error content ("REM core not found!"): a core file
#      that is missing or whose point is not a number, or an unsafe name
#   3  a command line of the batch file failed (qhalf or qhull, with its
#      check Tv); their messages follow on standard error
#   4  a result is missing or incomplete, or a line of the batch file is
#      not a pipeline of qhalf and qhull (then none of its lines ran)
#   5  corelist ended well but wrote no list file: not this system's corelist
#   143 stopped by a signal (HUP, INT or TERM)
#   other: corebat's or corelist's own exit code (a file operation failed)
#
# Safe to run again: a cell that already has its whole record (with its
# CR LF) in its shard's list file is skipped, so resubmitting a task, or all
# of them, adds no second record. Looking for the record reads one shard's
# list file (at most 2,000 records), so it costs the same at any size of run.
# A run that was stopped before its record starts the cell afresh.
#
# cell.sh --trial: checks that corebat, corelist, qhalf and qhull on PATH are
# the right programs by computing the unit cube as a cell in a scratch
# directory; it must be recorded as the bytes "cube,8,1" CR LF. Exit code 0
# when it is, else 2 with what went wrong. Run it once before a batch of
# cells: another program of the same name (Debian's Perl has a corelist)
# would otherwise make every cell end with exit code 0 and no record.
#
# cell.sh --time-cells K: in the run directory, computes the first K cells
# of cells.txt's first shard (at most its cells) with the chunk runner
# (corerun cells, one worker) in a scratch directory, from a copy of their
# inputs, so that nothing of the run is recorded or changed; prints the
# seconds a cell took (wall time, corelist and the pack included, "0.0093")
# and ends with 0, or with 2 and why. submit.sh plans from it.
set -eu
export LC_ALL=C
usage="usage: cell.sh SHARD/CELL | cell.sh --trial | cell.sh --time-cells K"

if [ "${1:-}" = --time-cells ]; then
  k=${2:-}
  case $k in ''|*[!0-9]*|0) echo "$usage" >&2; exit 2 ;; esac
  [ -s cells.txt ] || { echo "cell.sh --time-cells: no cells.txt here ($PWD)" >&2; exit 2; }
  run=$PWD
  first=$(head -n 1 cells.txt)
  shard=${first%/*}
  if [ -z "$shard" ] || [ "$shard" = "$first" ] || [ ! -f "$shard/inputs.tar" ]; then
    echo "cell.sh --time-cells: no inputs.tar of the first shard of cells.txt" >&2
    exit 2
  fi
  time_dir=$(mktemp -d "${TMPDIR:-/tmp}/cell-time.XXXXXX")
  trap 'rm -rf "$time_dir"' EXIT
  mkdir "$time_dir/in" "$time_dir/s"
  SHARD=$shard awk -v k="$k" '{
      cut = length($0); while (cut > 0 && substr($0, cut, 1) != "/") cut--
      if (substr($0, 1, cut - 1) != ENVIRON["SHARD"]) next
      cell = substr($0, cut + 1)
      print cell > "'"$time_dir"'/cells"; print cell ".cor"; print cell ".h"
      if (++n == k) exit
    }' cells.txt > "$time_dir/names"
  (cd "$time_dir/in" && tar -xf "$run/$shard/inputs.tar" --occurrence -T "$time_dir/names") ||
    { echo "cell.sh --time-cells: the inputs of the first cells could not be unpacked" >&2; exit 2; }
  tar --format=ustar -cf "$time_dir/s/inputs.tar" -C "$time_dir/in" -T "$time_dir/names"
  printf 'time\r\n' > "$time_dir/s/cells.lst"
  sed 's|^|s/|' "$time_dir/cells" > "$time_dir/plan"
  count=$(wc -l < "$time_dir/plan")
  start=$(date +%s%N)
  (cd "$time_dir" && "${CORERUN:-corerun}" cells --log log --stem time --host here --dir "$time_dir/w" plan) \
    > /dev/null 2>&1 || { echo "cell.sh --time-cells: the cells did not all compute (corerun cells)" >&2; exit 2; }
  end=$(date +%s%N)
  awk -v n="$count" -v t=$((end - start)) 'BEGIN { printf "%.4f\n", t / 1e9 / n }'
  exit 0
fi

if [ "${1:-}" = --trial ]; then
  self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  for tool in corebat corelist qhalf qhull; do
    command -v "$tool" >/dev/null ||
      { echo "cell.sh --trial: $tool is not on PATH (PATH=$PATH)" >&2; exit 2; }
  done
  trial=$(mktemp -d "${TMPDIR:-/tmp}/cell-trial.XXXXXX")
  trap 'rm -rf "$trial"' EXIT
  mkdir "$trial/s" "$trial/in"
  printf '0.5,0.25,0.75\r\n' > "$trial/in/cube.cor"
  printf 'the unit cube\n4\n6\n-1 0 0 0\n1 0 0 -1\n0 -1 0 0\n0 1 0 -1\n0 0 -1 0\n0 0 1 -1\n' > "$trial/in/cube.h"
  tar --format=ustar -cf "$trial/s/inputs.tar" -C "$trial/in" cube.cor cube.h
  printf 'trial\r\n' > "$trial/s/cells.lst"
  printf 'cube,8,1\r\n' > "$trial/expected"
  status=0
  (cd "$trial" && CELL_LOG=/dev/null "$self" s/cube) > "$trial/out" 2>&1 || status=$?
  if [ "$status" -eq 0 ] && cmp -s "$trial/expected" "$trial/s/cells.ass"; then exit 0; fi
  {
    echo "cell.sh --trial: the unit cube was not recorded as cube,8,1 (cell.sh: exit code $status)"
    sed 's/^/  /' "$trial/out"
    if [ -f "$trial/s/cells.ass" ]; then
      printf '%s\n' "  its list file holds these bytes (a record ends in CR LF, \\r \\n):"
      od -An -c "$trial/s/cells.ass" | sed 's/^/  /'
    fi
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
case $0 in */*) chunk=${0%/*} ;; *) chunk=. ;; esac
chunk=$(cd "$chunk" && pwd)/chunk.sh
[ -f "$chunk" ] || { echo "cell.sh: no $chunk beside cell.sh: an incomplete install of the workflow" >&2; exit 2; }
exec sh "$chunk" --cell "$1"
