#!/bin/sh
# gen.sh [--force] N [SEED]: writes N cells (5..1000000) of a Voronoi tessellation of
# the unit cube into the current directory (the run directory), from N
# random points with a fixed seed (default 12345). The cells lie in shards
# of 2,000 (CELLS_PER_SHARD, if set, 1..2000), s000/ ... s499/; each shard
# holds two files, so a run of a million cells is about 1,500 files:
#
#   sNNN/inputs.tar  the shard's cells' input files, a POSIX tar (ustar) with
#                    bare member names in cell order, c000000.cor c000000.h
#                    c000001.cor ...:
#                      CELL.cor  the core file: the cell's point (its
#                                interior point) as "X,Y,Z" CR LF
#                      CELL.h    the halfspace file, in qhalf's input format:
#                                the bisector planes to the point's Delaunay
#                                neighbours, then the six faces of the box,
#                                each as a.x + b <= 0
#   sNNN/cells.lst   the first line for corelist ("cells of run SEED" CR LF):
#                    the shard's cells record into its list file sNNN/cells.ass
#   points.xyz       the points, one cell's a line
#   run.txt          the run's manifest (corerun run --write; corerun(1)):
#                    its id (voronoi1-nN-seedSEED-shardSIZE), the generator,
#                    N, SEED and the shard size; every later command reads it
#   cells.txt        the run's cells in order, one SHARD/CELL a line
#                    (s000/c000000), written last: what local.sh,
#                    cells.sbatch, check.sh and progress.sh read
#
# Cells are c000000 ... (seven characters: the batch file keeps the whole
# name up to seven), and a cell runs in its shard, so corebat and corelist
# see bare names. The Delaunay neighbours come from qhull's qdelaunay
# (Debian's qhull-bin). The random numbers are a Park-Miller generator
# written out in awk, so every awk gives the same points for a seed. The
# work happens in a scratch directory under ${TMPDIR:-/tmp}, removed on
# exit; each inputs.tar is written as inputs.tar.part and then renamed, so
# it is whole or absent. Needs GNU tar. The same N and SEED give the same
# bytes. At a million cells: under 2 minutes on 15 cores, at most 1.8 GB of
# memory (qdelaunay's), 0.4 GB of scratch, 3.2 GB in the run directory.
#
# A directory holds one run. Over a run of another N, SEED or shard size
# (its run.txt tells them, or for a run of an earlier gen.sh its cells.txt
# and s000/cells.lst), or over a run.txt that cannot be read, gen.sh
# refuses, with exit 2: the two tessellations would mix, and the old
# records would still pass their checks. The same N, SEED and size give
# the same bytes and may be made again. With --force, everything of the old
# run (its shards with their records and packs, run.txt, cells.txt,
# points.xyz, logs/, lists/ and the check's files) is first moved into
# replaced-TIME/, so nothing recorded is mixed or lost; not while claims/
# holds a claim (a run may be under way). Needs corerun (on PATH, or
# $CORERUN).
#
# Exit: 0 done, 2 bad arguments (SEED: 1 to 15 digits), another run here, or qdelaunay missing,
# 130 or 143 stopped by INT or TERM, else a step failed (1, or qdelaunay's
# own code).
set -eu
force=0
if [ "${1:-}" = --force ]; then force=1; shift; fi
n=${1:?usage: gen.sh [--force] N [SEED]}
seed=${2:-12345}
size=${CELLS_PER_SHARD:-2000}
export LC_ALL=C
case $n in ''|*[!0-9]*) echo "gen.sh: N must be a number" >&2; exit 2 ;; esac
case $seed in ''|*[!0-9]*|????????????????*) echo "gen.sh: SEED must be a number of 1 to 15 digits" >&2; exit 2 ;; esac
# shellcheck disable=SC2015 # two tests: the message when either fails
[ "$n" -ge 5 ] && [ "$n" -le 1000000 ] || { echo "gen.sh: N must lie within 5..1000000" >&2; exit 2; }
case $size in ''|*[!0-9]*) size=0 ;; esac
# shellcheck disable=SC2015 # three tests: the message when any fails
[ "$size" -ge 1 ] && [ "$size" -le 2000 ] && [ $(( (n + size - 1) / size )) -le 1000 ] ||
  { echo "gen.sh: CELLS_PER_SHARD must lie within 1..2000, with at most 1000 shards" >&2; exit 2; }
