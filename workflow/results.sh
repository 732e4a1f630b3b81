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
# record. On standard error, the pack the results come from.
#
# Exit code 0; 1 when no pack of the shard holds the cell (not computed
# yet, or the run failed before its pack); 2 on bad input (no such shard,
# no DIR) or when tar fails.
set -eu
export LC_ALL=C
usage="usage: results.sh [--extract] SHARD/CELL [DIR]"
bad() { echo "results.sh: $1" >&2; exit 2; }
extract=0
if [ "${1:-}" = --extract ]; then extract=1; shift; fi
case ${1:-} in
  ?*/?*) ;;
  *) bad "$usage" ;;
esac
[ "$#" -eq 1 ] || { [ "$#" -eq 2 ] && [ "$extract" -eq 1 ]; } || bad "$usage"
path=$1 dir=${2:-.}
shard=${path%/*} cell=${path##*/}
[ -d "$shard" ] || bad "no shard $shard here ($PWD): not a run directory of gen.sh"
[ -d "$dir" ] || bad "no directory $dir to extract into"

# Newest first (ls -t), the first pack that lists the cell's log.
pack=
# shellcheck disable=SC2045 # the order of ls -t is the point; the workflow names its packs without blanks
for name in $(ls -t "$shard"); do
  case $name in results-*.tar) ;; *) continue ;; esac
  members=$(tar -tf "$shard/$name") || bad "tar could not read $shard/$name"
  if printf '%s\n' "$members" | grep -qxF -- "$cell.log"; then pack=$shard/$name; break; fi
done
[ -n "$pack" ] || { echo "results.sh: no result pack of $shard holds $cell" >&2; exit 1; }
echo "results.sh: $path from $pack" >&2

if [ "$extract" -eq 1 ]; then
  tar -xf "$pack" -C "$dir" -- "$cell.m" "$cell.txt" "$cell.asc" "$cell.log" || bad "tar could not extract $path from $pack"
  exit 0
fi
for extension in m txt asc log; do
  echo "==> $cell.$extension <=="
  tar -xOf "$pack" -- "$cell.$extension" || bad "tar could not read $cell.$extension from $pack"
done
