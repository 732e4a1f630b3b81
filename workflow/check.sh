#!/bin/sh
# check.sh [--partial] N: checks the run of the first N cells of cells.txt
# (gen.sh's SHARD/CELL lines) in the run directory, as chunk.sh and cell.sh
# computed them. A cell's results are the members CELL.m, CELL.txt,
# CELL.asc and CELL.log of its shard's result packs SHARD/results-*.tar;
# when several packs hold the cell, the newest one (the last in the order
# ls -tr gives) holds its results. It requires:
#   - every cell computed: CELL.m, CELL.txt and CELL.asc are there and not
#     empty, and CELL.log holds qhull's summary with the cell's volume;
#   - qhull's own check (Tv) clean: it ran ("Output completed.  Verifying
#     ...") and no message of qhull (QHnnnn: errors and warnings) is in any log;
#   - the volumes sum to the box's volume, 1, within 1e-6, where N is every
#     cell of cells.txt (the first N of them tile only part of the box: the
#     figures then give their sum, unchecked);
#   - every result pack whole: a tar that reaches its end (two zero blocks);
#     a pack cut short or not a tar is a fault, and the cells read from it
#     count as not computed;
#   - each shard's list file SHARD/cells.ass holds exactly one intact record
#     per cell of the shard: every line is CELL,VERTICES,VOLUME with CR LF,
#     the file ends with CR LF (a last line without LF is a fragment, not a
#     record), no cell twice, no name that is not a cell of the shard, and
#     each record agrees with the cell's results.
# --partial, for a run that was stopped on the way: the list files must hold
# only intact records, none twice, each of a computed cell whose results it
# agrees with; cells without a record and the volume sum are not checked.
# Prints one line of figures; exit code 0 when all of it holds, 1 otherwise,
# 2 for a bad N or no run directory, with the first 20 faults on standard
# error; a cell never computed and without a record is one fault. Every
# fault goes to check-faults.txt, and every cell that has no record or a
# faulty one to failed.txt (SHARD/CELL lines, as in cells.txt), both in the
# run directory. A fault of a cell ends with the cell's last attempt as the
# cell logs logs/*.cells tell it (the cell's last line there, files in the
# order ls gives): "(last attempt: exit E on host H: REASON)", or "(never
# attempted)". Cells recorded twice add one line, also on standard error,
# that names repair.sh and the shards to repair. Unfinished packs
# SHARD/results-*.tar.part (of a stopped run; no record needs them) are not
# a fault: one line on standard error counts them.
# The chunks' claims (claims/*, chunk.sh): a stale one, whose heartbeat is
# older than $CLAIM_STALE seconds (default 120) by the file system's clock,
# or whose holder ran on this host and is gone, was left by a killed run;
# it goes, with that run's unfinished packs, and a line on standard error
# names it. A live one is a run under way: a line names its holder.
# The packs are read as they are, without extracting them, by one awk a
# CPU (at most 8), each over whole shards.
set -eu
partial=0
if [ "${1:-}" = --partial ]; then partial=1; shift; fi
n=${1:?usage: check.sh [--partial] N}
export LC_ALL=C
case $n in ''|*[!0-9]*) echo "check.sh: N must be a number" >&2; exit 2 ;; esac
[ -f cells.txt ] || { echo "check.sh: no cells.txt here: not a run directory of gen.sh" >&2; exit 2; }
[ "$(head -n "$n" cells.txt | wc -l)" -eq "$n" ] || { echo "check.sh: cells.txt lists fewer than $n cells" >&2; exit 2; }

# The scratch files of the check, removed at its end.
remove_scratch() { rm -f check-clock.txt check-lists.txt check-logs.txt check-parts.txt check-packs.[0-9]*.txt check-read.[0-9]*.txt; }
remove_scratch
# The claims: the stale ones removed, the live ones named.
set -- claims/*
if [ -e "$1" ]; then
  stale=${CLAIM_STALE:-120}
  case $stale in ''|*[!0-9]*) echo "check.sh: CLAIM_STALE must be a number" >&2; exit 2 ;; esac
  touch check-clock.txt
  # This host as chunk.sh names it in a claim: its name with every
  # character but letters, digits and ._- as _.
  here=$(hostname 2>/dev/null || uname -n)
  here=$(printf '%s' "$here" | tr -c 'A-Za-z0-9._-' '_')
  stat -c '%Y %n' -- check-clock.txt "$@" 2>/dev/null | while read -r time claim; do
    [ "$claim" != check-clock.txt ] || { clock=$time; continue; }
    age=$((clock - time))
    { IFS= read -r holder; } 2>/dev/null < "$claim" || holder=
    # HOLDER: STEM HOST PID; gone when HOST is this one and PID runs no more.
    gone=
    set -f
    # shellcheck disable=SC2086
    set -- $holder
    set +f
    if [ "$#" -eq 3 ] && [ "$2" = "$here" ] && [ -d /proc/self ] && [ ! -d "/proc/$3" ]; then
      case $3 in ''|*[!0-9]*) ;; *) gone=$3 ;; esac
    fi
    if [ -z "$gone" ] && [ "$age" -le "$stale" ] && [ "$age" -ge "-$stale" ]; then
      case $claim in *.new) ;; *) echo "check: note: $claim is held by ${holder:-a run} (its heartbeat $age s ago): a run is under way" >&2 ;; esac
      continue
    fi
    rm -f -- "$claim"
    old=${holder%% *}
    case $old in *[!A-Za-z0-9._-]*|'') ;; *) rm -f -- */"results-$old-"*.tar.part ;; esac
    if [ -n "$gone" ]; then
      why="its process $gone is gone from this host"
    else
      why="silent for $age s"
    fi
    case $claim in *.new) ;; *) echo "check: note: $claim of ${holder:-a run}, $why, removed: its run was killed" >&2 ;; esac
  done
