#!/bin/sh
# gen.sh N [SEED]: writes N cells of a Voronoi tessellation of the unit cube
# into the current directory (the run directory), from N random points with
# a fixed seed. The cells lie in shards of 500, s000/ ... s199/, so that no
# directory holds more than about 3,000 files at 100,000 cells:
#
#   sNNN/cNNNNN.cor  the core file: the cell's point (its interior point), CR LF
#   sNNN/cNNNNN.h    the halfspace file, in qhalf's input format: the bisector
#                    planes to the point's Delaunay neighbours and the six
#                    faces of the box, each as a.x + b <= 0
#   sNNN/cells.lst   the first line for corelist ("cells of run SEED"): the
#                    shard's cells record into its list file sNNN/cells.ass
#   cells.txt        the run's cells in order, one SHARD/CELL a line
#                    (s000/c00000): what local.sh, cells.sbatch, check.sh and
#                    progress.sh read
#   points.xyz       the points, one cell's a line
#
# Cells are c00000 ... (six characters: the batch file keeps the whole name
# up to seven), and cell.sh runs each in its shard's directory, so corebat
# and corelist see bare names. The Delaunay neighbours come from qhull's
# qdelaunay (Debian's qhull-bin). The random numbers are a Park-Miller
# generator written out in awk, so every awk gives the same points for a seed.
set -eu
n=${1:?usage: gen.sh N [SEED]}
seed=${2:-12345}
export LC_ALL=C
case $n in ''|*[!0-9]*) echo "gen.sh: N must be a number" >&2; exit 2 ;; esac
[ "$n" -ge 5 ] && [ "$n" -le 100000 ] || { echo "gen.sh: N must lie within 5..100000" >&2; exit 2; }
command -v qdelaunay >/dev/null || { echo "gen.sh: qdelaunay is missing (Debian: qhull-bin)" >&2; exit 2; }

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
}' > points.xyz

# Delaunay tetrahedra as four point indices each (Qt: a cospherical region
# comes out as tetrahedra too; the extra planes it adds never cut a cell).
{ printf '3\n%s\n' "$n"; cat points.xyz; } | qdelaunay Qt i > tetrahedra.txt

shard_size=500
awk -v n="$n" -v size="$shard_size" 'BEGIN { for (s = 0; s * size < n; s++) printf "s%03d\n", s }' | xargs mkdir -p

awk -v n="$n" -v size="$shard_size" -v seed="$seed" '
  NR == FNR { px[FNR - 1] = $1; py[FNR - 1] = $2; pz[FNR - 1] = $3; next }
  FNR == 1 { next }   # the count of tetrahedra
  {
    for (a = 1; a <= 4; a++) for (b = 1; b <= 4; b++)
      if (a != b && !(($a, $b) in seen)) { seen[$a, $b] = 1; nb[$a] = nb[$a] " " $b; count[$a]++ }
  }
  END {
    for (i = 0; i < n; i++) {
      cell = sprintf("c%05d", i)
      shard = sprintf("s%03d", int(i / size))
      print shard "/" cell > "cells.txt"
      name = shard "/" cell
      printf "%s,%s,%s\r\n", px[i], py[i], pz[i] > (name ".cor")
      close(name ".cor")
      h = name ".h"
      printf "Cell %s of %d: the points closer to %s %s %s than to its Delaunay neighbours, within the unit cube\n", cell, n, px[i], py[i], pz[i] > h
      printf "4\n%d\n", count[i] + 6 > h
      k = split(nb[i], list, " ")
      for (j = 1; j <= k; j++) {
        q = list[j]
        # closer to p than to q: (q - p).x - (|q|^2 - |p|^2) / 2 <= 0
        ax = px[q] - px[i]; ay = py[q] - py[i]; az = pz[q] - pz[i]
        b = -((px[q] * px[q] + py[q] * py[q] + pz[q] * pz[q]) - (px[i] * px[i] + py[i] * py[i] + pz[i] * pz[i])) / 2
        printf "%.17g %.17g %.17g %.17g\n", ax, ay, az, b > h
      }
      printf "-1 0 0 0\n1 0 0 -1\n0 -1 0 0\n0 1 0 -1\n0 0 -1 0\n0 0 1 -1\n" > h
      close(h)
      if (i % size == 0) { printf "cells of run %s\r\n", seed > (shard "/cells.lst"); close(shard "/cells.lst") }
    }
  }' points.xyz tetrahedra.txt

rm -f tetrahedra.txt
