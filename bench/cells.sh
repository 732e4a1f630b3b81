#!/bin/bash
# Benchmark of the many-cell workflow on the tessellation of
# examples/workflow (gen.sh, cell.sh, check.sh):
#   - cells per second on all cores: every cell through cell.sh with
#     xargs -P $(nproc) into one shared list file, as local.sh runs it;
#     median of RUNS runs, each on a fresh copy of the cells, each checked;
#   - the share of a cell's time that corebat and corelist take against
#     qhalf and qhull: one core, the same cells, alternating rounds of
#     "corebat CELL.cor; corelist ..." and of the batch file's three
#     command lines (qhalf | qhull, run in the same shell), median of the
#     rounds' ratios; and corebat + corelist of the musl release against the
#     same programs linked with glibc (build/bench-glibc), in the same rounds.
#
#   bench/cells.sh [--quick]
#
# Builds the release configuration (build/release; CORE_BUILD_DIR names
# another build directory) and prints a table. --quick: small counts, a
# check that the script works.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
workflow=$source_dir/examples/workflow

cells=2000      # cells of the tessellation
runs=3          # xargs runs over all cells
rounds=5        # alternated rounds of the per-cell share
per_round=200   # cells per round
if [ "${1:-}" = "--quick" ]; then
  cells=200 runs=1 rounds=2 per_round=20
fi
for tool in cmake awk xargs qhalf qhull qdelaunay; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

build=${CORE_BUILD_DIR:-build/release}
echo "== building $build" >&2
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" >/dev/null
bin=$(cd "$build" && pwd)
glibc_build=build/bench-glibc
cmake --preset release -B "$glibc_build" -DCORE_LIBC=system >/dev/null
cmake --build "$glibc_build" >/dev/null
glibc_bin=$(cd "$glibc_build" && pwd)
export PATH=$bin:$PATH LC_ALL=C

work=$bin/bench-cells
rm -rf "$work"
mkdir -p "$work/cells"
(cd "$work/cells" && "$workflow/gen.sh" "$cells" && cp "$workflow/cell.sh" .)

now() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== cells per second, xargs -P $(nproc)" >&2
rates=()
for ((r = 1; r <= runs; r++)); do
  rm -rf "$work/run"
  cp -r "$work/cells" "$work/run"
  cd "$work/run"
  start=$(now)
  "$workflow/local.sh" xargs
  end=$(now)
  "$workflow/check.sh" "$cells" >&2
  rates+=("$(awk -v n="$cells" -v t=$((end - start)) 'BEGIN { printf "%.1f", n / (t / 1e9) }')")
  cd "$source_dir"
done
rate=$(printf '%s\n' "${rates[@]}" | median)

echo "== share of a cell's time, one core" >&2
# The last run's directory holds every cell's batch command lines (CELL.sh).
cd "$work/run"
printf 'share of run\r\n' > share.lst
ls *.cor | sed "s/\\.cor\$//" | awk -v n="$per_round" "NR <= n" > share.txt   # all of it read: no SIGPIPE
ratios=() ours_us=() geometry_us=() glibc_ratios=() glibc_us=()
for ((r = 1; r <= rounds; r++)); do
  start=$(now)
  while read -r cell; do
    corebat "$cell.cor"
    corelist share.lst "$cell" 8 1
  done < share.txt
  middle=$(now)
  ours=$((middle - start))
  while read -r cell; do
    "$glibc_bin/corebat" "$cell.cor"
    "$glibc_bin/corelist" glibc.lst "$cell" 8 1
  done < share.txt
  glibc_end=$(now)
  glibc=$((glibc_end - middle))
  glibc_us+=($((glibc / per_round / 1000)))
  glibc_ratios+=("$(awk -v a=$ours -v b=$glibc 'BEGIN { printf "%.3f", a / b }')")
  middle=$(now)
  while read -r cell; do
    . "./$cell.sh" 2>/dev/null
  done < share.txt
  end=$(now)
  geometry=$((end - middle))
  ratios+=("$(awk -v a=$ours -v b=$geometry 'BEGIN { printf "%.4f", a / (a + b) }')")
  ours_us+=($((ours / per_round / 1000)))
  geometry_us+=($((geometry / per_round / 1000)))
done
share=$(printf '%s\n' "${ratios[@]}" | median)
ours=$(printf '%s\n' "${ours_us[@]}" | median)
geometry=$(printf '%s\n' "${geometry_us[@]}" | median)
glibc=$(printf '%s\n' "${glibc_us[@]}" | median)
glibc_ratio=$(printf '%s\n' "${glibc_ratios[@]}" | median)
records=$(wc -l < share.ass)   # corelist names the list file after share.lst
[ "$records" -eq $((rounds * per_round)) ] || { echo "bench: $records records of the share runs, not $((rounds * per_round))" >&2; exit 1; }
cd "$source_dir"

echo
echo "Tessellation of the unit cube: $cells cells (examples/workflow/gen.sh), $(nproc) cores."
echo
echo "| measure | value |"
echo "|---|---|"
echo "| cells per second, cell.sh with xargs -P $(nproc) (median of $runs: ${rates[*]}) | $rate |"
echo "| corebat + corelist, per cell | $ours µs |"
echo "| corebat + corelist, glibc release, per cell | $glibc µs |"
echo "| corebat + corelist, musl / glibc release (median of $rounds rounds: ${glibc_ratios[*]}) | $glibc_ratio |"
echo "| qhalf + qhull (three command lines), per cell | $geometry µs |"
echo "| share of corebat + corelist in a cell's time (median of $rounds rounds: ${ratios[*]}) | $(awk -v s="$share" 'BEGIN { printf "%.1f %%", 100 * s }') |"