fi

# The result packs are read, as they are (no extraction), by readers side
# by side, whole shards each, so that a shard's packs are read in order:
# one reader a CPU, at most 8. Each writes what the packs say of each cell.
readers=$(nproc 2>/dev/null || echo 1)
[ "$readers" -le 8 ] || readers=8

# Each shard's list file: its size and its last two bytes, which awk's
# lines cannot show. Its result packs, oldest first, into the list of the
# reader of the shard (check-packs.K.txt), and the count of its unfinished
# ones ("SHARD COUNT").
shards=0
head -n "$n" cells.txt | sed 's|/.*||' | uniq | while read -r shard; do
  k=$((shards % readers + 1)) shards=$((shards + 1))
  list=$shard/cells.ass
  if [ -f "$list" ]; then
    printf '%s %s %s\n' "$list" "$(wc -c < "$list")" "$(tail -c 2 "$list" | od -An -tx1 | tr -d ' \n')"
  else
    printf '%s 0 -\n' "$list"
  fi
  set -- "$shard"/results-*.tar
  if [ -e "$1" ]; then ls -tr -- "$@" >> "check-packs.$k.txt"; fi
  set -- "$shard"/results-*.tar.part
  if [ -e "$1" ]; then printf '%s %s\n' "$shard" "$#" >&3; fi
