#!/bin/bash
# The Windows programs: cross-compiled with MinGW-w64 and linked statically,
# then the integration tests of both programs, the test that runs a written
# batch file with cmd, and the lock file's Windows code with the platform's
# primitives for it, against them under Wine. The test programs
# are the native ones of the dev build, which this step builds too (a no-op
# after the dev workflow).
set -euo pipefail
# Wine maps its shared user data at a fixed address. In a randomized address
# space about one start of a Windows program in 4,000 finds that address
# taken ("failed to map the shared user data": c0000018), and the program
# never runs: cmd says it "can't recognize" the command, or wine ends with 1.
# So the step starts itself over with a fixed layout (ADDR_NO_RANDOMIZE, 0x0040000),
# which every process it starts inherits, where the system lets it ask.
if (((0x$(cat /proc/self/personality) & 0x0040000) == 0)); then
  if setarch -R true 2>/dev/null; then exec setarch -R bash "$0" "$@"; fi
  echo "address-space randomization stays on: one Windows start in thousands may fail" >&2
fi
cd "$(dirname "$0")/../.."
# Another build of the test programs can be given.
host_tests=${WINDOWS_HOST_TESTS:-build/dev}
if [ -z "${WINDOWS_HOST_TESTS:-}" ]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev
fi

cmake --preset windows
cmake --build --preset windows --target all qhull_stand_in corelist_lock_refused \
  platform_contract_win32

# Nothing to ship beside the programs: they import only system libraries.
for program in build/windows/corebat.exe build/windows/corelist.exe; do
  imports=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
  if [ "$imports" != "kernel32.dll msvcrt.dll " ]; then
    echo "$program imports $imports" >&2
    exit 1
  fi
done

# A private Wine, quiet, started once: the first start makes the prefix
# (about half a minute), and the kept server makes each later run quick.
export WINEPREFIX=$PWD/build/windows-wine WINEDEBUG=-all
# Wine recodes command-line words from this locale into the ANSI code page.
export LC_ALL=C.UTF-8
wineboot --init >/dev/null 2>&1
wineserver --wait
wineserver --persistent
trap 'wineserver --kill' EXIT

export CORE_TOOL_RUNNER=wine
export COREBAT=$PWD/build/windows/corebat.exe CORELIST=$PWD/build/windows/corelist.exe
"$host_tests"/corebat_tests --gtest_filter='Corebat.*' --gtest_brief=1
"$host_tests"/batch_cmd_tests --gtest_brief=1
"$host_tests"/corelist_tests --gtest_filter='Corelist.*' --gtest_brief=1
# The batch file of corebat.exe through the real qhalf and qhull, then corelist.exe.
"$host_tests"/workflow_tests --gtest_brief=1
# The lock file where LockFileEx is refused: the real Windows code under Wine,
# then the platform's primitives for it, one by one.
testing/lock_refused_win32.sh "$PWD/build/windows/corelist_lock_refused.exe" \
  "$PWD/build/windows/platform_contract_win32.exe" 300
wine build/windows/platform_contract_win32.exe
