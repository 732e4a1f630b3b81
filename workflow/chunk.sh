#!/bin/sh
# chunk.sh LIST FIRST LAST: computes the cells on lines FIRST ... LAST of
# LIST (SHARD/CELL lines, as in cells.txt) and records each in its shard's
# list file SHARD/cells.ass as CELL,VERTICES,VOLUME, on W workers at once:
# W is $CELL_WORKERS when set, else $SLURM_CPUS_PER_TASK, else nproc. Run it
# from the run directory; it needs corebat, corelist, qhalf and qhull on PATH.
# chunk.sh --cell SHARD/CELL: the same for one cell; cell.sh runs it so.
#
# One awk picks the chunk's lines, drops the cells recorded in their
# shards' list files already (corerun recorded), and deals the others in
# turn to the workers' plans. Each worker is one corerun cells (see
# corerun(1)): it runs its cells one after the other, in a directory of its
# own under ${TMPDIR:-/tmp} (node-local on most clusters), starting per cell
# only corebat, the batch file's command lines (qhalf | qhull, whose pipes
# it sets up itself from the batch file it has just read and checked: no
# shell reads them) and corelist. Per group of up to 100 cells of one
# shard, it unpacks their input files (CELL.cor, CELL.h) out of the
# shard's inputs.tar (all workers read the same few files, which the page
# cache keeps), and removes them and the group's results again after. A
# cell's complete results CELL.m, CELL.txt, CELL.asc and qhull's messages
# CELL.log reach the shard before its record, in a result pack: a tar of
# the group's cells, written as
# SHARD/results-STEM-K.N.tar.part and renamed to SHARD/results-STEM-K.N.tar
# (STEM the cell log's name, K the worker, N its pack), whole or absent;
# then each of its cells is recorded. With --cell the pack is
# SHARD/results-STEM-CELL.tar. A cell computed again (its earlier run was
# stopped before the record) lies in two packs: the newer one holds the
# results of its record (results.sh, check.sh).
#
# One attempt at a time: a run over LIST FIRST LAST holds the chunk's claim
# claims/NAME.FIRST-LAST (NAME: LIST's file name), one line "STEM HOST PID",
# made exclusively, before it reads the list files, and gives it up at its
# end. While it runs, a heartbeat touches the claim every 10 s. A second
# run of the same chunk (Slurm requeued the task while its first attempt
# still runs, cut off from the controller but not from the file system)
# waits while the claim's heartbeat is younger than $CLAIM_STALE seconds
# (default 120) by the file system's clock, then goes on from the records
# the first one left. A claim older than that is taken over (its holder
# was killed or is stalled), with the holder's unfinished .part packs; so
# is one whose holder ran on this very host and whose process is gone, at
# once.
# The holder checks that the claim still names it before each pack and
# each record; once it does not, it records no more, removes a pack none
# of whose cells it recorded, and ends with exit code 1. A claim that
# cannot be made (a file system without hard links) ends the run with 2
# before any cell. CHUNK_CLAIMS=off runs without a claim (only to show
# what it prevents).
#
# Every cell tried, and every cell skipped, adds one line to the cell log
# ($CELL_LOG when set, else logs/JOB_TASK.ATTEMPT.cells in a Slurm array
# task, else logs/local-TIME-PID.cells, TIME to the nanosecond so that the
# names sort as the runs began), its fields separated by a TAB:
#   SHARD/CELL  HOST  START  SECONDS  EXIT  REASON
# EXIT is the cell's exit code:
#   0   recorded (REASON "recorded"), or by an earlier run ("recorded earlier")
#   2   bad input: corebat wrote its error content ("REM core not found!":
#       a core file that is missing or whose point is not a number, or an
#       unsafe name), or the line is not SHARD/CELL
#   3   a command line of the batch file failed (qhalf or qhull, with its
#       check Tv); the rest of the cell's command lines did not run
#   4   a result is missing or incomplete, or a line of the batch file is
#       not a pipeline of qhalf and qhull (then none of its lines ran)
#   5   corelist ended well but wrote no list file: not this system's corelist
#   7   this host's scratch failed (full, or not writable): the cell's input
#       files could not be unpacked or its results written there. The
#       worker takes no more cells: each of the rest of its cells is
#       logged with 7 "not run", and none counts as a failed attempt of
#       the cell (submit.sh --failed takes them; --exclude=HOST leaves the
#       host out)
#   143 stopped by a signal (HUP, INT or TERM)
#   other: corebat's or corelist's own exit code (a file operation failed)
# A failed cell's reason also goes to standard error, with qhull's messages.
#
# At the end one line on standard output, after $CHUNK_LABEL (default
# "chunk.sh:"): "N cells: D done, S skipped, F failed". Exit code 0 when
# every cell of the chunk is recorded, 1 when one is not, 2 on bad
# arguments, 143 on HUP, INT or TERM: each worker ends its cell's running
# programs, says whether the cell was stopped before or after its record,
# and no cell is recorded without its whole results. USR1 (which submit.sh
# asks Slurm to send before a task's time limit) stops the chunk cleanly:
# each worker ends the programs of the cell it is computing at once (that
# cell is logged with 143, "stopped before the time limit (USR1), not
# recorded": however long it would take, it holds nothing back), starts no
# more, packs and records those it computed, and the summary says how many
# were left; exit code 1 then, as for any cell not recorded. So a task at
# its time limit loses at most its cells in flight, one a worker. With --cell, the exit
# code is the cell's and there is no summary line. The scratch directory
# goes in every case but SIGKILL.
set -eu
export LC_ALL=C
name=chunk.sh
usage="usage: chunk.sh LIST FIRST LAST | chunk.sh --cell SHARD/CELL"
bad() { echo "$name: $1" >&2; exit 2; }
number() { case $2 in ''|*[!0-9]*) bad "$1 must be a number, not '$2' ($usage)" ;; esac; }

