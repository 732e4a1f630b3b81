#!/bin/sh
# repair.sh [SHARD...]: repairs the list files SHARD/cells.ass of the run
# directory (default: every shard of cells.txt) in which a record stands
# more than once, as two runs over the same cells leave it: of each set of
# identical records the first is kept, in the records' order. Records of one
# cell that differ go where they disagree with the cell's results (its
# newest pack, as check.sh reads it) and another record of the cell
# agrees; those that stand after that (conflicting records) are all kept
# for the user to judge.
# A fragment at the end (a record cut off before its LF, which no command
# counts as a record) is taken off, so that the cell's next record starts
# a line of its own; check.sh names the cell to run again.
#
# Each list file is repaired under the lock that corelist takes on it
# (corelock, found beside corelist on PATH or on PATH itself), so corelist
# runs may go on meanwhile and lose nothing: they wait, then append to the
# repaired file. Before a change, the list as it was is kept whole as
# SHARD/cells.ass.before-repair (with a time stamp behind it where that one
# exists); the repaired list is written whole as SHARD/cells.ass.repair, then
# copied into the list file itself (the same file, never renamed over it:
# waiting corelist runs hold it open), then removed. A .repair that a stopped
# repair left is put in place first, with the records added since.
#
# Prints for each list file:
#   repair: SHARD/cells.ass: R records, D duplicates removed, C conflicting records kept (cells: ...)
# with ", the fragment at its end taken off (kept in COPY)" behind it
# where there was one.
# R counts the records found, (cells: ...) names the cells of conflicting
# records. A second repair changes nothing.
#
# Exit code 0: no conflicting records remain; 1: conflicting records were
# kept; 2: bad input (a list file that is not whole CELL,... CR LF records,
# no cells.txt, no corelock) or a step failed; that list file is left as it
# was, and the other shards are repaired all the same.
set -eu
export LC_ALL=C

# The part that runs under the lock: repair.sh --locked SHARD.
if [ "${1:-}" = --locked ]; then
  shard=$2
  list=$shard/cells.ass
  repaired=$list.repair
  # A step that fails ends this part with 2, whatever its own exit code.
  result=
  # shellcheck disable=SC2317 # run by the trap on EXIT below
  stopped() {
    [ -n "$result" ] && return
    if [ -e "$repaired" ]; then
      echo "repair: $list: a step failed; repair.sh again finishes from $repaired" >&2
    else
      echo "repair: $list: a step failed; the list file is as it was" >&2
    fi
    exit 2
  }
  trap stopped EXIT

  # The records of the files, each set of identical ones once, into
  # $repaired.tmp by the record rule of corerun (corerun(1)), judged by the
  # shard's results; it prints R D C F X CELLS (X: the records that
  # disagreed); exit code 3 when a file holds a line that is no record.
  corerun=${CORERUN:-corerun}
  repair() { "$corerun" repair-list --results "$shard" "$repaired.tmp" "$@"; }

  # The list as it is, kept whole under a name of its own.
  keep_copy() {
    before=$list.before-repair
    if [ -e "$before" ]; then
      stamp=$(date -u +%Y%m%dT%H%M%SZ)
      before=$list.before-repair-$stamp
      n=1
      while [ -e "$before" ]; do before=$list.before-repair-$stamp.$n; n=$((n + 1)); done
    fi
    cp "$list" "$before.tmp"
    mv "$before.tmp" "$before"
  }

  # $repaired into the list file itself, then gone.
  put_in_place() {
    cat "$repaired" > "$list"
    cmp -s "$repaired" "$list"
    rm -f "$repaired"
  }

  for file in "$list" "$repaired"; do
    [ -e "$file" ] || continue
    code=0
    "$corerun" repair-list /dev/null "$file" > /dev/null || code=$?
    if [ "$code" -eq 3 ]; then
      echo "repair: $file: not whole CELL,... records with CR LF; nothing changed" >&2
      result=2
      exit 2
    fi
    [ "$code" -eq 0 ] || exit 2
  done
  if [ -e "$repaired" ]; then
    keep_copy
    repair "$repaired" "$list" > /dev/null
    mv "$repaired.tmp" "$repaired"
    put_in_place
    echo "repair: $list: the repair that was stopped is finished"
  fi
  counts=$(repair "$list")
  # shellcheck disable=SC2086 # the five counts and the cells, one a word
  set -- $counts
  records=$1 removed=$2 kept=$3 fragments=$4 disagreeing=$5
  shift 5
  if [ "$removed" -gt 0 ] || [ "$fragments" -gt 0 ] || [ "$disagreeing" -gt 0 ]; then
    keep_copy
    mv "$repaired.tmp" "$repaired"
    put_in_place
  else
    rm -f "$repaired.tmp"
  fi
  line="repair: $list: $records records, $removed duplicates removed, $kept conflicting records kept"
  [ "$disagreeing" -eq 0 ] || line="$line, $disagreeing records that disagree with their cell's results removed"
  [ "$fragments" -eq 0 ] || line="$line, the fragment at its end taken off (kept in $before)"
  result=0
  if [ "$kept" -gt 0 ]; then line="$line (cells: $*)"; result=1; fi
  echo "$line"
  exit "$result"
fi

# corelock of this system: beside corelist, beside this script (where an
# install puts it), else on PATH.
corelock=
here=$(cd "$(dirname "$0")" && pwd)
if corelist=$(command -v corelist) && [ -x "${corelist%/*}/corelock" ]; then
  corelock=${corelist%/*}/corelock
elif [ -x "$here/corelock" ]; then
  corelock=$here/corelock
elif command -v corelock > /dev/null; then
  corelock=$(command -v corelock)
else
  echo "repair: corelock is neither beside corelist nor on PATH (PATH=$PATH)" >&2
  exit 2
fi

if [ "$#" -eq 0 ]; then
  [ -f cells.txt ] || { echo "repair: no cells.txt here and no SHARD given: not a run directory of gen.sh" >&2; exit 2; }
  # shellcheck disable=SC2046 # shard names (sNNN) are words
  set -- $(sed 's|/.*||' cells.txt | uniq)
fi

# This very script runs each repair under the lock, by its absolute name.
self=$here/$(basename "$0")
status=0
for shard in "$@"; do
  shard=${shard%/}
  if [ ! -d "$shard" ]; then
    echo "repair: $shard: no such shard directory" >&2
    status=2
    continue
  fi
  [ -f "$shard/cells.ass" ] || continue
  code=0
  "$corelock" "$shard/cells.ass" sh "$self" --locked "$shard" || code=$?
  case $code in
    0) ;;
    1) [ "$status" -eq 2 ] || status=1 ;;
    2) status=2 ;;
    *) echo "repair: $shard/cells.ass: the repair ended with exit code $code" >&2; status=2 ;;
  esac
done
exit "$status"
