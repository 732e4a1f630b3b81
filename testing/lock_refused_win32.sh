#!/bin/bash
# The lock file's Windows code under Wine: corelist_lock_refused.exe is
# corelist.exe with every whole-file lock refused (lock_refused_win32.cpp).
#   lock_refused_win32.sh PROGRAM.exe CONTRACT.exe [RUNS]
# CONTRACT.exe is platform_contract_win32.exe, whose "holder" writes the
# holder line of a process that is gone once it has written it.
# Many runs at once (RUNS, 20 at a time) each leave their record whole and
# once. A lock file is taken over at the first judgement when it is stale:
# older than 30 s by the file system's clock, dated an hour ahead of it, or
# held by a process of this host that is gone; a young one is waited for.
# A directory or a link in the lock file's place, or in the judge's, stops
# the run with 5 at 0000:0205, and nothing changes.
#
# What Wine makes of a symbolic link: CreateSymbolicLink makes nothing, and
# a Unix link (ln -s) is followed wherever it leads. One to a directory
# shows as a directory and a reparse point; one to a file shows as that
# file; one to nowhere shows as nothing, yet refuses CREATE_NEW. The cases
# of the last two take whichever way the system sees them.
set -euo pipefail
program=$1
contract=$2
runs=${3:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'x\r\n' >in.txt

fail() {
  echo "lock_refused_win32: $*" >&2
  exit 1
}

# Sets the time of $1 to $2 seconds before the file system's time now
# (after it, for a negative $2).
age() {
  : >now
  touch -d "@$(($(stat -c %Y now) - $2))" "$1"
  rm now
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The state that a stopped run must leave as it was: every name, what each
# link names, and the list file's mode, time and bytes.
state() {
  ls -l --time-style=+%s.%N
  cat in.ass
}

# Every run at once, 20 at a time; each notes its exit code.
mkdir out
# shellcheck disable=SC2016 # the inner sh's own $0 and $?
seq 1 "$runs" | xargs -P 20 -I{} sh -c 'wine "$0" in.txt r{} {} end{} >out/{} 2>&1; echo $? >>out/{}' "$program"
for n in $(seq 1 "$runs"); do
  [ "$(cat "out/$n")" = 0 ] || fail "run $n: $(cat "out/$n")"
done
expected=$(seq 1 "$runs" | sed 's/.*/r&,&,end&/' | sort)
found=$(tr -d '\r' <in.ass | sort)
[ "$found" = "$expected" ] || fail "the records of $runs runs are not all there, once"
# shellcheck disable=SC2086 # the records, one a word
[ "$(wc -c <in.ass)" = "$(printf '%s\r\n' $expected | wc -c)" ] || fail "bytes beside the records"
rm -r out
[ "$(ls)" = "$(printf 'in.ass\nin.txt')" ] || fail "left behind: $(ls)"

# A run with no lock file in its way, for the time of the runs below. A
# refused run marks the list file, and the first to mark it waits a second
# for a run that took the whole-file lock before the mark; where the mark
# does not stay (Wine keeps no such attribute), no run waits so.
rm in.ass
started=$(now_ms)
wine "$program" in.txt a b c >said 2>&1 || fail "with no lock file: $?"
plain_ms=$(($(now_ms) - started))
[ "$(cat in.ass)" = "$(printf 'a,b,c\r')" ] || fail "no record with no lock file"

# Taken over at the first judgement: within a second of that run. A run
# that waited for the bound would take 30 s.
taken_over() {
  : >in.ass
  started=$(now_ms)
  wine "$program" in.txt a b c >said 2>&1 || fail "over $1: $?"
  local took=$(($(now_ms) - started))
  [ "$took" -lt $((plain_ms + 1000)) ] || fail "over $1 it took $took ms, without one $plain_ms ms"
  [ ! -s said ] || fail "over $1 it said: $(cat said)"
  [ "$(cat in.ass)" = "$(printf 'a,b,c\r')" ] || fail "no record over $1"
  [ ! -e in.ass.lock ] || fail "$1 stayed"
  [ "$(ls)" = "$(printf 'in.ass\nin.txt\nsaid')" ] || fail "left behind over $1: $(ls)"
}

printf 'deadhost 4711\r\n' >in.ass.lock
age in.ass.lock 31
taken_over "a lock file older than the bound"

printf 'livehost 4712\r\n' >in.ass.lock
age in.ass.lock -3600
taken_over "a lock file dated an hour ahead"

# Written just now: only its holder's end makes it stale.
holder=$(wine "$contract" holder)
[ -n "$holder" ] || fail "no holder line from $contract"
printf '%s\n' "$holder" >in.ass.lock
taken_over "the lock file of a process of this host that is gone"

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

# Neither lock: the run stops at the first judgement, and everything stays
# as it was.
refused() {
  local before
  before=$(state)
  local status=0
  started=$(now_ms)
  wine "$program" in.txt g h i >said 2>/dev/null || status=$?
  local took=$(($(now_ms) - started))
  [ "$status" = 5 ] || fail "with $1: $status"
  [ "$took" -lt $((plain_ms + 1000)) ] || fail "with $1 it took $took ms to stop"
  [ "$(cat said)" = "$(printf 'Runtime error 005 at 0000:0205.\r')" ] || fail "with $1 it said: $(cat said)"
  rm said
  [ "$(state)" = "$before" ] || fail "with $1 something changed: $(state)"
}

rm said
mkdir in.ass.lock
refused "a directory in the lock file's place"
rmdir in.ass.lock

mkdir -p elsewhere/inside
printf 'kept\r\n' >elsewhere/inside/file
ln -s elsewhere in.ass.lock
refused "a link to a directory in the lock file's place"
rm in.ass.lock

printf 'livehost 4712\r\n' >in.ass.lock
ln -s elsewhere in.ass.lock.break
refused "a link to a directory in the judge's place"
rm in.ass.lock in.ass.lock.break

# A link to an old file: stale as that file where the link does not show,
# and then replaced itself; refused where it does. The file stays as it was.
printf 'kept\r\n' >elsewhere/old
age elsewhere/old 31
target_before=$(ls -l --time-style=+%s.%N elsewhere/old; cat elsewhere/old)
ln -s elsewhere/old in.ass.lock
before=$(state)
status=0
wine "$program" in.txt g h i >said 2>&1 || status=$?
case $status in
  0)
    [ ! -s said ] || fail "over a link to a file it said: $(cat said)"
    [ "$(cat in.ass)" = "$(printf 'a,b,c\r\nd,e,f\r\ng,h,i\r')" ] || fail "no record over a link"
    # shellcheck disable=SC2015 # two tests: the failure when either fails
    [ ! -e in.ass.lock ] && [ ! -L in.ass.lock ] || fail "the link stayed after a take-over"
    ;;
  5)
    [ "$(cat said)" = "$(printf 'Runtime error 005 at 0000:0205.\r')" ] || fail "it said: $(cat said)"
    [ "$(rm said; state)" = "$before" ] || fail "with a link to a file something changed"
    rm in.ass.lock
    ;;
  *) fail "with a link to a file: $status" ;;
