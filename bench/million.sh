#!/bin/bash
# A run of a million cells on one machine, as workflow makes it:
# gen.sh, local.sh xargs (chunk.sh, a worker on each core), check.sh,
# progress.sh and plot.sh on N cells (default 1,000,000), each with its
# wall time and the peak memory of its largest process (GNU time's maximum
# resident set size); the run directory's files and its largest directory;
# and the cells per second of the large run against runs of SMALL cells
# (default 2,000) just before and after it, on the same cores.
#
#   bench/million.sh [N]      (taskset -c LIST bench/million.sh: those cores)
#
# Builds the release configuration (build/release; CORE_BUILD_DIR names
# another), works in BENCH_DIR (default build/release/bench-million; about
# 10 GB at a million cells) and removes the run directories at the end.
# Needs qhull-bin, gnuplot-nox and GNU time (Debian: time).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
workflow=$source_dir/workflow
n=${1:-1000000}
small=${SMALL:-2000}
for tool in cmake qhalf qhull qdelaunay gnuplot /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
build=${CORE_BUILD_DIR:-build/release}
echo "== building $build" >&2
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" >/dev/null
bin=$(cd "$build" && pwd)
export PATH=$bin:$PATH LC_ALL=C
work=${BENCH_DIR:-$bin/bench-million}
rm -rf "$work"
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
cores=$(nproc)

# STEP COMMAND...: runs it in the run directory, its output on standard
# error, and appends "STEP SECONDS PEAK-KB" to the figures.
measured() {
  local step=$1
  shift
  /usr/bin/time -o "$work/time.txt" -f '%e %M' "$@" >&2
  echo "$step $(cat "$work/time.txt")" >> "$work/figures.txt"
}
# A whole run of CELLS cells in a directory of its own; its figures are
# named LABEL-gen, LABEL-run and so on.
whole_run() {  # LABEL CELLS
  local run=$work/$1
  mkdir "$run"
  cd "$run"
  measured "$1-gen" "$workflow/gen.sh" "$2"
  measured "$1-run" "$workflow/local.sh" xargs
  measured "$1-check" "$workflow/check.sh" "$2"
  measured "$1-progress" "$workflow/progress.sh" 0
  measured "$1-plot" "$workflow/plot.sh" cells.png
  if [ "$1" = large ]; then
    find . | wc -l > "$work/files.txt"
    find . -type d | while read -r d; do echo "$(find "$d" -mindepth 1 -maxdepth 1 -printf . | wc -c) $d"; done | sort -n | tail -n 1 > "$work/largest.txt"
    du -sh . | cut -f 1 > "$work/size.txt"
  fi
  cd "$source_dir"
  rm -rf "$run"
}
: > "$work/figures.txt"
echo "== $small cells, before" >&2
whole_run before "$small"
echo "== $n cells" >&2
whole_run large "$n"
echo "== $small cells, after" >&2
whole_run after "$small"

figure() { awk -v step="$1" -v k="$2" '$1 == step { print $k }' "$work/figures.txt"; }
rate() { awk -v n="$1" -v t="$(figure "$2-run" 2)" 'BEGIN { printf "%.0f", n / t }'; }
mb() { awk -v kb="$(figure "$1" 3)" 'BEGIN { printf "%.0f", kb / 1024 }'; }
before=$(rate "$small" before) large=$(rate "$n" large) after=$(rate "$small" after)
echo
echo "$n cells of the tessellation (workflow), $cores cores, local.sh xargs:"
echo
echo "| step | wall time | peak memory of its largest process |"
echo "|---|---|---|"
for step in gen run check progress plot; do
  case $step in run) shown="local.sh xargs" ;; progress) shown="progress.sh 0" ;; *) shown=$step.sh ;; esac
  echo "| $shown | $(figure "large-$step" 2) s | $(mb "large-$step") MB |"
done
echo
echo "| measure | value |"
echo "|---|---|"
echo "| run directory after the run | $(cat "$work/files.txt") files and directories, $(cat "$work/size.txt") |"
echo "| largest directory | $(awk '{ print $1 " entries (" $2 ")" }' "$work/largest.txt") |"
echo "| cells per second: $small before, $n, $small after | $before, $large, $after |"
echo "| $n cells against the mean of the $small-cell runs | $(awk -v a="$before" -v b="$after" -v l="$large" 'BEGIN { printf "%.3f", l / ((a + b) / 2) }') |"
rm -rf "$work"
