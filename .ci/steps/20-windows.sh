#!/bin/bash
# The Windows programs: cross-compiled with MinGW-w64 and linked statically,
# then the integration tests of both programs, and the test that runs a
# written batch file with cmd, against them under Wine. The test programs
# are the native ones of the dev build, which this step builds too (a no-op
# after the dev workflow).
set -euo pipefail
cd "$(dirname "$0")/../.."
# Another build of the test programs can be given.
host_tests=${WINDOWS_HOST_TESTS:-build/dev}
if [ -z "${WINDOWS_HOST_TESTS:-}" ]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev
fi

cmake --preset windows
cmake --build --preset windows --target all qhull_stand_in corelist_lock_refused

# Nothing to ship beside the programs: they import only system libraries.
for program in build/windows/corebat.exe build/windows/corelist.exe; do
  imports=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
  if [ "$imports" != "kernel32.dll msvcrt.dll " ]; then
    echo "$program imports $imports" >&2
    exit 1
  fi
done

# Wine maps its shared user data at a fixed address. In a randomized address
# space about one start of a Windows program in 4,000 finds that address
# taken ("failed to map the shared user data": c0000018), and the program
# never runs: cmd says it "can't recognize" the command, or wine ends with 1.
# So every Wine process here starts with the same layout, where the system
# lets a process ask for that.
fixed_layout=()
if setarch -R true 2>/dev/null; then
  fixed_layout=(setarch -R)
else
  echo "address-space randomization stays on: one Windows start in thousands may fail" >&2
fi

# A private Wine, quiet, started once: the first start makes the prefix
# (about half a minute), and the kept server makes each later run quick.
export WINEPREFIX=$PWD/build/windows-wine WINEDEBUG=-all
# Wine recodes command-line words from this locale into the ANSI code page.
export LC_ALL=C.UTF-8
"${fixed_layout[@]}" wineboot --init >/dev/null 2>&1
wineserver --wait
wineserver --persistent
trap 'wineserver --kill' EXIT

export CORE_TOOL_RUNNER=wine
export COREBAT=$PWD/build/windows/corebat.exe CORELIST=$PWD/build/windows/corelist.exe
"${fixed_layout[@]}" "$host_tests"/corebat_tests --gtest_filter='Corebat.*' --gtest_brief=1
"${fixed_layout[@]}" "$host_tests"/batch_cmd_tests --gtest_brief=1
"${fixed_layout[@]}" "$host_tests"/corelist_tests --gtest_filter='Corelist.*' --gtest_brief=1
# The batch file of corebat.exe through the real qhalf and qhull, then corelist.exe.
"${fixed_layout[@]}" "$host_tests"/workflow_tests --gtest_brief=1
# The lock file where LockFileEx is refused: the real Windows code under Wine.
"${fixed_layout[@]}" testing/lock_refused_win32.sh "$PWD/build/windows/corelist_lock_refused.exe" 300
