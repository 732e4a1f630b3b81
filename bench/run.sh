#!/bin/bash
# Benchmark of corebat and corelist against the floor of a process.
#
#   bench/run.sh [--quick]
#
# Builds the release configuration (build/release, linked statically with
# musl), the same linked statically with glibc (build/bench-glibc) and a
# dynamically linked release build (build/bench-dynamic) for the heap count,
# then prints tables. The floor is three programs that do nothing: an entry
# point with no C library that only ends the process (bench/start_only.c;
# left out on a processor it knows no exit call for), and bench/nothing.c
# linked statically with musl and with glibc. Every figure is a ratio measured in one run, with the
# runs of the two commands alternated so both see the same machine load.
# --quick makes every count small: a check that the script works, not a
# measurement.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

rounds=20        # paired rounds of the per-run cost
peak_runs=100    # runs of each program for its peak memory
runs=100         # runs of each command per round: 2,000 in all
cells=10000      # cells of the scale run
scale_pairs=5    # scale runs of each pipeline, alternated
if [ "${1:-}" = "--quick" ]; then
  rounds=2 runs=10 cells=200 scale_pairs=1 peak_runs=10
fi

for tool in cc c++ musl-gcc cmake strace awk xargs; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

echo "== building" >&2
configured=$(cmake --preset release)
if ! grep -q -- '-- C library: musl' <<<"$configured"; then
  echo "bench: the release build did not find musl (Debian: musl-tools)" >&2
  exit 1
fi
cmake --build --preset release >/dev/null
cmake --preset release -B build/bench-glibc -DCORE_LIBC=system >/dev/null
cmake --build build/bench-glibc >/dev/null
cmake -S . -B build/bench-dynamic -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCORE_BUILD_TESTS=OFF -DCORE_STATIC=OFF >/dev/null
cmake --build build/bench-dynamic >/dev/null

work=$source_dir/build/release/bench-work
rm -rf "$work"
mkdir -p "$work/tools"
tools=$work/tools
c_flags=(-O2 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)
cc "${c_flags[@]}" -static -o "$work/nothing" bench/nothing.c
musl-gcc "${c_flags[@]}" -static -o "$work/nothing-musl" bench/nothing.c
floors="nothing-musl nothing"
if cc "${c_flags[@]}" -nostdlib -static -o "$work/start_only" bench/start_only.c 2>/dev/null; then
  floors="start_only $floors"
fi
cc "${c_flags[@]}" -o "$tools/nothing-dynamic" bench/nothing.c
cc "${c_flags[@]}" -o "$tools/spawn_pair" bench/spawn_pair.c
cc "${c_flags[@]}" -o "$tools/peak_rss" bench/peak_rss.c
cc "${c_flags[@]}" -shared -fPIC -o "$tools/alloc_count.so" bench/alloc_count.c
# Fresh copies: the kernel maps a program's cached file pages in blocks around
# each page it touches, and how large the blocks are depends on how the file
# came into the cache. Copied side by side, all programs start out alike.
cp build/release/corebat build/release/corelist "$tools/"
for floor in $floors; do cp "$work/$floor" "$tools/"; done
cp build/bench-glibc/corebat "$tools/corebat-glibc"
cp build/bench-glibc/corelist "$tools/corelist-glibc"
cp bench/corebat.sh "$tools/"
cp build/bench-dynamic/corebat "$tools/corebat-dynamic"
cp build/bench-dynamic/corelist "$tools/corelist-dynamic"
spawn_pair=$tools/spawn_pair

# Core files c00000.cor, ... and d00000.cor, ..., one interior point each.
make_core_files() {  # DIRECTORY PREFIX COUNT
  (cd "$1" && awk -v prefix="$2" -v count="$3" 'BEGIN {
    for (i = 0; i < count; i++) {
      name = sprintf("%s%05d.cor", prefix, i)
      printf "0.25,0.5,0.%05d\r\n", i > name
      close(name)
    }
  }')
}

