#!/bin/bash
# The many-cell workflow on a Slurm cluster of three nodes, through its
# faults, as root on this machine.
#
# Builds the release configuration (cmake --preset release, build/release;
# CORE_BUILD_DIR names another directory) and puts it first on PATH
# (Debian's /usr/bin/corelist is another program). Starts, with
# testing/cluster/cluster.sh and all under one temporary folder, a cluster
# of 3 nodes of 5 CPUs: each slurmd in a network and UTS namespace of its
# own on a bridge of its own, the one file system shared, each node's tasks
# with a TMPDIR of the node's own (CLUSTER_DIR/tmp/NODE), slurmctld's and
# slurmd's ports CLUSTER_PORTS (default "7827 7828"; CLUSTER_NAME and
# CLUSTER_NET, default ci75 and 10.203.75, for a second one beside it), a
# requeued task held back 30 s instead of 120. Then, each round on
# a fresh run directory of CELLS cells (CLUSTER_CELLS, default 20,000; 4,000
# on fewer than 8 cores), which holds no script (the tasks run workflow/'s,
# named by submit.sh in CORE_WORKFLOW_DIR), through submit.sh with
# CELLS_PER_TASK cells a task (several tasks a node), 5 CPUs a task:
#   speed   no fault: local.sh xargs (CELL_WORKERS=15) and submit.sh with
#           one task a node (18,000 cells, 6,000 a task; on fewer than 8
#           cores the round's cells in 3 tasks) on the same cores, in the
#           order local, Slurm, Slurm, local; cells/s of each and the ratio
#           (printed, never required);
#   crash   node n2 loses its power (cluster.sh crash) once about 30 % of
#           the cells are recorded, and boots again 10 s later;
#   short   a node cut off the network for 10 s, less than SlurmdTimeout,
#           its task running cells through the cut;
#   long    a node cut off for 3 x SlurmdTimeout (60 s): Slurm requeues its
#           task, which is started at once (scontrol update StartTime=now)
#           on another node while the first attempt still runs behind the
#           cut: a split brain, and the line says whether the two really
#           overlapped. Its run is one task of about 100 s at the speed
#           of a calibration here, cut off once its own speed says that
#           about 50 s of it are left: the first attempt outlasts the
#           requeue (20 to 35 s into the cut) and ends before the node is
#           back (Slurm would SIGKILL it then);
#   ctld    the controller SIGKILLed right after a few tasks ended, and
#           started again on its saved state 10 s later;
#   full    node n2's TMPDIR a tmpfs of 16 MB, filled up while a task runs
#           cells there: its workers' scratch fails (exit code 7, no cell
#           recorded without its whole results), as does every later task
#           there; the documented recovery is submit.sh --failed
#           --exclude=n2.
# In the crash, short and full rounds, the tasks on n2 run with the qhull of
# testing/cell_gate.sh, which holds each one's calls past half its cells:
# the fault comes once a task on n2 waits there, so that it always finds
# cells computed and cells still to run, however fast the machine is; the
# gate opens after it. Each fault round fails unless its fault found the
# run under way (a task in flight, cells left to run).
# After each round: progress.sh --wait; check.sh; then the recovery of the
# workflow's documentation as far as it is needed (held tasks: scontrol
# release; nodes down or drained for a while: scontrol update state=resume;
# if check.sh failed: submit.sh --failed, wait, check.sh again); then this
# step's own count: every cell of cells.txt has exactly one intact record
# (CR LF) in its shard's cells.ass, and no list file holds another line;
# its results are those of the attempt that recorded it (the newest pack
# holding it carries that attempt's cell-log name);
# no claim left under claims/, no unfinished pack (.part), no scratch left
# in a node's TMPDIR. Each round prints its time, cells and the recovery it
# needed. CLUSTER_PER_TASK sets the cells a task of the fault rounds. A
# round whose results are wrong is reported and the next one
# runs; the step fails at the end. CLUSTER_ROUNDS picks rounds (default
# "speed crash short long ctld full"); CHUNK_CLAIMS=off in the environment goes
# on to the jobs (sbatch exports the environment) and turns chunk.sh's
# claims off, which the long round's own count must then catch as cells
# recorded twice. Every process, namespace, link and file of the cluster
# goes at the end (cluster.sh stop), in every case.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
workflow=$source_dir/workflow
cluster=$source_dir/testing/cluster/cluster.sh
cpus=$(nproc)
rounds=${CLUSTER_ROUNDS:-speed crash short long ctld full}
for round in $rounds; do
  case $round in speed|crash|short|long|ctld|full) ;; *) echo "75-cluster: no round '$round' (speed crash short long ctld full)" >&2; exit 2 ;; esac