command -v qdelaunay >/dev/null || { echo "gen.sh: qdelaunay is missing (Debian: qhull-bin)" >&2; exit 2; }

# The cells of this run, one SHARD/CELL a line.
cell_lines() { awk -v n="$n" -v size="$size" 'BEGIN { for (i = 0; i < n; i++) printf "s%03d/c%06d\n", int(i / size), i }'; }
# The run held here (corerun run: its run.txt, or the cells.txt of an
# earlier gen.sh) against this one.
corerun=${CORERUN:-corerun}
held=0
old=$("$corerun" run --is "$n" "$seed" "$size") || held=$?
if [ "$held" -ge 2 ]; then
  old="its run.txt or cells.txt damaged"
  echo "gen.sh: the run held here cannot be read (corerun run, $(command -v "$corerun" || echo "not on PATH"))" >&2
fi
if [ "$held" -ne 0 ]; then
  if [ "$force" -eq 0 ]; then
    echo "gen.sh: this directory holds another run ($old); $n cells of seed $seed would mix two tessellations: use a new directory, or gen.sh --force to move the old run into replaced-TIME/ first" >&2
    exit 2
  fi
  if [ -d claims ] && [ -n "$(ls -A claims 2>/dev/null)" ]; then
    echo "gen.sh: claims/ holds a claim: a run of the old cells may be under way; nothing moved" >&2
    exit 2
  fi
  aside=replaced-$(date -u +%Y%m%dT%H%M%SZ)
  mkdir "$aside"
  for old_file in s[0-9][0-9][0-9] run.txt cells.txt points.xyz logs lists claims failed.txt check-faults.txt; do
    [ ! -e "$old_file" ] || mv "$old_file" "$aside/"
  done
  echo "gen.sh: the old run ($old) moved into $aside/" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/gen.XXXXXX")
pids=
cleanup() {
  # shellcheck disable=SC2086 # the helpers' pids, one a word
  [ -z "$pids" ] || kill $pids 2>/dev/null || :
  rm -rf "$work"
  rm -f s[0-9][0-9][0-9]/inputs.tar.part
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The points, six decimals each, strictly inside the cube: the same
# decimals go to qdelaunay, to the core files and into the planes.
awk -v n="$n" -v seed="$seed" 'BEGIN {
  m = 2147483647; x = seed % m; if (x <= 0) x += m - 1
  for (i = 0; i < n; i++) {
    line = ""
    for (k = 0; k < 3; k++) {
      # x stays below 2^31: x * 16807 is below 2^46 and exact in a double
      x = (x * 16807) % m
      line = line (k ? " " : "") sprintf("0.%06d", 1 + x % 999999)
    }
    print line
  }
}' > "$work/points.xyz"

# Delaunay tetrahedra as four point indices each (Qt: a cospherical region
# comes out as tetrahedra too; the extra planes it adds never cut a cell).
{ printf '3\n%s\n' "$n"; cat "$work/points.xyz"; } | qdelaunay Qt i > "$work/tetrahedra.txt"

shards=$(( (n + size - 1) / size ))
awk -v shards="$shards" 'BEGIN { for (s = 0; s < shards; s++) printf "s%03d\n", s }' | xargs mkdir -p

