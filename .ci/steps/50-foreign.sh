#!/bin/bash
# The whole suite on two other processors, as Debian builds for them:
# aarch64 (64-bit ARM) and i386 (32-bit x86: 32-bit pointers and longs, so
# the number check's wide numbers and the list file's 64-bit offsets are put
# to the test), cross-compiled with Debian's cross compilers and warnings as
# errors, GoogleTest built from Debian's sources for each, and every test run
# under qemu-user (presets aarch64 and i386, cmake/linux-cross.cmake). Then
# the shipped example, run as the README runs it, must give the same bytes
# on both and on this machine (x86_64). Needs nothing from the other steps.
#
# Every registered test runs under the emulator; none is left out. What they
# need there:
# - CTest starts each test program under qemu; the build tells the tests
#   (CORE_TOOL_EMULATOR) to start corebat and corelist under it too, and the
#   manual-page checks run the programs under it.
# - No binfmt_misc is assumed, so sh cannot start the target's stand-ins for
#   qhalf and qhull: the sh test of the batch files puts scripts named qhalf
#   and qhull on the path that start them under qemu, with the argument
#   vector sh gave.
# - The fault layer (LD_PRELOAD) works under qemu-user: set for the emulator,
#   this machine's loader would try to load the target's library into qemu
#   itself and complain, so the tests hand it to the program through
#   QEMU_SET_ENV, and the layer stands in front of the target's C library.
# - The break test reads /proc/PID/syscall, which shows qemu's own system
#   calls with this machine's numbers: it learns the read's number from cat
#   waiting on an empty pipe.
# Not run here, and why: the sanitizer and fuzz builds (native, in the
# sanitize workflow and step 30) and the cmd test of the Windows programs
# (under Wine, step 20) are about the code, not the processor.
#
# A program's run takes about 60 ms under the emulator instead of 2 ms, so
# the two kill storms run their least, ten rounds each, and the sh test of
# generated core files runs 60 of its 300 (the hand-written sh cases all
# run).
set -euo pipefail
cd "$(dirname "$0")/../.."
export KILL_STORM_ROUNDS=${KILL_STORM_ROUNDS:-10} CORE_SH_CASES=${CORE_SH_CASES:-60}
jobs=$(nproc)

# The example as the README runs it, in a directory of its own: $1 names
# the run, $2 is the build; further words start the programs (an emulator).
example() {
  local work=build/foreign-example/$1 programs=$PWD/$2
  shift 2
  rm -rf "$work"
  mkdir -p "$work"
  cp examples/cell7.cor "$work"
  (cd "$work" && "$@" "$programs/corebat" cell7.cor && "$@" "$programs/corelist" cell7.cor 3 4 5)
}

cmake --preset release >/dev/null
cmake --build --preset release
example x86_64 build/release

for target in aarch64 i386; do
  echo "== $target"
  cmake --preset $target >/dev/null
  cmake --build --preset $target -j "$jobs"
  ctest --preset $target -j "$jobs"
  example $target build/$target "$PWD/build/$target/emulator"
done

for target in aarch64 i386; do
  for file in cell7_.bat cell7.ass; do
    cmp build/foreign-example/x86_64/$file build/foreign-example/$target/$file
  done
done
echo "the shipped example gives the same bytes on x86_64, aarch64 and i386:"
(cd build/foreign-example && sha256sum -- */cell7_.bat */cell7.ass)
