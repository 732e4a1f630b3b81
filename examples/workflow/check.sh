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
#     the file ends with CR LF (a last line without LF is a fragment, not a
#     record), no cell twice, no name that is not a cell of the shard, and
#     each record agrees with the cell's results.
# --partial, for a run that was stopped on the way: the list files must hold
# only intact records, none twice, each of a computed cell whose results it
# agrees with; cells without a record and the volume sum are not checked.
# Prints one line of figures; exit code 0 when all of it holds, 1 otherwise,
# 2 for a bad N or no run directory, with the first 20 faults on standard error. Every
# fault goes to check-faults.txt, and every cell that has no record or a
# faulty one to failed.txt (SHARD/CELL lines, as in cells.txt), both in the
# run directory. A fault of a cell ends with the cell's last attempt as the
# cell logs logs/*.cells tell it (the cell's last line there, files in the
# order ls gives): "(last attempt: exit E on host H: REASON)", or "(never
# attempted)". Cells recorded twice add one line, also on standard error,
# that names repair.sh and the shards to repair.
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
# The cell logs, in the order ls gives (the shell sorts a pattern's names
# the same way in the C locale), without a process per file.
for log in logs/*.cells; do
  if [ -f "$log" ]; then printf '%s\n' "$log"; fi
done > check-logs.txt

status=0
awk -v n="$n" -v partial="$partial" '
# A fault; reason is the last attempt of the cell whose faults are checked
# at the time, else empty.
function fault(text) { faults++; print text reason > "check-faults.txt"; if (faults <= 20) print "check: " text reason > "/dev/stderr" }
function shown(text) { gsub(/\r/, "\\r", text); return text }
# The last attempt of a cell, for its faults.
function attempt(path) { return path in tried ? " (last attempt: " tried[path] ")" : " (never attempted)" }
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

  # Each cell attempt is one line SHARD/CELL, HOST, START, SECONDS, EXIT,
  # REASON (TAB between them); the last one of a cell counts. A line with
  # fewer fields was cut short and says nothing.
  while ((getline logfile < "check-logs.txt") > 0) {
    while ((getline line < logfile) > 0) {
      if (split(line, field, "\t") < 6 || !(field[1] in cells)) continue
      tried[field[1]] = "exit " field[5] " on host " field[2] ": " field[6]
    }
    close(logfile)
  }
  close("check-logs.txt")

  # Each list file, line by line (the line end is LF; the CR before it is
  # part of the line here). A line that reaches past the size read before
  # has no LF: a fragment of a record, not a record.
  records = 0; twice = ""
  while ((getline entry < "check-lists.txt") > 0) {
    split(entry, about, " "); list = about[1]; size = about[2]; ending = about[3]
    shard = list; sub(/\/[^\/]*$/, "", shard)
    bytes = 0; number = 0; torn = 0
    while ((getline line < list) > 0) {
      number++; bytes += length(line) + 1
      where = list " record " number
      if (bytes > size) { fault("list file " list " ends in a fragment, not a record: " shown(line)); torn = 1; continue }
      records++
      if (line !~ /^c[0-9][0-9][0-9][0-9][0-9],[0-9]+,[0-9.eE+-]+\r$/) { fault(where " not intact: " shown(line)); continue }
      split(substr(line, 1, length(line) - 1), field, ",")
      path = shard "/" field[1]
      if (!(path in cells)) { fault(where ": " field[1] " is not a cell of this shard"); continue }
      if (path in seen) {
        reason = attempt(path); fault(where ": " field[1] " recorded again"); reason = ""
        bad[path] = 1
        if (!(shard in repair)) { repair[shard] = 1; twice = twice " " shard }
        continue
      }
      seen[path] = where; recvertices[path] = field[2]; recvolume[path] = field[3]
    }
    close(list)
    if (!torn && (bytes != size || (size > 0 && ending != "0d0a"))) fault("list file " list " ends in a fragment")
  }
  close("check-lists.txt")

  unique = 0
  for (i = 0; i < n; i++) {
    path = order[i]
    reason = attempt(path)
    before = faults
    if (!partial || path in seen) results(path)
    if (path in seen) {
      unique++
      if (recvertices[path] != vertices[path] || recvolume[path] != volume[path])
        fault(seen[path] ": " path " does not agree with its results")
    } else if (!partial) fault(path ": no record")
    if (faults > before || bad[path] || !(path in seen)) { failed++; print path > "failed.txt" }
  }
  reason = ""

  deviation = sum - 1; if (deviation < 0) deviation = -deviation
  if (!partial && deviation > 1e-6) fault(sprintf("volumes sum to %.10f, not 1 within 1e-6", sum))
  # One line for all cells recorded twice, after the faults, whatever their count.
  if (twice != "") {
    text = "records twice: repair.sh" twice " keeps one of each identical record (see docs/workflow.md)"
    print text > "check-faults.txt"; print "check: " text > "/dev/stderr"
  }
  printf "check%s: %d cells, %d computed, %d records (%d cells recorded), volume sum %.10f (deviation %.2g), faults %d, cells to run again %d: %s\n",
    partial ? " --partial" : "", n, computed, records, unique, sum, deviation, faults, failed, faults ? "FAILED" : "ok"
  exit faults ? 1 : 0
}' || status=$?
rm -f check-lists.txt check-logs.txt
exit "$status"
