#!/bin/bash
# The two static releases: linked with musl (the release preset's default)
# and with glibc. Both must be static, without a program loader; the test
# programs of the dev build (glibc, GoogleTest) run every test that runs the
# built programs against each, and then compare the two builds run by run.
# The fault layer is a preload and needs a dynamically linked C library: its
# tests stay on the dev build (docs/reliability.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
# Another build of the test programs can be given.
host_tests=${MUSL_HOST_TESTS:-build/dev}
if [ -z "${MUSL_HOST_TESTS:-}" ]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev
fi

musl=build/ci-release-musl
glibc=build/ci-release-glibc
configured=$(cmake --preset release -B "$musl")
grep -F -- '-- C library: musl' <<<"$configured"
cmake --build "$musl"
configured=$(cmake --preset release -B "$glibc" -DCORE_LIBC=system)
grep -F -- '-- C library: glibc, linked statically' <<<"$configured"
cmake --build "$glibc"
# Where musl cannot be used (here: a compiler other than GCC), the release
# falls back to static glibc and says so.
configured=$(cmake --preset release -B build/ci-release-fallback -DCMAKE_CXX_COMPILER=clang++)
grep -F -- 'falling back to glibc, linked statically' <<<"$configured"
grep -F -- '-- C library: glibc, linked statically' <<<"$configured"
cmake --build build/ci-release-fallback

for dir in "$musl" "$glibc"; do
  for program in "$dir"/corebat "$dir"/corelist; do
    if readelf -lW "$program" | grep -q 'INTERP\|DYNAMIC'; then
      echo "$program needs a program loader" >&2
      exit 1
    fi
  done
done
# glibc's static start reads its tunables; musl has none.
for program in "$musl"/corebat "$musl"/corelist; do
  if grep -q GLIBC_TUNABLES "$program"; then
    echo "$program holds glibc" >&2
    exit 1
  fi
done
grep -q GLIBC_TUNABLES "$glibc"/corebat

for dir in "$musl" "$glibc"; do
  echo "== the program-level tests against $dir"
  export COREBAT=$PWD/$dir/corebat CORELIST=$PWD/$dir/corelist
  "$host_tests"/corebat_tests --gtest_filter='Corebat.*:BatchSh.*' --gtest_brief=1
  "$host_tests"/corelist_tests --gtest_filter='Corelist.*' --gtest_brief=1
  "$host_tests"/workflow_tests --gtest_brief=1
  # The break, the hostile starts and the kill storm from outside; the tests
  # that strike through the fault layer need a dynamically linked program.
  "$host_tests"/fault_tests --gtest_brief=1 \
    --gtest_filter='UserBreak.*:HostileStart.*:KillStorm.SignalsFromOutside*-HostileStart.StopMessageNeverLandsInAFileWhenStandardHandlesAreClosed'
done

echo "== musl against glibc, run by run"
export COREBAT=$PWD/$musl/corebat CORELIST=$PWD/$musl/corelist
export REFERENCE_COREBAT=$PWD/$glibc/corebat REFERENCE_CORELIST=$PWD/$glibc/corelist
"$host_tests"/same_bytes_tests --gtest_brief=1