done
if [ -n "${CLUSTER_CELLS:-}" ]; then
  cells=$CLUSTER_CELLS
elif [ "$cpus" -ge 8 ]; then
  cells=20000
else
  cells=4000
  echo "== 75-cluster: $cpus cores, fewer than 8: $cells cells a round instead of 20,000"
fi
# Several tasks a node: twelve in all, four waves of one a node, so that
# no wave leaves a node idle, each within one shard (2,000 cells;
# submit.sh makes a larger chunk of whole shards).
per_task=${CLUSTER_PER_TASK:-$(((cells + 11) / 12))}
[ -n "${CLUSTER_PER_TASK:-}" ] || [ "$per_task" -le 2000 ] || per_task=2000
node_cpus=5

build=${CORE_BUILD_DIR:-build/release}
echo "== building $build"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" >/dev/null
bin=$(cd "$build" && pwd)
export PATH=$bin:$PATH

for tool in ip nsenter unshare munged mungekey slurmctld slurmd sbatch squeue scontrol scancel sinfo qhalf qhull qdelaunay; do
  command -v "$tool" >/dev/null || { echo "75-cluster: $tool is missing (.ci/packages.d/cluster.txt, scheduler.txt)" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/ci-cluster.XXXXXX)
chmod 755 "$tmp"   # user munge must reach the cluster's folder inside
export CLUSTER_DIR=$tmp/cluster CLUSTER_NAME=${CLUSTER_NAME:-ci75} CLUSTER_NET=${CLUSTER_NET:-10.203.75}
export CLUSTER_PORTS=${CLUSTER_PORTS:-7827 7828} CLUSTER_NODES=3 CLUSTER_CPUS=$node_cpus
# A requeued task may start again after 30 s, not Slurm's 120.
export CLUSTER_CRED_EXPIRE=30
started=0
watcher='' round_pid=''
# What a round mounted under the step's folder (the full round's tmpfs).
unmount_all() {
  local target
  # (grep finds none after most rounds: no failure of the step)
  findmnt -rn -o TARGET | { grep "^$tmp/" || true; } | sort -r | while read -r target; do umount "$target"; done
}
stop_all() {
  local status=$?
  set +e
  # The round under way and its progress.sh first: nothing asks a
  # controller that is gone.
  [ -z "$round_pid" ] || { kill "$round_pid" 2>/dev/null; wait "$round_pid" 2>/dev/null; }
  [ ! -s "$tmp/watcher" ] || kill "$(cat "$tmp/watcher")" 2>/dev/null
  if [ "$status" -ne 0 ] && [ "$started" -eq 1 ]; then
    sinfo -N 2>/dev/null; squeue 2>/dev/null | head -n 20
    for log in "$CLUSTER_DIR"/log/*; do echo "-- $log"; tail -n 15 "$log"; done
  fi
  unmount_all
  [ "$started" -eq 0 ] || "$cluster" stop
  rm -rf "$tmp"
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP
step_start=$(date +%s)

"$cluster" start
started=1
eval "$("$cluster" env)"
echo "== Slurm $(sinfo -V | awk '{ print $2 }'): $(sinfo -h -N -o '%N' | tr '\n' ' ')of $node_cpus CPUs on $cpus cores; $cells cells a round, $per_task a task${CHUNK_CLAIMS:+; CHUNK_CLAIMS=$CHUNK_CLAIMS}"

# The gate that holds cells in flight for a fault.
source "$source_dir/.ci/gate.sh"

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
fail() {
  echo "75-cluster: $*" >&2
  [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
  exit 1
}
# A fault in the run's results: the round fails, the next one runs.
wrong() { echo "75-cluster: round $round: $*" >&2; exit 10; }

# A run directory with the cells, and no script.
new_run() {  # DIRECTORY CELLS
  mkdir -p "$1"
  (cd "$1" && "$workflow/gen.sh" "$2" >/dev/null)
}

# submit.sh in the current directory; the job id into $job and jobs.txt.
submit() {  # submit.sh's arguments
  local status=0
  job=$("$workflow/submit.sh" "$@" 2> submit.err) || status=$?
  [ "$status" -eq 0 ] || { cat submit.err >&2; fail "submit.sh $*: exit code $status"; }
  [[ $job =~ ^[0-9]+$ ]] || { cat submit.err >&2; fail "submit.sh printed '$job', not a job id"; }
  echo "$job" >> jobs.txt
}

# The records so far: CR LF ends in all list files, as progress.sh counts.
recorded() { cat s[0-9][0-9][0-9]/cells.ass 2>/dev/null | tr -cd '\r' | wc -c; }

# The tasks of this run directory's jobs still in Slurm ("unknown" when
# the controller does not answer).
in_queue() { squeue -h -r -j "$(paste -sd, jobs.txt)" -o %i 2>/dev/null || echo unknown; }
queue_empty() { [ -z "$(in_queue)" ]; }
ctld_answers() { squeue -h -o %i > /dev/null 2>&1; }

# The job's tasks, one line each: INDEX STATE EXITCODE RESTARTS NODE.
task_states() {  # JOB
  scontrol -o show job "$1" | awk '{
    id = state = code = restarts = node = ""
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^ArrayTaskId=/) id = substr($i, 13)
      else if ($i ~ /^JobState=/) state = substr($i, 10)
      else if ($i ~ /^ExitCode=/) code = substr($i, 10)
      else if ($i ~ /^Restarts=/) restarts = substr($i, 10)
      else if ($i ~ /^BatchHost=/) node = substr($i, 11)
    }
    print id, state, code, restarts, node
  }' | sort -n
}
# What the jobs of the run came to: "JOB: STATE EXIT xCOUNT ..., R restarts".
outcome() {
  local j
  while read -r j; do
    task_states "$j" | awk -v j="$j" '{ n[$2 " " $3]++; r += $4 }
      END { printf "job %s:", j; for (s in n) printf " %s x%d", s, n[s]; printf ", %d restarts; ", r }'
  done < jobs.txt
}

# Waits, at most LIMIT seconds, until COMMAND succeeds.
wait_for() {  # LIMIT WHAT COMMAND...
  local limit=$1 what=$2 start=$SECONDS
  shift 2
  until "$@"; do
    [ $((SECONDS - start)) -lt "$limit" ] || fail "$what: not within $limit s"
    sleep 0.2
  done
}
# A node with a task of the job running, whose log shows it began.
running_on() {  # JOB NODE: sets task
  task=$(squeue -h -j "$1" -t RUNNING -o '%i %N' | awk -v node="$2" '$2 == node { print $1; exit }')
  [ -n "$task" ] && grep -qs '^cells.sbatch: task' "logs/$task.out"
}
at_least_recorded() { [ "$(recorded)" -ge "$1" ]; }
# Slurm may refuse to alter a task while it moves it between states: tried
# again for a while.
alter() {  # COMMAND...
  for _ in $(seq 40); do "$@" 2>/dev/null && return 0; sleep 0.5; done
  fail "$* refused 40 times"
}

# The recovery while the run's tasks end: held tasks released, a node down
# or drained for 20 s resumed (ReturnToService brings back a node that
# answers again by itself: only one that stays out is resumed). Adds what it
# did to $recovery.
recover() {
  local id reason node state since
  while read -r id reason; do
    case $reason in
      JobHeld*|*held*) scontrol release "$id" && recovery="$recovery scontrol release $id ($reason);" && echo "recovery: scontrol release $id ($reason)" ;;
    esac
  done < <(squeue -h -r -j "$(paste -sd, jobs.txt)" -t PENDING -o '%i %r' 2>/dev/null)
  while read -r node state; do
    case $state in
      down*|drain*|fail*)
        since=${out_since[$node]:-$SECONDS}
        out_since[$node]=$since
        if [ $((SECONDS - since)) -ge 20 ]; then
          scontrol update nodename="$node" state=resume &&
            recovery="$recovery scontrol update nodename=$node state=resume (it was $state);" &&
            echo "recovery: scontrol update nodename=$node state=resume (it was $state, reason: $(sinfo -h -n "$node" -o %E))"
          unset "out_since[$node]"
        fi ;;
      *) unset "out_since[$node]" ;;
    esac
  done < <(sinfo -h -N -o '%N %T' 2>/dev/null)
}
# progress.sh --wait, its lines into progress.txt and the last one shown,
# with the recovery above meanwhile; again, should it end while a task of
# the run is still in Slurm. At most an hour.
wait_run() {
  local start=$SECONDS
  declare -A out_since=()
  wait_for 60 "the controller answers" ctld_answers
  while :; do
    "$workflow/progress.sh" --wait 5 > progress.txt 2>&1 &
    watcher=$!
    echo "$watcher" > "$tmp/watcher"
    while kill -0 "$watcher" 2>/dev/null; do
      recover
      [ $((SECONDS - start)) -lt 3600 ] || fail "the run's tasks did not end within an hour"
      sleep 2
    done
    wait "$watcher" || true
    watcher=
    : > "$tmp/watcher"
    wait_for 60 "the controller answers" ctld_answers
    queue_empty && break
    echo "progress.sh --wait ended while tasks were in Slurm: $(in_queue | tr '\n' ' ')"
    sleep 2
  done
  # Its last count and the run's account.
  grep -E '^(summary: |progress: sacct: )' progress.txt || tail -n 1 progress.txt
}

# This step's own count over every list file, and what a run must not leave
# behind: claims, unfinished packs, scratch in a node's TMPDIR.
own_count() {  # N
  local list left node dir
  for list in s[0-9][0-9][0-9]/cells.ass; do
    [ -f "$list" ] && printf '%s %s\n' "$list" "$(wc -c < "$list")"
  done > own-lists.txt
  awk -v n="$1" '
    BEGIN {
      while (i < n && (getline path < "cells.txt") > 0) { i++; want[path] = 0; order[i] = path }
      while ((getline entry < "own-lists.txt") > 0) {
        split(entry, about, " "); list = about[1]; size = about[2]
        shard = list; sub(/\/[^\/]*$/, "", shard); bytes = 0
        while ((getline line < list) > 0) {
          bytes += length(line) + 1
          if (bytes > size) { other++; if (other <= 5) print "  a fragment at the end of " list > "/dev/stderr"; continue }
          if (line !~ /^[A-Za-z0-9_]+,[0-9]+,[0-9.eE+-]+\r$/ || !((shard "/" substr(line, 1, index(line, ",") - 1)) in want)) {
            other++; if (other <= 5) print "  not a record of a cell of " list ": " line > "/dev/stderr"; continue
          }
          records++; want[shard "/" substr(line, 1, index(line, ",") - 1)]++
        }
        close(list)
      }
      for (k = 1; k <= i; k++) {
        c = want[order[k]]
        if (c == 0) { missing++; if (missing <= 5) print "  no record: " order[k] > "/dev/stderr" }
        if (c > 1) { twice++; extra += c - 1; if (twice <= 5) print "  " c " records: " order[k] > "/dev/stderr" }
      }
      printf "own count: %d cells, %d records: %d without a record, %d recorded more than once (%d records too many), %d other lines\n", i, records, missing, twice, extra, other
      exit (missing || twice || other) ? 1 : 0
    }' || { echo "75-cluster: round $round: the own count failed" >&2; own_failed=1; }
  # Each recorded cell's results are of the attempt that recorded it: the
  # newest pack that holds the cell carries the name of the cell log whose
  # line says "recorded".
  local shard pack
  for shard in s[0-9][0-9][0-9]; do
    # shellcheck disable=SC2010 # the order of ls -tr is the point; the workflow names its packs without blanks
    for pack in $(ls -tr "$shard" | grep '^results-.*\.tar$' || true); do
      tar -tf "$shard/$pack" | sed -n "s|\.m\$| $shard $pack|p"
    done
  done > own-packs.txt
  awk -F '\t' '
    FILENAME == "own-packs.txt" { split($0, f, " "); newest[f[2] "/" f[1]] = f[3]; next }
    $5 == "0" && $6 == "recorded" {
      stem = FILENAME; sub(/^logs\//, "", stem); sub(/\.cells$/, "", stem)
      cells++; pack = newest[$1]
      if (index(pack, "results-" stem "-") != 1) {
        other++; if (other <= 5) print "  " $1 ": recorded by " stem ", its newest pack " (pack == "" ? "none" : pack) > "/dev/stderr"
      }
    }
    END {
      printf "own owners: %d cells recorded, %d with results of another attempt\n", cells, other
      exit other ? 1 : 0
    }' own-packs.txt logs/*.cells || { echo "75-cluster: round $round: results of another attempt" >&2; own_failed=1; }
  rm -f own-packs.txt own-lists.txt
  left=$( { [ ! -d claims ] || find claims -mindepth 1; find . -name '*.part'; } | sed 's|^\./||')
  for node in $(sinfo -h -N -o %N); do
    dir=$("$cluster" tmp "$node")
    left="$left${left:+ }$(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\n' | sed "s|^|$node:TMPDIR/|")"
  done
  # One line of the names, each blank and newline one space.
  left=$(printf '%s' "$left" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')
  if [ -n "$left" ]; then
    echo "75-cluster: round $round: left behind: $left" >&2
    own_failed=1
  fi
}

# What each task that ran more than once said of its runs.
attempts() {
  local j t
  while read -r j; do
    for t in $(task_states "$j" | awk '$4 > 0 { print $1 }'); do
      echo "task ${j}_$t, its log:"
      grep -v '^  ' "logs/${j}_$t.out" | tail -n 8 | sed 's/^/  /'
    done
  done < jobs.txt
}
# The nodes down or drained: 30 s for them to come back by themselves,
# then scontrol update state=resume (a node cut off stays down* until it
# registers again, which may take long).
nodes_out() { sinfo -h -N -o '%N %T' 2>/dev/null | awk '$2 ~ /^(down|drain|fail)/ { print $1 }'; }
none_out() { [ -z "$(nodes_out)" ]; }
nodes_back() {
  local node
  wait_for_quiet 30 none_out && return 0
  for node in $(nodes_out); do
    echo "recovery: scontrol update nodename=$node state=resume (it was $(sinfo -h -n "$node" -o %T), reason: $(sinfo -h -n "$node" -o %E))"
    recovery="$recovery scontrol update nodename=$node state=resume (it was $(sinfo -h -n "$node" -o %T));"
    scontrol update nodename="$node" state=resume
  done
  wait_for 60 "the nodes back after scontrol update state=resume" none_out
}
# check.sh's output: its last lines, or its first faults when it failed.
shown() {  # OUTPUT
  if [ "$checked" -eq 1 ]; then echo "$1" | tail -n 2; else echo "$1" | head -n 8; echo "$1" | tail -n 1; fi
}
# The end of a fault round: the wait, check.sh, the recovery, the own count.
finish() {  # N START
  local n=$1 start=$2 checked=0 check_out
  recovery=
  wait_run
  nodes_back
  check_out=$("$workflow/check.sh" "$n" 2>&1) && checked=1
  shown "$check_out"
  if [ "$checked" -eq 0 ]; then
    wait_run
    recovery="$recovery submit.sh --failed${failed_options:+ $failed_options}"
    job=
    # shellcheck disable=SC2086 # the round's further options, one a word
    "$workflow/submit.sh" --failed --cpus-per-task=$node_cpus ${failed_options:-} > job.txt 2> submit.err || { cat submit.err >&2; fail "submit.sh --failed: exit code $?"; }
    job=$(cat job.txt)
    if [ -n "$job" ]; then
      echo "$job" >> jobs.txt
      recovery="$recovery (job $job: $(sed -n 's/^submit.sh: \(run [^ ]*: \)\{0,1\}\([0-9]*\) cells .*/\2/p' submit.err) cells);"
      echo "recovery: submit.sh --failed: $(head -c 300 submit.err)"
      wait_run
    else
      recovery="$recovery ($(cat submit.err));"
      echo "recovery: submit.sh --failed: $(cat submit.err)"
    fi
    check_out=$("$workflow/check.sh" "$n" 2>&1) && checked=1
    shown "$check_out"
  fi
  end=$(now)
  own_failed=0
  own_count "$n"
  attempts
  echo "== round $round: $n cells in $(seconds "$start" "$end") s; $(outcome)recovery:${recovery:- none}"
  echo "round $round: $n cells, $(seconds "$start" "$end") s, ${overlap:+$overlap, }recovery:${recovery:- none}" >> "$tmp/summary.txt"
  [ "$checked" -eq 1 ] || wrong "check.sh failed after the recovery"
  [ "$own_failed" -eq 0 ] || wrong "the run left faults (above)"
}

