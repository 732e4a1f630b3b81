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
# run directory. A cell's faults are one line, which names the cell once
# ("SHARD/CELL: FAULT; FAULT ..."), and ends with the cell's last attempt as the
# cell logs logs/*.cells tell it (the cell's last line there, files in the
# order ls gives): "(last attempt: exit E on host H: REASON)", or "(never
# attempted)". Cells recorded twice add one line, also on standard error,
# that names repair.sh and the shards to repair. Unfinished packs
# SHARD/results-*.tar.part (of a stopped run; no record needs them) are not
# a fault: one line on standard error counts them.
# The chunks' claims (claims/*, chunk.sh), by corerun claims: a stale one,
# whose heartbeat is older than $CLAIM_STALE seconds (default 120) by the
# file system's clock, or whose holder ran on this host and is gone, was
# left by a killed run; it goes, with that run's unfinished packs, and a
# line on standard error names it. A live one is a run under way: a line
# names its holder.
# The packs are read as they are, without extracting them, shard by shard,
# by corerun check (corerun on PATH, or $CORERUN): the faults of a shard
# come together, its torn packs first, then its list file's, then its
# cells' in the order of cells.txt.
set -eu
partial=0
if [ "${1:-}" = --partial ]; then partial=1; shift; fi
n=${1:?usage: check.sh [--partial] N}
export LC_ALL=C
case $n in ''|*[!0-9]*) echo "check.sh: N must be a number" >&2; exit 2 ;; esac
[ -f cells.txt ] || { echo "check.sh: no cells.txt here: not a run directory of gen.sh" >&2; exit 2; }
[ "$(head -n "$n" cells.txt | wc -l)" -eq "$n" ] || { echo "check.sh: cells.txt lists fewer than $n cells" >&2; exit 2; }

# The claims: the stale ones removed, the live ones named, by the rule of
# corerun claims.
if [ -d claims ]; then
  "${CORERUN:-corerun}" claims || exit 2
fi
# The packs, the list files and the cell logs are read by corerun check,
# which holds the rules of every file it reads (corerun(1)).
if [ "$partial" -eq 1 ]; then
  exec "${CORERUN:-corerun}" check --partial "$n"
fi
exec "${CORERUN:-corerun}" check "$n"