done > check-lists.txt 3> check-parts.txt
# The cell logs, in the order ls gives (the shell sorts a pattern's names
# the same way in the C locale), without a process per file.
for log in logs/*.cells; do
  if [ -f "$log" ]; then printf '%s\n' "$log"; fi
done > check-logs.txt

# A reader of the packs.
reader='
# The pack is read as lines, each with its LF put back; buf holds the bytes
# read and not yet used. A pack need not end in LF, so the LF after its last
# line may not be there: it lies past the end of the archive (two zero
# blocks), which is all that is read. more() reads the next line into buf
# (0 at the end of the pack), fill(k) until buf holds k bytes, skip(k)
# passes k bytes. Most lines lie inside a member and are used as read.
function more(   line) { if ((getline line < pack) <= 0) return 0; buf = buf line "\n"; return 1 }
function fill(k) { while (length(buf) < k) if (!more()) return 0; return 1 }
function skip(k,   line) {
  if (length(buf) >= k) { buf = substr(buf, k + 1); return 1 }
  k -= length(buf); buf = ""
  while ((getline line < pack) > 0) {
    if (length(line) >= k) { buf = substr(line, k + 1) "\n"; return 1 }
    if ((k -= length(line) + 1) == 0) return 1
  }
  return 0
}
# The next line of the member being read, of which rest bytes are left:
# into text, with 1; 0 at the member end, -1 when the pack ends first.
function member_line(   i) {
  if (rest <= 0) return 0
  if (buf == "") {
    if ((getline text < pack) <= 0) return -1
    if (length(text) < rest) { rest -= length(text) + 1; return 1 }
    buf = text "\n"
  }
  i = index(buf, "\n")
  if (i <= rest) { text = substr(buf, 1, i - 1); buf = substr(buf, i + 1); rest -= i }
  else { text = substr(buf, 1, rest); buf = substr(buf, rest + 1); rest = 0 }
  return 1
}
# A number in octal digits, as in a tar header (blanks or NUL around them);
# -1 when it is not one.
function octal(field,   i, value) {
  if (i = index(field, nul)) field = substr(field, 1, i - 1)
  if (field !~ /^ *[0-7]+ *$/) return -1
  sub(/^[ 0]+/, "", field); sub(/ +$/, "", field)
  value = 0
  for (i = 1; i <= length(field); i++) value = value * 8 + index("1234567", substr(field, i, 1))
  return value
}
# The results of a cell found in the pack: the first of its members in
# this pack drops what an older pack gave.
function take(path) {
  inpack[path] = 1; got[path] = ""
  delete vert[path]; delete vol[path]; delete qh[path]; delete broke[path]
}
# One pack: every member of a cell of the run is read (the results of all
# but the vertex list and the log are only measured); 0 when it is torn.
function read_pack(   header, name, size, type, path, ending, cell, status, number, v, i) {
  split("", inpack); buf = ""
  while (1) {
    if (!fill(512)) { why = "it ends before the end of the archive"; return 0 }
    header = substr(buf, 1, 512); buf = substr(buf, 513)
    if (header == zero) {
      if (!fill(512)) { why = "it ends before the end of the archive"; return 0 }
      if (substr(buf, 1, 512) != zero) { why = "a zero block inside the archive"; return 0 }
      return 1
    }
    name = substr(header, 1, 100); if (i = index(name, nul)) name = substr(name, 1, i - 1)
    size = octal(substr(header, 125, 12)); type = substr(header, 157, 1)
    if (substr(header, 258, 5) != "ustar" || size < 0) { why = "not a tar"; return 0 }
    ending = ""; path = ""
    if ((type == "0" || type == nul) && substr(header, 346, 1) == nul && match(name, /\.(m|txt|asc|log)$/)) {
      cell = substr(name, 1, RSTART - 1); ending = substr(name, RSTART + 1)
      path = shard "/" cell
      if (cell ~ /[^A-Za-z0-9_]/) ending = ""
    }
    if (ending != "" && !(path in inpack)) take(path)
    if (ending == "txt" || ending == "log") {
      rest = size; number = 0
      while ((status = member_line()) > 0) {
        number++
        if (ending == "txt") { if (number == 2) vert[path] = text; continue }
        if (index(text, "volume:") && text ~ /^ *(Approximate|Total) volume:/) { v = text; sub(/^ *(Approximate|Total) volume: */, "", v); vol[path] = v }
        if (index(text, "Output completed.") == 1 && text ~ /^Output completed\.  Verifying that all points are below/) got[path] = got[path] " Tv"
        if (index(text, "QH") && text ~ /QH[0-9][0-9][0-9][0-9]/) { gsub(/\t/, " ", text); qh[path] = qh[path] SUBSEP text }
      }
      if (status < 0) { why = "it ends inside " name; return 0 }
    } else if (!skip(size)) { why = "it ends inside " (name == "" ? "a member" : name); return 0 }
    if (ending != "" && size > 0) got[path] = got[path] " " ending
    if (!skip((512 - size % 512) % 512)) { why = "it ends inside " name; return 0 }
  }
}
BEGIN { nul = sprintf("%c", 0); zero = nul; while (length(zero) < 512) zero = zero zero }
{
  pack = $0; shard = pack; sub(/\/[^\/]*$/, "", shard)
  if (!read_pack()) {
    print "torn\t" pack "\t" why
    for (path in inpack) { got[path] = ""; delete vert[path]; delete vol[path]; delete qh[path]; broke[path] = pack }
  }
  close(pack)
}
# What the packs say of each cell: what it has, its vertices, its volume,
# its qhull messages, and the torn pack its results were in.
END { for (path in got) print "cell\t" path "\t" got[path] "\t" vert[path] "\t" vol[path] "\t" qh[path] "\t" broke[path] }
'
pids=
for packs in check-packs.[0-9]*.txt; do
  [ -f "$packs" ] || continue
  awk "$reader" "$packs" > "check-read.${packs#check-packs.}" &
  pids="$pids $!"
done
read_failed=0
for pid in $pids; do wait "$pid" || read_failed=1; done
if [ "$read_failed" -ne 0 ]; then
  remove_scratch
  echo "check.sh: reading the result packs failed" >&2
  exit 2
fi

status=0
awk -v n="$n" -v total="$(wc -l < cells.txt)" -v partial="$partial" -v readers="$readers" '
# A line of zero bytes and its CR is what corelist took out of the list
# file (a torn record, a Ctrl-Z) where no cut was safe: no record, no fault.
function taken_out(line,   body, rest) {
  body = substr(line, 1, length(line) - 1); rest = body
  gsub(/[[:cntrl:]]/, "", rest)
  return line ~ /\r$/ && body != "" && rest == "" && body !~ /[\001-\037\177]/
}
# A fault; reason is the last attempt of the cell whose faults are checked
# at the time, else empty.
function fault(text) { faults++; print text reason > "check-faults.txt"; if (faults <= 20) print "check: " text reason > "/dev/stderr" }
function shown(text) { gsub(/\r/, "\\r", text); return text }
# The last attempt of a cell, for its faults.
function attempt(path) { return path in tried ? " (last attempt: " tried[path] ")" : " (never attempted)" }