round_speed() {
  local order="local slurm slurm local" local_s=0 slurm_s=0 times='' way start end took
  # One task a node, as submit.sh plans a run of a few chunks: whole
  # shards each where a chunk is more than one (18,000 cells: 6,000 a task).
  local cells=$cells per_task
  [ "$cpus" -lt 8 ] || [ -n "${CLUSTER_CELLS:-}" ] || cells=18000
  per_task=$(((cells + 2) / 3))
  new_run "$tmp/cells" "$cells"
  for way in $order; do
    rm -rf "$tmp/rate"
    cp -r "$tmp/cells" "$tmp/rate"
    cd "$tmp/rate"
    start=$(now)
    if [ "$way" = local ]; then
      CELL_WORKERS=$((3 * node_cpus)) "$workflow/local.sh" xargs | tail -n 1
    else
      CELLS_PER_TASK=$per_task submit "$cells" --cpus-per-task=$node_cpus
      wait_for 3600 "job $job" queue_empty
    fi
    end=$(now)
    took=$(seconds "$start" "$end")
    "$workflow/check.sh" "$cells" || wrong "check.sh failed after $way"
    if [ "$way" = slurm ]; then
      echo "slurm: $(outcome)"
      own_failed=0
      own_count "$cells"
      [ "$own_failed" -eq 0 ] || wrong "the run left faults (above)"
    fi
    times="$times $way $took s,"
    if [ "$way" = local ]; then local_s=$(awk -v a="$local_s" -v b="$took" 'BEGIN { print a + b }')
    else slurm_s=$(awk -v a="$slurm_s" -v b="$took" 'BEGIN { print a + b }'); fi
    cd "$tmp"
  done
  rm -rf "$tmp/rate" "$tmp/cells"
  line=$(awk -v n="$cells" -v a="$local_s" -v b="$slurm_s" 'BEGIN {
    printf "local.sh xargs %.0f cells/s, submit.sh on 3 nodes %.0f cells/s: Slurm against local %.3f", 2 * n / a, 2 * n / b, a / b }')
  echo "== round speed: $cells cells on $cpus cores:${times%,}; $line"
  echo "round speed: $cells cells a run:${times%,}; $line" >> "$tmp/summary.txt"
}

