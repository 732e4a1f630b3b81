#!/bin/bash
# Each fuzz target for a bounded time under AddressSanitizer and
# UndefinedBehaviorSanitizer, starting from the seed corpus in the repo.
# A crash, a sanitizer report or a broken invariant fails the step, and the
# input that did it is kept in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-60}

cmake --preset fuzz
cmake --build --preset fuzz

mkdir -p build/fuzz/artifacts
for target in number_check read_line arguments corebat corelist tar_reader list_record decimal batch_lines; do
  echo "== fuzzing $target for ${seconds}s"
  # New inputs go to a scratch corpus; the seeds in the repo stay as they are.
  work=build/fuzz/corpus/$target
  mkdir -p "$work"
  build/fuzz/${target}_fuzz -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/artifacts/${target}- "$work" fuzz/corpus/$target \
    2> build/fuzz/$target.log || { tail -n 40 build/fuzz/$target.log; exit 1; }
  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' build/fuzz/$target.log
done