# TEXT as a part of a file name: every character a name should not hold
# as _ (a process only where there is one), into safe.
safe_name() {
  case $1 in
    *[!A-Za-z0-9._-]*|'') safe=$(printf '%s' "$1" | tr -c 'A-Za-z0-9._-' '_') ;;
    *) safe=$1 ;;
  esac
}
host=$(hostname 2>/dev/null || uname -n)
safe_name "$host"
host_tag=$safe
scratch='' claim='' claim_new='' beat=''
trap '[ -z "$claim" ] || end_claim; [ -z "$scratch" ] || rm -rf "$scratch"' EXIT
trap 'exit 143' HUP INT TERM
# A USR1 before the workers start stops the chunk before its first cell.
draining=0
trap 'draining=1' USR1
if [ "${1:-}" = --cell ]; then
  [ "$#" -eq 2 ] || bad "$usage"
  name=cell.sh workers=1
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/cell-$host_tag-$$.XXXXXX")
  printf '%s\n' "$2" > "$scratch/list"
  set -- "$scratch/list" 1 1
else
  [ "$#" -eq 3 ] || bad "$usage"
  # shellcheck disable=SC2015 # the second test fails as the first does: bad either way
  [ -f "$1" ] && [ -r "$1" ] || bad "no list of cells '$1' here ($PWD)"
  number FIRST "$2"
  number LAST "$3"
  [ "$2" -ge 1 ] || bad "FIRST must be at least 1"
  workers=${CELL_WORKERS:-${SLURM_CPUS_PER_TASK:-$(nproc)}}
  number CELL_WORKERS "$workers"
  [ "$workers" -ge 1 ] || bad "CELL_WORKERS must be at least 1"
  stale=${CLAIM_STALE:-120}
  number CLAIM_STALE "$stale"
  # What killed runs (SIGKILL, a node's crash) left in this host's scratch:
  # directories of this user whose run is gone.
  for old in "${TMPDIR:-/tmp}/chunk-$host_tag-"*.* "${TMPDIR:-/tmp}/cell-$host_tag-"*.*; do
    # shellcheck disable=SC2015 # two tests: skip unless both hold
    [ -d "$old" ] && [ -O "$old" ] || continue
    pid=${old##*/}
    pid=${pid#*-"$host_tag"-}
    pid=${pid%%.*}
    case $pid in ''|*[!0-9]*) continue ;; esac
    kill -0 "$pid" 2>/dev/null || rm -rf -- "$old"
  done
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/chunk-$host_tag-$$.XXXXXX")
fi
list=$1 first=$2 last=$3

if [ -n "${CELL_LOG:-}" ]; then
  cell_log=$CELL_LOG
else
  [ -d logs ] || mkdir -p logs
  if [ -n "${SLURM_ARRAY_JOB_ID:-}" ] && [ -n "${SLURM_ARRAY_TASK_ID:-}" ]; then
    cell_log=logs/${SLURM_ARRAY_JOB_ID}_$SLURM_ARRAY_TASK_ID.${SLURM_RESTART_COUNT:-0}.cells
  else
    cell_log=logs/local-$(date -u +%Y%m%dT%H%M%S.%NZ)-$$.cells
  fi
fi
# The result packs carry the cell log's name: STEM of logs/STEM.cells.
stem=${cell_log##*/}
stem=${stem%.cells}
run=$PWD

# The chunk's start, in seconds since the epoch with two decimals: the
# START of the lines it logs for the cells it does not run.
t=$(date +%s%N)
case $t in *[!0-9]*|'') t=$(($(date +%s) * 100)) ;; *) t=${t%???????} ;; esac
started=$((t / 100)).$((t % 100 / 10))$((t % 10))

