#!/bin/bash
# The lock file's Windows code under Wine: corelist_lock_refused.exe is
# corelist.exe with every whole-file lock refused (lock_refused_win32.cpp).
#   lock_refused_win32.sh PROGRAM.exe [RUNS]
# Many runs at once (RUNS, 20 at a time) each leave their record whole and
# once; a stale lock file (older than 30 s by the file system's clock) is
# taken over, a young one is waited for; a directory in the lock file's
# place stops the run with 5 at 0000:0205, and nothing changes.
set -euo pipefail
program=$1
runs=${2:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'x\r\n' >in.txt

fail() {
  echo "lock_refused_win32: $*" >&2
  exit 1
}

# Sets the time of $1 to $2 seconds before the file system's time now.
age() {
  : >now
  touch -d "@$(($(stat -c %Y now) - $2))" "$1"
  rm now
}

# Every run at once, 20 at a time; each notes its exit code.
mkdir out
seq 1 "$runs" | xargs -P 20 -I{} sh -c 'wine "$0" in.txt r{} {} end{} >out/{} 2>&1; echo $? >>out/{}' "$program"
for n in $(seq 1 "$runs"); do
  [ "$(cat "out/$n")" = 0 ] || fail "run $n: $(cat "out/$n")"
done
expected=$(seq 1 "$runs" | sed 's/.*/r&,&,end&/' | sort)
found=$(tr -d '\r' <in.ass | sort)
[ "$found" = "$expected" ] || fail "the records of $runs runs are not all there, once"
[ "$(wc -c <in.ass)" = "$(printf '%s\r\n' $expected | wc -c)" ] || fail "bytes beside the records"
rm -r out
[ "$(ls)" = "$(printf 'in.ass\nin.txt')" ] || fail "left behind: $(ls)"

# A stale lock file is taken over at once.
printf 'deadhost 4711\r\n' >in.ass.lock
age in.ass.lock 31
: >in.ass
wine "$program" in.txt a b c >said 2>&1 || fail "over a stale lock file: $?"
[ ! -s said ] || fail "over a stale lock file it said: $(cat said)"
[ "$(cat in.ass)" = "$(printf 'a,b,c\r')" ] || fail "no record over a stale lock file"
[ ! -e in.ass.lock ] || fail "the stale lock file stayed"

# A young one is waited for until it is stale.
printf 'livehost 4712\r\n' >in.ass.lock
wine "$program" in.txt d e f >said 2>&1 &
waiting=$!
sleep 1
[ "$(cat in.ass)" = "$(printf 'a,b,c\r')" ] || fail "written under another run's lock file"
[ "$(cat in.ass.lock)" = "$(printf 'livehost 4712\r')" ] || fail "a young lock file was taken"
age in.ass.lock 31
wait "$waiting" || fail "after a young lock file: $?"
[ "$(cat in.ass)" = "$(printf 'a,b,c\r\nd,e,f\r')" ] || fail "no record after a young lock file"
[ "$(ls)" = "$(printf 'in.ass\nin.txt\nsaid')" ] || fail "left behind: $(ls)"

# Neither lock: the run stops, and the list file stays as it was.
mkdir in.ass.lock
before=$(ls -l --time-style=+ in.ass; cat in.ass)
status=0
wine "$program" in.txt g h i >said 2>/dev/null || status=$?
[ "$status" = 5 ] || fail "with a directory in the lock file's place: $status"
[ "$(cat said)" = "$(printf 'Runtime error 005 at 0000:0205.\r')" ] || fail "it said: $(cat said)"
[ "$(ls -l --time-style=+ in.ass; cat in.ass)" = "$before" ] || fail "the list file changed"
[ "$(ls)" = "$(printf 'in.ass\nin.ass.lock\nin.txt\nsaid')" ] || fail "left behind: $(ls)"
echo "lock_refused_win32: $runs runs at once, a stale, a young and an impossible lock file: passed"
