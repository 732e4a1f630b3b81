#!/bin/bash
# Benchmark of the many-cell workflow on the tessellation of
# workflow (gen.sh, cell.sh, check.sh):
#   - cells per second on all cores: every cell through local.sh xargs
#     (chunk.sh, a worker on each core); median of RUNS runs, each on a
#     fresh copy of the cells, each checked;
#   - the runner against the floor, side by side in alternated rounds (at
#     least 3 of each, each on a fresh copy, each checked): local.sh xargs,
#     and the least a cell can cost, its 8 programs (corebat, the batch
#     file's three qhalf | qhull lines, corelist) from one sh a cell out of
#     a script made in advance, with xargs -P $(nproc); the CPU time a cell
#     (user and system of all their processes) and the cells per second of
#     each, and the runner's over the floor's (goals: CPU at most 0.9,
#     cells per second at least 1.1);
#   - the share of a cell's time that corebat and corelist take against
#     qhalf and qhull: one core, the same cells, alternating rounds of
#     "corebat CELL.cor; corelist ..." and of the batch file's three
#     command lines (qhalf | qhull, run in the same shell), median of the
#     rounds' ratios; and corebat + corelist of the musl release against the
#     same programs linked with glibc (build/bench-glibc), in the same rounds;
#   - the cost of the size of a run: cells per second of demo.sh at 2,000
#     cells, at SCALE cells (default 100,000), and at 2,000 again, and the
#     ratio of the large run's rate to the mean of the small ones.
#
#   bench/cells.sh [--quick]
#
# Builds the release configuration (build/release; CORE_BUILD_DIR names
# another build directory) and prints a table. --quick: small counts, a
# check that the script works.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
workflow=$source_dir/workflow

cells=2000      # cells of the tessellation
runs=3          # xargs runs over all cells
rounds=5        # alternated rounds of the per-cell share
side_rounds=3   # alternated rounds of the runner and the floor
per_round=200   # cells per round
scale=${SCALE:-100000}   # cells of the large demo.sh run
small=2000               # cells of the small demo.sh runs around it
if [ "${1:-}" = "--quick" ]; then
  cells=200 runs=1 rounds=2 per_round=20 scale=1000 small=200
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
(cd "$work/cells" && "$workflow/gen.sh" "$cells")