# Once about 30 % of the cells are recorded, a task running on the node
# whose first attempt waits at the gate (closed on that node alone before
# the submission): in flight, cells computed and cells to run.
mid_run() {  # NODE: sets task
  wait_for 1200 "30 % of $cells cells recorded" at_least_recorded $((cells * 3 / 10))
  wait_for 600 "a task of job $job waiting at the gate on $1" held_on "$job" "$1"
  echo "$(recorded) of $cells cells recorded; task $task runs on $1, held at the gate with $(task_logged) of its $per_task cells logged"
}
held_on() { gate_reached "$1" "$2" && running_on "$1" "$2"; }
# The lines of the task's first attempt in its cell log.
task_logged() { if [ -f "logs/$task.0.cells" ]; then wc -l < "logs/$task.0.cells"; else echo 0; fi; }
# The fault found the task with cells left: its first attempt logged fewer
# than its cells.
in_flight() {  # WHAT
  local logged
  logged=$(task_logged)
  [ "$logged" -lt "$per_task" ] || fail "$1: task $task had logged all its $per_task cells: the fault came after its run"
  echo "$1: task $task in flight, $logged of its $per_task cells logged"
}

round_crash() {
  new_run "$tmp/crash" "$cells"
  cd "$tmp/crash"
  start=$(now)
  gate_closed $((3 * per_task / 2)) n2
  CELLS_PER_TASK=$per_task submit "$cells" --cpus-per-task=$node_cpus
  mid_run n2
  "$cluster" crash n2
  gate_gone
  echo "crash: n2 lost its power (SIGKILL to slurmd and its tasks) with task $task on it"
  in_flight crash
  sleep 10
  "$cluster" boot n2
  echo "crash: n2 booted 10 s later"
  finish "$cells" "$start"
}