# The chunk's claim. claim_holder: the run it names, into holder (empty
# when there is none); claim_mine: it still names this run (always,
# without a claim).
token="$stem $host_tag $$"
claim_holder() { { IFS= read -r holder; } 2>/dev/null < "$claim" || holder=; }
claim_mine() {
  [ -n "$claim" ] || return 0
  claim_holder
  [ "$holder" = "$token" ]
}
# The claim, made with a link (which fails where the name is taken), or
# taken over once stale by corerun claim, which holds the rule of a stale
# claim (corerun(1)); then its heartbeat.
take_claim() {
  mkdir -p "$run/claims"
  safe_name "${list##*/}"
  claim=$run/claims/$safe.$first-$last
  claim_new=$claim.$host_tag.$$.new
  printf '%s\n' "$token" > "$claim_new"
  waited='' missing=0
  while ! made=$(ln -- "$claim_new" "$claim" 2>&1); do
    verdict=0
    said=$("$corerun" claim --stale "$stale" --take-over "$claim_new" "$token" "$claim") || verdict=$?
    case $verdict in
      0)
        echo "$name: took the claim $claim over from $said" >&2
        break
        ;;
      1)
        [ -n "$waited" ] ||
          echo "$name: $claim is held by ${said% *} (its heartbeat ${said##* } s ago): waiting until it ends, or is silent for $stale s" >&2
        waited=1
        sleep 5
        ;;
      3)
        # Gone meanwhile, or just made and not yet written: once more. A link
        # that fails with no claim there is no lock at all.
        missing=$((missing + 1))
        if [ "$missing" -ge 10 ] && [ ! -e "$claim" ]; then
          echo "$name: cannot make the chunk's claim $claim (${made:-ln failed}): a file system without hard links?" >&2
          exit 2
        fi
        sleep 1
        ;;
      4) sleep 1 ;;  # another run took it over first: judged again
      *) bad "corerun ($(command -v "$corerun" || echo "not on PATH")) could not judge the claim $claim" ;;
    esac
  done
  rm -f -- "$claim_new"
  claim_new=
  [ -z "$waited" ] || echo "$name: $claim is this run's now" >&2
  heartbeat "$$" < /dev/null > /dev/null 2>&1 &
  beat=$!
}
heartbeat() {  # PID: touches the claim while PID runs and the claim is its
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  nap=
  while kill -0 "$1" 2>/dev/null && claim_mine; do
    touch -c -- "$claim" 2>/dev/null
    sleep 10 &
    nap=$!
    wait "$nap"
  done
}
# At the end: the heartbeat stopped, the claim given up if still this run's.
end_claim() {
  [ -z "$beat" ] || kill "$beat" 2>/dev/null || :
  [ -z "$claim_new" ] || rm -f -- "$claim_new"
  if [ -n "$claim" ] && claim_mine; then rm -f -- "$claim"; fi
}
corerun=${CORERUN:-corerun}
if [ "$name" = chunk.sh ] && [ "${CHUNK_CLAIMS:-on}" != off ]; then take_claim; fi

