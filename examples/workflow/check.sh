#!/bin/sh
# check.sh [--partial] N: checks the run of the N cells c00000 ... in the
# current directory, as gen.sh made them and cell.sh computed them:
#   - every cell computed: CELL.m, CELL.txt and CELL.asc are there and not
#     empty, and CELL.log holds qhull's summary with the cell's volume;
#   - qhull's own check (Tv) clean: it ran ("Output completed.  Verifying
#     ...") and no message of qhull (QHnnnn: errors and warnings) is in any log;
#   - the volumes sum to the box's volume, 1, within 1e-6;
#   - the list file cells.ass holds exactly one intact record per cell:
#     every line is CELL,VERTICES,VOLUME with CR LF, the file ends with CR LF
#     (no fragment), no cell twice, no name that is not a cell, and each
#     record agrees with the cell's results.
# --partial, for a run that was stopped on the way: the list file must hold
# only intact records, none twice, each of a computed cell whose results it
# agrees with; cells without a record and the volume sum are not checked.
# Prints one line of figures; exit code 0 when all of it holds, 1 otherwise,
# with the faults found (the first 20) on standard error.
set -eu
partial=0
if [ "${1:-}" = --partial ]; then partial=1; shift; fi
n=${1:?usage: check.sh [--partial] N}
export LC_ALL=C
list=cells.ass
size=$(if [ -f "$list" ]; then wc -c < "$list"; else echo 0; fi)
ending=$(if [ -f "$list" ]; then tail -c 2 "$list" | od -An -tx1 | tr -d " \n"; fi)

awk -v n="$n" -v partial="$partial" -v size="$size" -v ending="$ending" -v list="$list" '
function fault(text) { faults++; if (faults <= 20) print "check: " text > "/dev/stderr" }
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
  for (i = 0; i < n; i++) cells[sprintf("c%05d", i)] = 1

  # The list file, line by line (the line end is LF; the CR before it is
  # part of the line here).
  bytes = 0; records = 0
  while ((getline line < list) > 0) {
    records++; bytes += length(line) + 1
    if (line !~ /^c[0-9][0-9][0-9][0-9][0-9],[0-9]+,[0-9.eE+-]+\r$/) { fault("record " records " not intact: " line); continue }
    split(substr(line, 1, length(line) - 1), field, ",")
    cell = field[1]
    if (!(cell in cells)) { fault("record " records ": " cell " is not a cell of this run"); continue }
    if (cell in seen) { fault("record " records ": " cell " recorded again"); continue }
    seen[cell] = records; recvertices[cell] = field[2]; recvolume[cell] = field[3]
  }
  close(list)
  if (bytes != size || (size > 0 && ending != "0d0a")) fault("list file " list " ends in a fragment")

  unique = 0
  for (i = 0; i < n; i++) {
    cell = sprintf("c%05d", i)
    if (!partial || cell in seen) results(cell)
    if (cell in seen) {
      unique++
      if (recvertices[cell] != vertices[cell] || recvolume[cell] != volume[cell])
        fault("record " seen[cell] ": " cell " does not agree with its results")
    } else if (!partial) fault(cell ": no record")
  }

  deviation = sum - 1; if (deviation < 0) deviation = -deviation
  if (!partial && deviation > 1e-6) fault(sprintf("volumes sum to %.10f, not 1 within 1e-6", sum))
  printf "check%s: %d cells, %d computed, %d records (%d cells recorded), volume sum %.10f (deviation %.2g), faults %d: %s\n",
    partial ? " --partial" : "", n, computed, records, unique, sum, deviation, faults, faults ? "FAILED" : "ok"
  exit faults ? 1 : 0
}'