# What the pack says of a cell, for its faults.
function results(path,   before, e, file, list, count, k) {
  before = faults
  if (path in broke) fault(path ": its results are in the torn pack " broke[path])
  else if (!(path in got)) fault(path ": no results in any pack")
  else {
    for (e = 1; e <= 3; e++) {
      file = e == 1 ? "m" : e == 2 ? "txt" : "asc"
      if (!index(got[path] " ", " " file " ")) fault(path ": " path "." file " missing or empty")
    }
    count = split(qh[path], list, SUBSEP)
    for (k = 2; k <= count; k++) fault(path ": qhull: " list[k])
    if (!(path in vol) || vol[path] == "") fault(path ": no volume in " path ".log")
    else sum += vol[path]
    if (!index(got[path] " ", " Tv ")) fault(path ": qhull check Tv did not run")
  }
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

  # What the readers found in the result packs (a newer pack that holds a
  # cell replaced what the older ones said of it; a torn pack is a fault of
  # its own, and the cells it held as far as it goes are not computed), and
  # the count of unfinished packs.
  parts = 0; partshards = ""
  while ((getline entry < "check-parts.txt") > 0) { split(entry, about, " "); parts += about[2]; partshards = partshards " " about[1] }
  close("check-parts.txt")
  for (k = 1; k <= readers; k++) {
    file = "check-read." k ".txt"
    while ((getline entry < file) > 0) {
      if (split(entry, field, "\t") < 2) continue
      if (field[1] == "torn") { fault("pack " field[2] " is torn: " field[3]); continue }
      path = field[2]
      if (!(path in cells)) continue
      got[path] = field[3]
      if (field[4] != "") vert[path] = field[4]
      if (field[5] != "") vol[path] = field[5]
      if (field[6] != "") qh[path] = field[6]
      if (field[7] != "") broke[path] = field[7]
    }
    close(file)
  }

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
      if (taken_out(line)) continue
      records++
      if (line !~ /^[A-Za-z0-9_]+,[0-9]+,[0-9.eE+-]+\r$/) { fault(where " not intact: " shown(line)); continue }
      split(substr(line, 1, length(line) - 1), field, ",")
      path = shard "/" field[1]
      if (!(path in cells)) { fault(where ": " field[1] " is not a cell of this shard"); continue }
      if (path in seen) {
        reason = attempt(path); fault(where ": " field[1] " recorded again"); reason = ""
        bad[path] = 1
        if (!(shard in repair)) { repair[shard] = 1; twice = twice " " shard }
        continue
      }
      seen[path] = number; recvertices[path] = field[2]; recvolume[path] = field[3]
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
    # A cell with no record and nothing in any pack was not computed: one
    # fault, not one for each result it lacks.
    if (!partial && !(path in seen) && !(path in got) && !(path in broke)) {
      fault(path ": not computed, no record")
      failed++; print path > "failed.txt"
      continue
    }
    if (!partial || path in seen) results(path)
    if (path in seen) {
      unique++
      # Compared as awk compares fields: numbers as numbers.
      split(vert[path] SUBSEP vol[path], figure, SUBSEP)
      if (recvertices[path] != figure[1] || recvolume[path] != figure[2]) {
        shard = path; sub(/\/[^\/]*$/, "", shard)
        fault(shard "/cells.ass record " seen[path] ": " path " does not agree with its results")
      }
    } else if (!partial) fault(path ": no record")
    if (faults > before || bad[path] || !(path in seen)) { failed++; print path > "failed.txt" }
  }
  reason = ""

  deviation = sum - 1; if (deviation < 0) deviation = -deviation
  complete = n >= total
  if (!partial && complete && deviation > 1e-6) fault(sprintf("volumes sum to %.10f, not 1 within 1e-6", sum))
  volume = complete ? sprintf("volume sum %.10f (deviation %.2g)", sum, deviation) : sprintf("volume sum %.10f of %d of the %d cells (checked once all are)", sum, n, total)
  # One line for all cells recorded twice, after the faults, whatever their count.
  if (twice != "") {
    text = "records twice: repair.sh" twice " keeps one of each identical record (see docs/workflow.md)"
    print text > "check-faults.txt"; print "check: " text > "/dev/stderr"
  }
  if (parts) print "check: note: " parts " unfinished result pack" (parts > 1 ? "s" : "") " of a stopped run (SHARD/results-*.tar.part in" partshards "): no record needs them; they may be removed (rm SHARD/results-*.tar.part) when no run is under way" > "/dev/stderr"
  printf "check%s: %d cells, %d computed, %d records (%d cells recorded), %s, faults %d, cells to run again %d: %s\n",
    partial ? " --partial" : "", n, computed, records, unique, volume, faults, failed, faults ? "FAILED" : "ok"
  exit faults ? 1 : 0
}' || status=$?
remove_scratch
exit "$status"