now() { date +%s%N; }
# The floor's cells have their inputs loose in the shards, and leave their
# results so; check.sh reads results in packs, made after the clock stops.
unpack_inputs() { for shard in "$1"/s[0-9][0-9][0-9]; do tar -xf "$shard/inputs.tar" -C "$shard"; done; }
pack_results() {
  for shard in "$1"/s[0-9][0-9][0-9]; do
    # shellcheck disable=SC2010 # the shard's files are gen.sh's and the cells' own names
    (cd "$shard" && ls | grep -E '\.(m|txt|asc|log)$' | tar --format=ustar -cf results-floor.tar -T -)
  done
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== cells per second, local.sh xargs on $(nproc) cores" >&2
rates=()
for ((r = 1; r <= runs; r++)); do
  rm -rf "$work/run"
  cp -r "$work/cells" "$work/run"
  cd "$work/run"
  start=$(now)
  "$workflow/local.sh" xargs >&2
  end=$(now)
  "$workflow/check.sh" "$cells" >&2
  rates+=("$(awk -v n="$cells" -v t=$((end - start)) 'BEGIN { printf "%.1f", n / (t / 1e9) }')")
  cd "$source_dir"
done
rate=$(printf '%s\n' "${rates[@]}" | median)

echo "== the runner against the floor: $side_rounds alternated rounds of each" >&2
# The floor's scripts, one a cell: its batch command lines as corebat writes
# them, and its corelist line with the vertices and volume of a first run.
rm -rf "$work/ref" "$work/floor-scripts"
cp -r "$work/cells" "$work/ref"
(cd "$work/ref" && "$workflow/local.sh" xargs >&2 && "$workflow/check.sh" "$cells" >&2)
unpack_inputs "$work/ref"
mkdir "$work/floor-scripts"
: > "$work/floor.txt"
while read -r path; do
  shard=${path%/*} cell=${path##*/}
  script=$work/floor-scripts/$cell.sh
  (
    cd "$work/ref/$shard"
    corebat "$cell.cor"
    record=$(grep -a "^$cell," cells.ass | tr -d '\r')
    vertices=${record#*,}
    {
      echo "cd '$work/floor/$shard' || exit 1"
      echo "corebat $cell.cor"
      echo "{"
      tr -d '\r' < "${cell}_.bat" | grep -av '^REM '
      echo "} 2> $cell.log"
      echo "corelist cells.lst $cell ${vertices%,*} ${record##*,}"
    } > "$script"
    rm -f "${cell}_.bat"
  )
  echo "$script" >> "$work/floor.txt"
done < "$work/cells/cells.txt"
rm -rf "$work/ref"
children_cpu() {  # sets cpu_seconds: the CPU time, user and system, of this shell's children so far
  times > "$work/times.txt"
  cpu_seconds=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, part, "m"); sub(/s$/, "", part[2]); t += part[1] * 60 + part[2] } printf "%.3f", t }' "$work/times.txt")
}
side_round() {  # runner|floor: "CPU-MS-A-CELL CELLS-PER-SECOND" of one checked run
  local dir=$work/$1 cpu start end cpu_end cpu_seconds
  rm -rf "$dir"
  cp -r "$work/cells" "$dir"
  [ "$1" = runner ] || unpack_inputs "$dir"
  cd "$dir"
  children_cpu
  cpu=$cpu_seconds
  start=$(now)
  if [ "$1" = runner ]; then
    "$workflow/local.sh" xargs >&2
  else
    xargs -P "$(nproc)" -n 1 sh < "$work/floor.txt"
  fi
  end=$(now)
  children_cpu
  cpu_end=$cpu_seconds
  [ "$1" = runner ] || pack_results "$dir"
  "$workflow/check.sh" "$cells" >&2
  cd "$source_dir"
  rm -rf "$dir"
  awk -v n="$cells" -v a="$cpu" -v b="$cpu_end" -v t=$((end - start)) 'BEGIN { printf "%.2f %.1f", 1000 * (b - a) / n, n / (t / 1e9) }'
}
runner_cpu=() runner_rate=() floor_cpu=() floor_rate=() cpu_ratios=() rate_ratios=()
for ((r = 1; r <= side_rounds; r++)); do
  if ((r % 2)); then order="runner floor"; else order="floor runner"; fi
  for kind in $order; do
    read -r side_cpu side_rate <<< "$(side_round "$kind")"
    if [ "$kind" = runner ]; then
      runner_cpu+=("$side_cpu") runner_rate+=("$side_rate")
    else
      floor_cpu+=("$side_cpu") floor_rate+=("$side_rate")
    fi
  done
  cpu_ratios+=("$(awk -v a="${runner_cpu[-1]}" -v b="${floor_cpu[-1]}" 'BEGIN { printf "%.3f", a / b }')")
  rate_ratios+=("$(awk -v a="${runner_rate[-1]}" -v b="${floor_rate[-1]}" 'BEGIN { printf "%.3f", a / b }')")
done
rm -rf "$work/floor-scripts" "$work/floor.txt" "$work/times.txt"
span() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s, %s ... %s", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }'; }