# The cells of the shards FIRST..LAST, one awk for each range, all at once:
# each reads all tetrahedra but keeps the neighbours of its own points only,
# in the order they come (no table of every edge), and holds the points as
# strings of 100 lines of 26 characters (a point is three "0.dddddd"), so
# at a million cells a range needs some 50 MB. It writes a shard's files
# into the scratch directory, then tar moves them into SHARD/inputs.tar.
cat > "$work/cells.awk" <<'EOF'
NR == FNR {
  if (length($0) != 26) { bad = 1; exit }
  points[int((FNR - 1) / 100)] = points[int((FNR - 1) / 100)] $0
  next
}
FNR == 1 { lo = first * size; hi = (last + 1) * size; if (hi > n) hi = n; next }   # their count
{
  for (a = 1; a <= 4; a++) {
    v = $a
    if (v >= lo && v < hi)
      for (b = 1; b <= 4; b++)
        if (b != a && !index(nb[v] " ", " " $b " ")) nb[v] = nb[v] " " $b
  }
}
function point(i, c) { return split(substr(points[int(i / 100)], i % 100 * 26 + 1, 26), c, " ") }
END {
  if (bad) { print "gen.sh: points.xyz is not three 0.dddddd a line" > "/dev/stderr"; exit 1 }
  work = ENVIRON["GEN_SCRATCH"]
  for (i = lo; i < hi; i++) {
    cell = sprintf("c%06d", i)
    shard = sprintf("s%03d", int(i / size))
    if (i % size == 0) {
      printf "cells of run %s\r\n", seed > (shard "/cells.lst"); close(shard "/cells.lst")
      # a directory for each shard: files made side by side in one would
      # wait for each other
      if (system("mkdir \"$GEN_SCRATCH/" shard "\"") != 0) exit 1
    }
    point(i, p)
    cor = work "/" shard "/" cell ".cor"
    printf "%s,%s,%s\r\n", p[1], p[2], p[3] > cor
    close(cor)
    h = work "/" shard "/" cell ".h"
    k = split(nb[i], list, " ")
    printf "Cell %s of %d: the points closer to %s %s %s than to its Delaunay neighbours, within the unit cube\n", cell, n, p[1], p[2], p[3] > h
    printf "4\n%d\n", k + 6 > h
    for (j = 1; j <= k; j++) {
      point(list[j], q)
      # closer to p than to q: (q - p).x - (|q|^2 - |p|^2) / 2 <= 0
      ax = q[1] - p[1]; ay = q[2] - p[2]; az = q[3] - p[3]
      b = -((q[1] * q[1] + q[2] * q[2] + q[3] * q[3]) - (p[1] * p[1] + p[2] * p[2] + p[3] * p[3])) / 2
      printf "%.17g %.17g %.17g %.17g\n", ax, ay, az, b > h
    }
    printf "-1 0 0 0\n1 0 0 -1\n0 -1 0 0\n0 1 0 -1\n0 0 -1 0\n0 0 1 -1\n" > h
    close(h)
    names = work "/" shard ".names"
    printf "%s.cor\n%s.h\n", cell, cell > names
    if (i % size == size - 1 || i == hi - 1) {
      close(names)
      # fixed owner, mode and time: the same run gives the same bytes
      if (system("tar --format=ustar --owner=0 --group=0 --numeric-owner --mode=0644 --mtime=@0" \
                 " --remove-files -cf " shard "/inputs.tar.part -C \"$GEN_SCRATCH/" shard "\"" \
                 " -T \"$GEN_SCRATCH/" shard ".names\" && mv -f " shard "/inputs.tar.part " shard "/inputs.tar" \
                 " && rm -r \"$GEN_SCRATCH/" shard "\" \"$GEN_SCRATCH/" shard ".names\"") != 0) exit 1
    }
  }
}
EOF
jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1)
[ "$jobs" -le "$shards" ] || jobs=$shards
per=$(( (shards + jobs - 1) / jobs ))
first=0
while [ "$first" -lt "$shards" ]; do
  GEN_SCRATCH=$work awk -v n="$n" -v size="$size" -v seed="$seed" -v first="$first" -v last=$((first + per - 1)) \
    -f "$work/cells.awk" "$work/points.xyz" "$work/tetrahedra.txt" &
  pids="$pids $!"
  first=$((first + per))
done
failed=0
for pid in $pids; do wait "$pid" || failed=1; done
pids=
[ "$failed" -eq 0 ] || { echo "gen.sh: writing the shards' inputs failed" >&2; exit 1; }

cell_lines > "$work/cells.txt"
mv -f "$work/points.xyz" points.xyz
"$corerun" run --write "$n" "$seed" "$size"
mv -f "$work/cells.txt" cells.txt