round_short() {
  new_run "$tmp/short" "$cells"
  cd "$tmp/short"
  start=$(now)
  gate_closed $((3 * per_task / 2)) n2
  CELLS_PER_TASK=$per_task submit "$cells" --cpus-per-task=$node_cpus
  mid_run n2
  "$cluster" partition n2
  # Its cells go on behind the cut.
  gate_gone
  in_flight "short partition"
  sleep 10
  "$cluster" heal n2
  echo "short partition: n2 cut off for 10 s with task $task on it; node states now: $(sinfo -h -N -o '%N %T' | tr '\n' ' ')"
  finish "$cells" "$start"
}

# The original attempt's chunk.sh still runs in the node's namespace.
original_runs() {  # NODE
  local pid
  for pid in $(ip netns pids "$CLUSTER_NAME-$1" 2>/dev/null); do
    tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline" | grep -q 'chunk\.sh ' && return 0
  done
  return 1
}
requeued() { [ "$(squeue -h -j "$task" -o %T 2>/dev/null)" = PENDING ]; }
task_running() { [ -n "$(squeue -h -j "$task" -t RUNNING -o %N 2>/dev/null)" ]; }
copy_began() {  # TASK NODE: the requeued attempt runs elsewhere and has begun
  [ "$(squeue -h -j "$1" -t RUNNING -o %N 2>/dev/null)" != "" ] &&
    [ "$(squeue -h -j "$1" -t RUNNING -o %N)" != "$2" ] &&
    grep -qs '^cells.sbatch: task .* (run 2) ' "logs/$1.out"
}

