#!/bin/bash
# What the lock file costs a corelist run on a local disk: this tree's
# release corelist against the release corelist of an earlier commit (which
# took the whole-file lock alone there), alternated run by run in 20 rounds
# of 100 runs (bench/spawn_pair.c), and 500 runs started at once on a new
# list file, with each build.
#
#   bench/lock_cost.sh [COMMIT]    # COMMIT: the earlier build, default c7245ac
#
# Prints a small table in the form of docs/benchmark.md. About a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
base=${1:-c7245ac}
rounds=20
runs=100
burst=500

echo "== building this tree and $base" >&2
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
earlier=$source_dir/build/lock-cost-base
rm -rf "$earlier"
git worktree prune
git worktree add --detach "$earlier" "$base" >/dev/null 2>&1
trap 'git -C "$source_dir" worktree remove --force "$earlier" >/dev/null 2>&1 || true' EXIT
(cd "$earlier" && cmake --preset release >/dev/null && cmake --build --preset release >/dev/null)

work=$source_dir/build/release/lock-cost
rm -rf "$work"
mkdir -p "$work/runs"
cp build/release/corelist "$work/corelist-now"
cp "$earlier/build/release/corelist" "$work/corelist-before"
cc -O2 -Wall -Wextra -o "$work/spawn_pair" bench/spawn_pair.c

# One core file per run; each run appends to the list file of its own
# stem (made by its first run), or, for "one list", every run to one.
total=$((rounds * runs))
(cd "$work/runs" && awk -v count="$total" 'BEGIN {
  for (i = 0; i < count; i++) {
    for (p = 0; p < 2; p++) {
      name = sprintf("%s%05d.cor", p ? "b" : "a", i)
      printf "0.25,0.5,0.%05d\r\n", i > name
      close(name)
    }
  }
}')
printf 'x\r\n' > "$work/runs/one.txt"
field() { echo "$1" | awk -v n="$2" '{ print $n }'; }
pair() {  # A-ARGUMENTS -- B-ARGUMENTS, for now and before
  (cd "$work/runs" && "$work/spawn_pair" "$rounds" "$runs" -- "$@")
}
echo "== per run" >&2
own=$(pair "$work/corelist-now" a{}.cor 3 4 5 -- "$work/corelist-before" b{}.cor 3 4 5)
rm -f "$work"/runs/*.ass
one=$(pair "$work/corelist-now" one.txt a{} 4 5 -- "$work/corelist-before" one.txt b{} 4 5)

# 500 runs at once on a list file that does not exist yet; every record
# must be there once.
burst_of() {  # PROGRAM TAG: seconds from the first start to the last end
  local program=$1 tag=$2 dir=$work/burst-$2
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'x\r\n' > "$dir/in.txt"
  local from to
  from=$(date +%s.%N)
  (
    cd "$dir"
    for i in $(seq 1 "$burst"); do "$program" in.txt "$tag$i" f2 f3 & done
    wait
  )
  to=$(date +%s.%N)
  local lines
  lines=$(sort -u "$dir/in.ass" | grep -c "^${tag}[0-9]*,f2,f3"$'\r'"$" || :)
  echo "$from $to $lines" | awk '{ printf "%.2f s, %d records", $2 - $1, $3 }'
}
echo "== $burst at once" >&2
burst_now=$(burst_of "$work/corelist-now" n)
burst_before=$(burst_of "$work/corelist-before" b)

cat <<EOF
| measure | this tree / $base | this tree, µs a run | $base, µs a run |
|---|---|---|---|
| a list file of its own per run (made by it) | $(field "$own" 1) | $(field "$own" 2) | $(field "$own" 3) |
| one list file for all runs | $(field "$one" 1) | $(field "$one" 2) | $(field "$one" 3) |

$burst runs at once on a new list file: this tree $burst_now; $base $burst_before.
EOF