# The chunk's cells: the recorded ones logged and counted, the others dealt
# to the workers' plans, $scratch/K.plan, their SHARD/CELL lines in turn.
# (Names come through the environment: awk -v would take backslashes in them.)
# The cells recorded already, by the record rule of corerun (a record is
# whole with its CR LF), of every shard of the chunk's lines. A list file
# that ends in a fragment (a record cut off before its LF: no record) is
# repaired first (repair.sh beside this script, under corelist's lock), so
# that the cell's new record starts a line of its own.
# This host's scratch cannot take the chunk's own small files: no cell of
# it runs here. Each cell not recorded yet gets its line (7, which no
# resubmission counts as the cell's failure), naming the host, so that a
# resubmission can leave the host out.
chunk_scratch_failed() {  # WHAT
  echo "$name: the scratch $scratch on $host failed ($1): no cell of the chunk runs here" >&2
  # shellcheck disable=SC2046 # the awk's counts, one a word
  set -- $({ sed -n "${first},${last}p" < "$list" | sed -n 's|/[^/]*$||p' | uniq | "$corerun" recorded -; echo --; } |
    CELLS_LOG=$cell_log HOST=$host awk -v first="$first" -v last="$last" -v start="$started" -v why="$1" '
      !listing { if ($0 == "--") listing = 1; else recorded[$0] = 1; next }
      FNR < first || $0 == "" || ($0 in seen) { next }
      FNR > last { exit }
      { seen[$0] = 1; cells++ }
      $0 in recorded { skipped++; next }
      {
        path = $0; gsub(/\t/, " ", path); host = ENVIRON["HOST"]
        print path "\t" host "\t" start "\t0.00\t7\tnot run: the scratch of this chunk on " host " failed (" why ")" >> ENVIRON["CELLS_LOG"]
      }
      END { print cells + 0, skipped + 0 }' - "$list")
  echo "${CHUNK_LABEL:-chunk.sh:} $1 cells: 0 done, $2 skipped, $(($1 - $2)) failed"
  exit 1
}
sed -n "${first},${last}p" < "$list" | sed -n 's|/[^/]*$||p' | uniq > "$scratch/shards" ||
  chunk_scratch_failed "the chunk's list of shards could not be written"
"$corerun" torn - < "$scratch/shards" > "$scratch/torn" ||
  bad "corerun ($(command -v "$corerun" || echo "not on PATH")) could not read the list files"
while IFS= read -r torn; do
  code=0
  sh "$(cd "$(dirname "$0")" && pwd)/repair.sh" "$torn" >&2 || code=$?
  [ "$code" -le 1 ] || bad "$torn/cells.ass ends in a fragment that repair.sh could not take off"
done < "$scratch/torn"
"$corerun" recorded - < "$scratch/shards" > "$scratch/recorded" ||
  bad "corerun ($(command -v "$corerun" || echo "not on PATH")) could not read the list files"
counts=$(SCRATCH=$scratch CELLS_LOG=$cell_log HOST=$host RECORDED=$scratch/recorded awk -v first="$first" -v last="$last" \
  -v workers="$workers" -v start="$started" -v name="$name" '
BEGIN {
  scratch = ENVIRON["SCRATCH"]; cells_log = ENVIRON["CELLS_LOG"]; host = ENVIRON["HOST"]
  while ((getline line < ENVIRON["RECORDED"]) > 0) recorded[line] = 1
  close(ENVIRON["RECORDED"])
}
function logged(path, code, reason) {
  gsub(/\t/, " ", path)
  print path "\t" host "\t" start "\t0.00\t" code "\t" reason >> cells_log
}
NR < first { next }
NR > last { exit }
$0 == "" || ($0 in seen) { next }
{
  seen[$0] = 1; cells++
  shard = cell = ""
  if (match($0, /\/[^\/]*$/)) { shard = substr($0, 1, RSTART - 1); cell = substr($0, RSTART + 1) }
  if (shard == "" || cell == "") {
    failed++; logged($0, 2, "not a SHARD/CELL line")
    print name ": " $0 ": not a SHARD/CELL line" > "/dev/stderr"
    next
  }
  if ($0 in recorded) { skipped++; logged($0, 0, "recorded earlier"); next }
  print > (scratch "/" (dealt++ % workers + 1) ".plan")
}
END { print cells + 0, skipped + 0, failed + 0, (dealt < workers ? dealt : workers) + 0 }' "$list") ||
  chunk_scratch_failed "the workers' plans could not be written"
# shellcheck disable=SC2086 # the awk's counts, one a word
set -- $counts
cells=$1 skipped=$2 failed=$3 workers=$4

# A worker: corerun cells, its plan's cells one after the other in its own
# directory $scratch/K, and at its end the count of cells it recorded and
# its last exit code in $scratch/K.result.
worker() {  # K [exec]
  how=${2:-}
  set -- "$1" --log "$cell_log" --stem "$stem" --host "$host" --label "$name" --worker "$1" \
    --dir "$scratch/$1" --result "$scratch/$1.result"
  [ -z "$claim" ] || set -- "$@" --claim "$claim" "$token"
  # The workers' first groups of 100/W, 200/W, ... 100 cells: their packs
  # and records then come in turn, not all at once on one list file.
  if [ "$name" = chunk.sh ]; then
    set -- "$@" --first-group $(((100 * $1 + workers - 1) / workers))
  else
    set -- "$@" --one
  fi
  k=$1
  shift
  if [ "$how" = exec ]; then exec "$corerun" cells "$@" "$scratch/$k.plan"; fi
  "$corerun" cells "$@" "$scratch/$k.plan"
}

# --cell: the one cell in this shell, with its exit code.
if [ "$name" = cell.sh ]; then
  if [ "$workers" -eq 0 ]; then
    [ "$failed" -eq 0 ] || exit 2
    exit 0
  fi
  code=0
  worker 1 || code=$?
  exit "$code"
fi

# The workers, and the summary once all of them have ended. HUP, INT or
# TERM here goes on to the workers as TERM.
summary() {
  recorded=0
  for result in "$scratch"/*.result; do
    [ -f "$result" ] || continue
    read -r count _ < "$result"
    recorded=$((recorded + count))
  done
  failed=$((cells - recorded - skipped))
  line="${CHUNK_LABEL:-chunk.sh:} $cells cells: $recorded done, $skipped skipped, $failed failed"
  [ "$draining" -eq 0 ] || line="$line (stopped before the time limit: USR1; the cells left are run by the next attempt)"
  echo "$line"
}
pids=
stop() {
  trap '' HUP INT TERM
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
  # shellcheck disable=SC2086 # the workers' pids, one a word
  [ -z "$pids" ] || wait $pids || :
  summary
  exit 143
}
trap stop HUP INT TERM
# USR1: on to every worker, which ends its cell's programs, records what
# it computed and starts no more.
# (A name of its own for the loop: the trap may come inside the loop below.)
drain() {
  draining=1
  for worker_pid in $pids; do kill -USR1 "$worker_pid" 2>/dev/null || :; done
}
trap drain USR1
k=0
[ "$draining" -eq 0 ] || workers=0
while [ "$k" -lt "$workers" ]; do
  k=$((k + 1))
  # exec: the worker's pid is corerun's, which the signals below reach.
  worker "$k" exec &
  pids="$pids $!"
done
# The workers (not the claim's heartbeat, which ends with this shell),
# each waited for again when a USR1 cut the wait short.
for pid in $pids; do
  while :; do
    code=0
    wait "$pid" || code=$?
    if [ "$code" -le 128 ] || ! kill -0 "$pid" 2>/dev/null; then break; fi
  done
done
summary
[ "$failed" -eq 0 ]