# The cells the first attempt of the task has recorded.
own_records() { [ -f "logs/$task.0.cells" ] && wc -l < "logs/$task.0.cells" || echo 0; }
at_least_own() { [ "$(own_records)" -ge "$1" ]; }
round_long() {
  local rate n cut_at node copy_at after first speed target
  # One task, of about 100 s at the speed of 1,000 cells on one node's
  # workers here (in whole shards); the cut comes once its own speed says
  # that about 50 s of it are left: the requeue comes 20 to 35 s into the
  # cut, and the first attempt ends before the node is back.
  new_run "$tmp/calibrate" 1000
  cd "$tmp/calibrate"
  start=$(now)
  CELL_WORKERS=$node_cpus "$workflow/chunk.sh" cells.txt 1 1000 > /dev/null
  rate=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", 1000 / (b - a) }')
  cd "$tmp"
  rm -rf "$tmp/calibrate"
  n=$(awk -v r="$rate" 'BEGIN { print int(r * 100 / 2000 + 1) * 2000 }')
  echo "long partition: a node computes about $rate cells/s: one task of $n cells"
  new_run "$tmp/long" "$n"
  cd "$tmp/long"
  start=$(now)
  CELLS_PER_TASK=$n submit "$n" --cpus-per-task=$node_cpus
  task=${job}_0
  wait_for 600 "task $task running" task_running
  node=$(squeue -h -j "$task" -o %N)
  # Its speed from a tenth of its cells: they end in packs of up to 100 a
  # worker, so the count grows in steps.
  wait_for 1200 "task $task recorded a tenth of its cells" at_least_own $((n / 10))
  first=$(awk -F '\t' 'NR == 1 || $3 < first { first = $3 } END { print first }' "logs/$task.0.cells")
  speed=$(awk -v c="$(own_records)" -v a="$first" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", c / (b - a) }')
  target=$(awk -v n="$n" -v r="$speed" 'BEGIN { printf "%d", n - r * 50 }')
  wait_for 1200 "task $task recorded $target cells" at_least_own "$target"
  cut_at=$SECONDS
  "$cluster" partition "$node"
  [ "$(own_records)" -lt "$n" ] || fail "long partition: task $task had recorded all its $n cells when its node was cut off"
  echo "long partition: $node cut off with task $task on it at $speed cells/s, $(own_records) of $n cells recorded"
  overlap="split brain: not requeued during the cut"
  if wait_for_quiet 55 requeued; then
    echo "long partition: Slurm requeued task $task after $((SECONDS - cut_at)) s: $(squeue -h -j "$task" -o '%T %r') on $(sinfo -h -n "$node" -o '%T')"
    alter scontrol update jobid="$task" StartTime=now
    overlap="split brain: the copy did not start during the cut"
    if wait_for_quiet $((58 - (SECONDS - cut_at))) copy_began "$task" "$node"; then
      copy_at=$(date +%s)
      if original_runs "$node"; then
        overlap="split brain: overlapped (the copy began on $(squeue -h -j "$task" -o %N) $((SECONDS - cut_at)) s into the cut, the original still running on $node)"
      else
        overlap="split brain: no overlap (the original on $node had ended when the copy began)"
      fi
    fi
  fi
  echo "long partition: $overlap"
  sleep $((cut_at + 60 - SECONDS > 0 ? cut_at + 60 - SECONDS : 0))
  "$cluster" heal "$node"
  after=$(awk -F '\t' -v t="${copy_at:-9999999999}" '$3 >= t && $6 == "recorded" { n++ } END { print n + 0 }' "logs/$task.0.cells")
  echo "long partition: $node back after 60 s; the original recorded $after cells after the copy began; node states now: $(sinfo -h -N -o '%N %T' | tr '\n' ' ')"
  overlap="$overlap, $after cells recorded by the original after the copy began"
  finish "$n" "$start"
}
# As wait_for, without failing: 1 when the time is up.
wait_for_quiet() {  # LIMIT COMMAND...
  local limit=$1 start=$SECONDS
  shift
  until "$@"; do
    [ $((SECONDS - start)) -lt "$limit" ] || return 1
    sleep 0.2
  done
}

tasks_ended() { [ "$(grep -l '^cells.sbatch: task .*: [0-9]* cells: ' logs/*.out 2>/dev/null | wc -l)" -ge "$1" ]; }
round_ctld() {
  new_run "$tmp/ctld" "$cells"
  cd "$tmp/ctld"
  start=$(now)
  CELLS_PER_TASK=$per_task submit "$cells" --cpus-per-task=$node_cpus
  wait_for 1200 "2 tasks ended" tasks_ended 2
  "$cluster" ctld-kill
  ended_at_kill=$(grep -l '^cells.sbatch: task .*: [0-9]* cells: ' logs/*.out | wc -l)
  echo "ctld: slurmctld SIGKILLed with $(recorded) of $cells cells recorded, $ended_at_kill tasks ended"
  [ "$(recorded)" -lt "$cells" ] || fail "ctld: every cell was recorded when the controller was killed"
  sleep 10
  "$cluster" ctld-start
  wait_for 60 "the controller answers again" ctld_answers
  echo "ctld: slurmctld started again 10 s later on its saved state; $(recorded) cells recorded"
  finish "$cells" "$start"
}

# n2's scratch full: the cells its workers take fail as the scratch's
# (7, never bad input), and so does every task there after (its chunk.sh
# cannot write its scratch); the recovery leaves the node out.
round_full() {
  local scratch full sevens
  new_run "$tmp/full" "$cells"
  cd "$tmp/full"
  scratch=$("$cluster" tmp n2)
  mount -t tmpfs -o size=16m tmpfs "$scratch"
  start=$(now)
  gate_closed $((3 * per_task / 2)) n2
  CELLS_PER_TASK=$per_task submit "$cells" --cpus-per-task=$node_cpus
  mid_run n2
  dd if=/dev/zero of="$scratch/full" bs=1M 2>/dev/null || true
  full=$(df -k --output=avail "$scratch" | tail -n 1 | tr -d ' ')
  [ "$full" -lt 64 ] || fail "full: n2's scratch still has $full kB free"
  gate_gone
  in_flight "full scratch"
  echo "full: n2's scratch filled with task $task on it ($full kB left)"
  # Its held cells go on into the full scratch; the run ends.
  wait_run
  sevens=$(cat logs/*.cells | awk -F '\t' '$5 == "7" { n++ } $5 == "2" && $2 == "n2" { bad++ } END { print n + 0, bad + 0 }')
  echo "full: cells logged with 7 (scratch): ${sevens% *}; bad input on n2: ${sevens#* }"
  [ "${sevens% *}" -gt 0 ] || fail "full: no cell was logged with 7 on the full scratch"
  [ "${sevens#* }" -eq 0 ] || wrong "a full scratch was taken for bad input"
  rm -f "$scratch/full"
  failed_options=--exclude=n2 finish "$cells" "$start"
}

# Between rounds: no job left in Slurm, every node back, every link up,
# the nodes' TMPDIRs empty.
tidy() {
  local node scratch
  # shellcheck disable=SC2046 # the job ids, one a word
  scancel $(squeue -h -o %i 2>/dev/null | sed 's/_.*//' | sort -u) 2>/dev/null || true
  wait_for 120 "the queue empty after the round" all_gone
  unmount_all
  for node in $(sinfo -h -N -o %N); do
    ip link set "$CLUSTER_NAME-$node" up
    scratch=$("$cluster" tmp "$node")
    rm -rf "${scratch:?}"/* "${scratch:?}"/.[!.]*
  done
  wait_for 120 "every node idle" all_idle
}
all_gone() { [ -z "$(squeue -h -o %i 2>/dev/null)" ]; }
all_idle() { [ "$(sinfo -h -o %T 2>/dev/null | sort -u)" = idle ]; }

failed=
: > "$tmp/summary.txt"
for round in $rounds; do
  echo "== round $round"
  cd "$tmp"
  round_at=$(date +%s)
  status=0
  # In a subshell with -e of its own (-e does not hold within the left
  # side of ||).
  set +e
  (set -e; overlap=; "round_$round") &
  round_pid=$!
  wait "$round_pid"
  status=$?
  round_pid=
  set -e
  cd "$tmp"
  case $status in
    0) ;;
    10) failed="$failed $round" ;;
    *) fail "round $round stopped with exit code $status" ;;
  esac
  echo "round $round: $(( $(date +%s) - round_at )) s all told${failed:+; failed so far:$failed}"
  rm -rf "${tmp:?}/$round"
  tidy
done
echo "== 75-cluster: $(( $(date +%s) - step_start )) s on $cpus cores"
sed 's/^/  /' "$tmp/summary.txt"
[ -z "$failed" ] || fail "rounds that failed:$failed"