esac
[ "$(ls -l --time-style=+%s.%N elsewhere/old; cat elsewhere/old)" = "$target_before" ] ||
  fail "the link's file changed"
rm -f said

# A link to nowhere: waited for where it does not show, as nothing can be
# made in its place; refused where it does. Nothing is made where it leads.
ln -s nowhere in.ass.lock
before=$(state)
wine "$program" in.txt j k l >said 2>&1 &
waiting=$!
sleep 1
[ ! -e nowhere ] || fail "a link to nowhere was written through"
if kill -0 "$waiting" 2>/dev/null; then
  [ "$(state | grep -v ' said$')" = "$(grep -v ' said$' <<<"$before")" ] ||
    fail "something changed while a link to nowhere stood there"
  rm in.ass.lock
  wait "$waiting" || fail "after a link to nowhere went: $?"
  [ "$(tail -c 7 in.ass)" = "$(printf 'j,k,l\r')" ] || fail "no record after a link to nowhere"
else
  status=0
  wait "$waiting" || status=$?
  [ "$status" = 5 ] || fail "with a link to nowhere: $status"
  [ "$(state | grep -v ' said$')" = "$(grep -v ' said$' <<<"$before")" ] ||
    fail "with a link to nowhere something changed"
  rm in.ass.lock
fi
[ ! -e nowhere ] || fail "a link to nowhere was written through"
rm said
[ "$(ls)" = "$(printf 'elsewhere\nin.ass\nin.txt')" ] || fail "left behind: $(ls)"
[ "$(cat elsewhere/inside/file)" = "$(printf 'kept\r')" ] || fail "a link's directory changed"
echo "lock_refused_win32: $runs runs at once; lock files stale by age, date and holder, young," \
  "a directory and links in their place: passed"
