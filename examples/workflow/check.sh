#!/bin/sh
# check.sh [--partial] N: checks the run of the first N cells of cells.txt
# (gen.sh's SHARD/CELL lines) in the run directory, as cell.sh computed them:
#   - every cell computed: CELL.m, CELL.txt and CELL.asc are there and not
#     empty, and CELL.log holds qhull's summary with the cell's volume;
#   - qhull's own check (Tv) clean: it ran ("Output completed.  Verifying
#     ...") and no message of qhull (QHnnnn: errors and warnings) is in any log;
#   - the volumes sum to the box's volume, 1, within 1e-6;
#   - each shard's list file SHARD/cells.ass holds exactly one intact record
#     per cell of the shard: every line is CELL,VERTICES,VOLUME with CR LF,
#     the file ends with CR LF (no fragment), no cell twice, no name that is
#     not a cell of the shard, and each record agrees with the cell's results.
# --partial, for a run that was stopped on the way: the list files must hold
# only intact records, none twice, each of a computed cell whose results it
# agrees with; cells without a record and the volume sum are not checked.
# Prints one line of figures; exit code 0 when all of it holds, 1 otherwise,
# with the first 20 faults on standard error. Every fault goes to
# check-faults.txt, and every cell that has no record or a faulty one to
# failed.txt (SHARD/CELL lines, as in cells.txt), both in the run directory.
set -eu
partial=0
if [ "${1:-}" = --partial ]; then partial=1; shift; fi
n=${1:?usage: check.sh [--partial] N}
export LC_ALL=C
case $n in ''|*[!0-9]*) echo "check.sh: N must be a number" >&2; exit 2 ;; esac
[ -f cells.txt ] || { echo "check.sh: no cells.txt here: not a run directory of gen.sh" >&2; exit 2; }
[ "$(head -n "$n" cells.txt | wc -l)" -eq "$n" ] || { echo "check.sh: cells.txt lists fewer than $n cells" >&2; exit 2; }

# Each shard's list file: its size and its last two bytes, which awk's
# lines cannot show.
head -n "$n" cells.txt | sed 's|/.*||' | uniq | while read -r shard; do
  list=$shard/cells.ass
  if [ -f "$list" ]; then
    printf '%s %s %s\n' "$list" "$(wc -c < "$list")" "$(tail -c 2 "$list" | od -An -tx1 | tr -d ' \n')"
  else
    printf '%s 0 -\n' "$list"
  fi
done > check-lists.txt

status=0
awk -v n="$n" -v partial="$partial" '
function fault(text) { faults++; print text > "check-faults.txt"; if (faults <= 20) print "check: " text > "/dev/stderr" }
function results(cell,   e, file, lines, line, verified, v, before) {
  before = faults
  for (e = 1; e <= 3; e++) {
    file = cell (e == 1 ? ".m" : e == 2 ? ".txt" : ".asc")
    lines = 0
    while ((getline line < file) > 0) { lines++; if (e == 2 && lines == 2) vertices[cell] = line }
    close(file)
    if (lines == 0) fault(cell ": " file " missing or empty")
  }
  file = cell ".log"; verified = 0; volume[cell] = ""
  while ((getline line < file) > 0) {
    if (line ~ /^ *(Approximate|Total) volume:/) { v = line; sub(/^ *(Approximate|Total) volume: */, "", v); volume[cell] = v }
    if (line ~ /^Output completed\.  Verifying that all points are below/) verified = 1
    if (line ~ /QH[0-9][0-9][0-9][0-9]/) fault(cell ": qhull: " line)
  }
  close(file)
  if (volume[cell] == "") fault(cell ": no volume in " file)
  else sum += volume[cell]
  if (!verified) fault(cell ": qhull check Tv did not run")
  if (faults == before) computed++
}
BEGIN {
  printf "" > "check-faults.txt"; printf "" > "failed.txt"
  for (i = 0; i < n && (getline path < "cells.txt") > 0; i++) { order[i] = path; cells[path] = 1 }
  close("cells.txt")

  # Each list file, line by line (the line end is LF; the CR before it is
  # part of the line here).
  records = 0
  while ((getline entry < "check-lists.txt") > 0) {
    split(entry, about, " "); list = about[1]; size = about[2]; ending = about[3]
    shard = list; sub(/\/[^\/]*$/, "", shard)
    bytes = 0; number = 0
    while ((getline line < list) > 0) {
      records++; number++; bytes += length(line) + 1
      where = list " record " number
      if (line !~ /^c[0-9][0-9][0-9][0-9][0-9],[0-9]+,[0-9.eE+-]+\r$/) { fault(where " not intact: " line); continue }
      split(substr(line, 1, length(line) - 1), field, ",")
      path = shard "/" field[1]
      if (!(path in cells)) { fault(where ": " field[1] " is not a cell of this shard"); continue }
      if (path in seen) { fault(where ": " field[1] " recorded again"); bad[path] = 1; continue }
      seen[path] = where; recvertices[path] = field[2]; recvolume[path] = field[3]
    }
    close(list)
    if (bytes != size || (size > 0 && ending != "0d0a")) fault("list file " list " ends in a fragment")
  }
  close("check-lists.txt")

  unique = 0
  for (i = 0; i < n; i++) {
    path = order[i]
    before = faults
    if (!partial || path in seen) results(path)
    if (path in seen) {
      unique++
      if (recvertices[path] != vertices[path] || recvolume[path] != volume[path])
        fault(seen[path] ": " path " does not agree with its results")
    } else if (!partial) fault(path ": no record")
    if (faults > before || bad[path] || !(path in seen)) { failed++; print path > "failed.txt" }
  }

  deviation = sum - 1; if (deviation < 0) deviation = -deviation
  if (!partial && deviation > 1e-6) fault(sprintf("volumes sum to %.10f, not 1 within 1e-6", sum))
  printf "check%s: %d cells, %d computed, %d records (%d cells recorded), volume sum %.10f (deviation %.2g), faults %d, cells to run again %d: %s\n",
    partial ? " --partial" : "", n, computed, records, unique, sum, deviation, faults, failed, faults ? "FAILED" : "ok"
  exit faults ? 1 : 0
}' || status=$?
rm -f check-lists.txt
exit "$status"