# The fields of spawn_pair's line: median ratio, microseconds of A and B,
# peak kilobytes of A and B, failures.
field() { echo "$1" | awk -v n="$2" '{ print $n }'; }

per_run() {  # DIRECTORY A-COMMAND... -- B-COMMAND...
  local directory=$1
  shift
  (cd "$directory" && "$spawn_pair" "$rounds" "$runs" -- "$@")
}

echo "== per-run cost" >&2
total=$((rounds * runs))
mkdir -p "$work/runs"
make_core_files "$work/runs" c "$total"
make_core_files "$work/runs" d "$total"
# Every program of both builds against every floor, and the musl build
# against the glibc one, each pair in rounds of its own; corebat creates its
# batch files anew in every run (A on the c files, B on the d files).
declare -A against
programs="corebat corebat-glibc corelist corelist-glibc"
arguments_of() {  # PROGRAM PREFIX
  case $1 in
    corebat*) echo "$2{}.cor" ;;
    *) echo "$2{}.cor 3 4 5" ;;
  esac
}
pair() {  # A B: the spawn_pair line of A against B
  rm -f "$work"/runs/*_.bat
  # shellcheck disable=SC2046 # the arguments are words
  per_run "$work/runs" "$tools/$1" $(arguments_of "$1" c) -- "$tools/$2" $(arguments_of "$1" d)
}
for program in $programs; do
  for floor in $floors; do
    against[$program/$floor]=$(pair "$program" "$floor")
  done
done
against[corebat/corebat-glibc]=$(pair corebat corebat-glibc)
against[corelist/corelist-glibc]=$(pair corelist corelist-glibc)
bat_vs_nothing=${against[corebat/nothing]}
list_vs_nothing=${against[corelist/nothing]}
# Why the release build is static: the same program linked dynamically,
# creating its batch files anew as the static one did.
rm -f "$work"/runs/c*_.bat
dynamic_vs_nothing=$(per_run "$work/runs" "$tools/corebat-dynamic" c{}.cor -- "$tools/nothing" c{}.cor)
bat_vs_script=$(per_run "$work/runs" "$tools/corebat" c{}.cor -- sh "$tools/corebat.sh" d{}.cor)
# The shell script is a fair stand-in only when it writes what corebat writes.
cmp "$work/runs/c00000_.bat" <(sed 's/d00000/c00000/g' "$work/runs/d00000_.bat")

# Every run takes the lock file and the whole-file lock; where the file
# system refuses the latter, the lock file alone: the dynamic build under
# the fault layer, which refuses the fcntl lock with ENOLCK on the list
# files e*.ass of the first command only, against the same build and layer
# on f*.ass, whose lock it lets through (bench/lock_cost.sh measures the
# lock file's own cost against an earlier build).
echo "== lock refused" >&2
c++ -O2 -shared -fPIC -o "$tools/fault_preload.so" fault/fault_preload.cpp -ldl
for prefix in e f; do
  make_core_files "$work/runs" "$prefix" "$total"
  (cd "$work/runs" && awk -v p="$prefix" -v n="$total" \
    'BEGIN { for (i = 0; i < n; i++) printf "%s%05d.ass\n", p, i }' | xargs touch)
done
refused_vs_locking=$(LD_PRELOAD="$tools/fault_preload.so" FAULT_LOCK_ERRNO=37 FAULT_LOCK_FILE='e*' \
  per_run "$work/runs" "$tools/corelist-dynamic" e{}.cor 3 4 5 -- "$tools/corelist-dynamic" f{}.cor 3 4 5)

echo "== memory, system calls, heap" >&2
mkdir -p "$work/one"
make_core_files "$work/one" c 1
# Peak memory and page faults per run, as "kB faults": the mean of
# $peak_runs runs of each program, taken in turn. The system puts the stack
# at a random place within its pages at each start, so one run's peak can be
# a page more or less than the next one's; the mean over many runs is each
# program's cost per run, and is measured the same way for all of them.
declare -A peak peak_sums fault_sums
for program in $floors $programs; do
  peak_sums[$program]=0 fault_sums[$program]=0
done
for _ in $(seq "$peak_runs"); do
  for program in $floors $programs; do
    # shellcheck disable=SC2046 # the arguments are words
    now=$(cd "$work/one" && "$tools/peak_rss" "$tools/$program" $(arguments_of "$program" c | sed 's/{}/00000/'))
    peak_sums[$program]=$((peak_sums[$program] + ${now% *}))
    fault_sums[$program]=$((fault_sums[$program] + ${now#* }))
  done
done
for program in $floors $programs; do
  peak[$program]=$(awk -v p="${peak_sums[$program]}" -v f="${fault_sums[$program]}" -v n="$peak_runs" \
    'BEGIN { printf "%.1f %.1f", p / n, f / n }')
done
peak_nothing=${peak[nothing]% *}
peak_bat=${peak[corebat]% *}
peak_list=${peak[corelist]% *}

# strace -c of one run: "name calls" lines.
syscalls_of() {
  (cd "$work/one" && strace -c -o "$work/strace.txt" "$@" >/dev/null)
  awk '/^-/ { part++; next } part == 1 { print $NF, $4 }' "$work/strace.txt"
}
syscalls_of "$tools/nothing" c00000.cor >"$work/sys.nothing"
syscalls_of "$tools/nothing-musl" c00000.cor >"$work/sys.nothing-musl"
syscalls_of "$tools/corebat" c00000.cor >"$work/sys.corebat"
syscalls_of "$tools/corebat-glibc" c00000.cor >"$work/sys.corebat-glibc"
syscalls_of "$tools/corelist" c00000.cor 3 4 5 >"$work/sys.corelist"
syscalls_of "$tools/corelist-glibc" c00000.cor 3 4 5 >"$work/sys.corelist-glibc"
calls_total() { awk '{ n += $2 } END { print n }' "$1"; }

allocations_of() {  # the allocations of one run under the counting preload
  (cd "$work/one" && LD_PRELOAD="$tools/alloc_count.so" ALLOC_COUNT_FD=9 "$@" 9>"$work/alloc.txt")
  wc -l <"$work/alloc.txt"
}
# The preload must see the allocations of a program that makes some.
if [ "$(allocations_of sort /dev/null)" -eq 0 ]; then
  echo "bench: the allocation count sees nothing" >&2
  exit 1
fi
heap_nothing=$(allocations_of "$tools/nothing-dynamic" c00000.cor)
heap_bat=$(allocations_of "$tools/corebat-dynamic" c00000.cor)
heap_list=$(allocations_of "$tools/corelist-dynamic" c00000.cor 3 4 5)

echo "== scale" >&2
jobs=$(nproc)
# One pipeline over all cells into a fresh directory; gives cells per second.
scale_run() {  # NAME BAT-PROGRAM LIST-PROGRAM
  local directory=$work/scale-$1
  rm -rf "$directory"
  mkdir -p "$directory"
  make_core_files "$directory" s "$cells"
  printf 'all cells\r\n' >"$directory/cells.lst"
  # The files of the run before are written out first, not during this one.
  sync
  local start end
  start=$(date +%s%N)
  # shellcheck disable=SC2016 # the inner sh's own $0, $1 and $2
  seq -f %05g 0 $((cells - 1)) | (cd "$directory" && xargs -P "$jobs" -n 1 \
    sh -c '"$0" "s$2.cor" && "$1" cells.lst "s$2" 8 1' "$2" "$3")
  end=$(date +%s%N)
  awk -v n="$cells" -v ns=$((end - start)) 'BEGIN { printf "%.0f\n", n / (ns / 1e9) }'
}
# The shared list file holds exactly one intact record per cell.
check_list() {
  local list=$work/scale-programs/cells.ass
  local records intact distinct
  records=$(wc -l <"$list")
  intact=$(grep -c -E $'^s[0-9]{5},8,1\r$' "$list")
  distinct=$(sort -u "$list" | wc -l)
  if [ "$records" -eq "$cells" ] && [ "$intact" -eq "$cells" ] && [ "$distinct" -eq "$cells" ] &&
    [ "$(wc -c <"$list")" -eq $((cells * 12)) ]; then
    echo "$cells of $cells intact"
  else
    echo "LOST: $records lines, $intact intact, $distinct distinct" >&2
    return 1
  fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
rates_programs=()
rates_glibc=()
rates_nothing=()
rate_ratios=()
for _ in $(seq "$scale_pairs"); do
  rate_programs=$(scale_run programs "$tools/corebat" "$tools/corelist")
  list_state=$(check_list)
  rates_glibc+=("$(scale_run programs-glibc "$tools/corebat-glibc" "$tools/corelist-glibc")")
  rate_nothing=$(scale_run nothing "$tools/nothing" "$tools/nothing")
  rates_programs+=("$rate_programs")
  rates_nothing+=("$rate_nothing")
  rate_ratios+=("$(ratio "$rate_nothing" "$rate_programs")")
done
# "ratio (a / b µs)" of a pair, or a dash where the pair was not run.
cell() {
  [ -n "${against[$1]:-}" ] || { echo "—"; return; }
  echo "$(field "${against[$1]}" 1) ($(field "${against[$1]}" 2) / $(field "${against[$1]}" 3) µs)"
}
name_of() {
  case $1 in
    start_only) echo "\`_start\` only" ;;
    nothing-musl) echo "do-nothing, musl" ;;
    nothing) echo "do-nothing, glibc" ;;
    *-glibc) echo "${1%-glibc}, glibc" ;;
    *) echo "$1, musl" ;;
  esac
}
# Bytes of a program's code segments, "mapped cold": the first, which every
# run maps whole, and the one of code that only a stop or the lock file runs
# (cmake/cold_code.ld); 0 when there is none.
code_cell() {
  # shellcheck disable=SC2046 # the sizes are words
  set -- $(readelf -lW "$tools/$1" | awk '$1 == "LOAD" && $8 == "E" { print $5 }') 0 0
  local mapped=$(($1)) cold=$(($2))
  echo "$mapped bytes, $(( (mapped + 4095) / 4096 )) pages (cold: $cold bytes)"
}
# A row for each floor (its time from its pair with corebat), then one for
# each program.
floor_rows() {
  local program floor row
  for floor in $floors; do
    row="| $(name_of "$floor") ($(field "${against[corebat/$floor]}" 3) µs) | | | |"
    echo "$row ${peak[$floor]#* } | ${peak[$floor]% *} kB |"
  done
  for program in $programs; do
    row="| $(name_of "$program") |"
    for floor in start_only nothing-musl nothing; do row+=" $(cell "$program/$floor") |"; done
    echo "$row ${peak[$program]#* } | ${peak[$program]% *} kB |"
  done
}
failures=0
for line in "${against[@]}" "$dynamic_vs_nothing" "$bat_vs_script" "$refused_vs_locking"; do
  failures=$((failures + $(field "$line" 6)))
done

cat <<EOF

Machine: $(nproc) cores, $(uname -sr). Per-run cost: $rounds paired rounds of $runs runs of each command ($total runs each), median ratio; failed runs: $failures.

The floor and both static builds: time per run against each do-nothing program (ratio, and the two times), page faults and peak resident memory per run (the mean of $peak_runs runs of each, taken in turn).

| program | / \`_start\` only | / musl do-nothing | / glibc do-nothing | page faults | peak memory |
|---|---|---|---|---|---|
$(floor_rows)

| goal | corebat | corelist | goal |
|---|---|---|---|
| time per run, musl / glibc release | $(cell corebat/corebat-glibc) | $(cell corelist/corelist-glibc) | ≤ 0.70 |
| time per run, musl release / \`_start\` only | $(cell corebat/start_only) | $(cell corelist/start_only) | ≤ 1.5 |
| code and read-only data of the segment a run maps, musl release | $(code_cell corebat) | $(code_cell corelist) | ≤ 3 pages |
| peak memory, musl release / musl do-nothing | $(ratio "$peak_bat" "${peak[nothing-musl]% *}") | $(ratio "$peak_list" "${peak[nothing-musl]% *}") | ≤ 1.10 |

| measure | corebat | corelist | goal |
|---|---|---|---|
| time per run / glibc do-nothing program | $(field "$bat_vs_nothing" 1) ($(field "$bat_vs_nothing" 2) / $(field "$bat_vs_nothing" 3) µs) | $(field "$list_vs_nothing" 1) ($(field "$list_vs_nothing" 2) / $(field "$list_vs_nothing" 3) µs) | ≤ 1.25 |
| time per run, dynamically linked / glibc do-nothing program | $(field "$dynamic_vs_nothing" 1) ($(field "$dynamic_vs_nothing" 2) / $(field "$dynamic_vs_nothing" 3) µs) | | (why the release build is static) |
| time per run / shell script | $(field "$bat_vs_script" 1) ($(field "$bat_vs_script" 2) / $(field "$bat_vs_script" 3) µs) | | < 1 |
| time per run, whole-file lock refused / lock working (dynamic build, fault layer) | | $(field "$refused_vs_locking" 1) ($(field "$refused_vs_locking" 2) / $(field "$refused_vs_locking" 3) µs) | (the lock file alone against both) |
| peak resident memory / glibc do-nothing program | $(ratio "$peak_bat" "$peak_nothing") ($peak_bat / $peak_nothing kB) | $(ratio "$peak_list" "$peak_nothing") ($peak_list / $peak_nothing kB) | |
| system calls, musl (do-nothing program: $(calls_total "$work/sys.nothing-musl")) | $(calls_total "$work/sys.corebat") | $(calls_total "$work/sys.corelist") | start-up + file work |
| system calls, glibc (do-nothing program: $(calls_total "$work/sys.nothing")) | $(calls_total "$work/sys.corebat-glibc") | $(calls_total "$work/sys.corelist-glibc") | |
| heap allocations, dynamic build (do-nothing program: $heap_nothing) | $heap_bat | $heap_list | 0 |

System calls of one normal run (strace -c; execve counted, exit_group not):

| system call | do-nothing, musl | corebat, musl | corelist, musl | do-nothing, glibc | corebat, glibc | corelist, glibc |
|---|---|---|---|---|---|---|
EOF
cat "$work"/sys.* | awk '{ print $1 }' | sort -u | while read -r call; do
  count() { awk -v c="$call" '$1 == c { print $2 }' "$work/sys.$1"; }
  echo "| $call | $(count nothing-musl) | $(count corebat) | $(count corelist) | $(count nothing) | $(count corebat-glibc) | $(count corelist-glibc) |"
done
cat <<EOF

Scale: $cells cells, corebat then corelist into one shared list file, xargs -P $jobs, each pipeline through sh -c, median of $scale_pairs alternated pairs of runs:

| pipeline | cells per second |
|---|---|
| corebat + corelist | $(median "${rates_programs[@]}") |
| corebat + corelist, glibc release | $(median "${rates_glibc[@]}") |
| do-nothing program twice | $(median "${rates_nothing[@]}") |
| time / do-nothing pipeline (median of the pairs: ${rate_ratios[*]}) | $(median "${rate_ratios[@]}") |
| list file | $list_state |
EOF
[ "$failures" -eq 0 ]