echo "== share of a cell's time, one core" >&2
# The first shard's first cells in a directory of their own, with their
# batch command lines made once beforehand.
rm -rf "$work/share"
mkdir "$work/share"
cd "$work/share"
sed -n "1,${per_round}p" "$work/cells/cells.txt" > share.txt   # all of it read: no SIGPIPE
tar -xf "$work/cells/s000/inputs.tar"
while read -r path; do
  cell=${path#*/}
  corebat "$cell.cor"
  tr -d '\r' < "${cell}_.bat" | grep -av '^REM ' > "$cell.sh"
done < share.txt
sed -i 's|.*/||' share.txt
printf 'share of run\r\n' > share.lst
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
    # shellcheck source=/dev/null # the cell's command lines, made above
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
rm -rf "$work/share" "$work/run"

echo "== the size of a run: demo.sh at $small, $scale and $small cells" >&2
demo_rate() {  # CELLS: demo.sh's cells per second and CPU ms a cell, its run checked
  local out
  mkdir -p "$work/demo"
  out=$(TMPDIR=$work/demo "$workflow/demo.sh" "$1" "$bin")
  echo "$out" | grep -v '^progress: ' >&2
  rm -rf "$work/demo"
  echo "$(echo "$out" | sed -n 's/^demo: chunk\.sh on .* s, \([0-9]*\) cells\/s$/\1/p')" \
    "$(echo "$out" | sed -n 's/^demo: CPU time of the cells: .* s, \([0-9.]*\) ms a cell$/\1/p')"
}
read -r before before_cpu <<< "$(demo_rate "$small")"
read -r large large_cpu <<< "$(demo_rate "$scale")"
read -r after after_cpu <<< "$(demo_rate "$small")"
scale_ratio=$(awk -v a="$before" -v b="$after" -v l="$large" 'BEGIN { printf "%.3f", l / ((a + b) / 2) }')
cpu_ratio=$(awk -v a="$before_cpu" -v b="$after_cpu" -v l="$large_cpu" 'BEGIN { printf "%.3f", ((a + b) / 2) / l }')
cd "$source_dir"

echo
echo "Tessellation of the unit cube: $cells cells (workflow/gen.sh), $(nproc) cores."
echo
echo "| measure | value |"
echo "|---|---|"
echo "| cells per second, local.sh xargs (chunk.sh, $(nproc) workers; median of $runs: ${rates[*]}) | $rate |"
echo "| corebat + corelist, per cell | $ours µs |"
echo "| corebat + corelist, glibc release, per cell | $glibc µs |"
echo "| corebat + corelist, musl / glibc release (median of $rounds rounds: ${glibc_ratios[*]}) | $glibc_ratio |"
echo "| qhalf + qhull (three command lines), per cell | $geometry µs |"
echo "| share of corebat + corelist in a cell's time (median of $rounds rounds: ${ratios[*]}) | $(awk -v s="$share" 'BEGIN { printf "%.1f %%", 100 * s }') |"
echo
echo "The runner against the floor, $side_rounds alternated rounds of each on $cells cells (median, lowest ... highest):"
echo
echo "| run | CPU time a cell | cells per second |"
echo "|---|---|---|"
echo "| runner: local.sh xargs (chunk.sh, $(nproc) workers) | $(span "${runner_cpu[@]}") ms | $(span "${runner_rate[@]}") |"
echo "| floor: the 8 programs from one sh a cell, xargs -P $(nproc) | $(span "${floor_cpu[@]}") ms | $(span "${floor_rate[@]}") |"
echo "| runner / floor, round by round (goals: CPU at most 0.9, cells per second at least 1.1) | $(span "${cpu_ratios[@]}") | $(span "${rate_ratios[@]}") |"
echo
echo "The size of a run (demo.sh, one shard list file per 2,000 cells, xargs -P $(nproc)):"
echo
echo "| run | cells per second | CPU time a cell |"
echo "|---|---|---|"
echo "| $small cells, before | $before | $before_cpu ms |"
echo "| $scale cells | $large | $large_cpu ms |"
echo "| $small cells, after | $after | $after_cpu ms |"
echo "| $scale cells against the mean of the $small-cell runs (CPU: the small runs' time over the large one's) | $scale_ratio | $cpu_ratio |"
