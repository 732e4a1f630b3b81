#!/bin/sh
# plot.sh [PNG]: in the run directory, draws the run's cells from all
# shards' list files into PNG (default cells.png) with gnuplot (Debian:
# gnuplot-nox): the distribution of the vertices per cell, and of the cell
# volumes in units of the mean volume 1/N. For a sound Voronoi tessellation
# of random points both are single, smooth humps (vertices about 27 on
# average; volumes spread around 1 with no cell near 0 or far out), and the
# volumes sum to 1; a fault shows as a spike, a gap or a tail.
set -eu
export LC_ALL=C
png=${1:-cells.png}
command -v gnuplot >/dev/null || { echo "plot.sh: gnuplot is missing (Debian: gnuplot-nox)" >&2; exit 2; }
[ -s cells.txt ] || { echo "plot.sh: no cells.txt here: not a run directory of gen.sh" >&2; exit 2; }
data=$(mktemp "${TMPDIR:-/tmp}/cells-plot.XXXXXX")
trap 'rm -f "$data"' EXIT
# VERTICES VOLUME of every record, by the record rule of corerun.
"${CORERUN:-corerun}" records | awk -F, 'NR > 1 { print $3, $4 }' > "$data"
records=$(wc -l < "$data")
[ "$records" -gt 0 ] || { echo "plot.sh: no records yet" >&2; exit 2; }
cells=$(wc -l < cells.txt)
summary=$(awk '{ v += $1; s += $2; if (NR == 1 || $1 < lo) lo = $1; if ($1 > hi) hi = $1 }
  END { printf "%d cells recorded, vertices %d to %d (mean %.2f), volume sum %.10f", NR, lo, hi, v / NR, s }' "$data")
gnuplot <<PLOT
set terminal pngcairo size 1200,500 font "sans,11"
set output "$png"
set multiplot layout 1,2 title "Voronoi tessellation of the unit cube: $summary"
set style fill solid 0.6 border -1
set boxwidth 0.9 relative
set grid ytics
set xlabel "vertices per cell"
set ylabel "cells"
plot "$data" using 1:(1) smooth frequency with boxes lc rgb "#4477aa" notitle
bin = 0.05
set xlabel "cell volume / mean volume (1/$cells)"
set xrange [0:*]
plot "$data" using (bin * (floor(\$2 * $cells / bin) + 0.5)):(1) smooth frequency with boxes lc rgb "#cc6677" notitle
unset multiplot
PLOT
echo "plot: $png: $summary"
