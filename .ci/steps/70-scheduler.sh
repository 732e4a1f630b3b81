#!/bin/bash
# The many-cell workflow on a real scheduler, as root on this machine.
#
# Builds the release configuration (cmake --preset release, build/release;
# CORE_BUILD_DIR names another directory). Then, all under one temporary
# folder and nothing in /etc, it starts munged (as user munge) and a
# one-machine Slurm cluster (slurmctld, slurmd) from Debian's slurm-wlm, with
# SLURM_CONF pointing at the folder's slurm.conf. The node declares the
# machine's real CPUs and memory, and the limits are Slurm's defaults
# (MaxJobCount 10000) but MaxArraySize, 5, for the waves below; beside the default partition ci,
# a partition short has MaxTime=10 and MaxCPUsPerNode=2. On it, with
# submit.sh:
#   1. bad input: no cells, N not a number, N above the cells, no Slurm on
#      PATH, a --time above short's MaxTime, more CPUs than the node has
#      (sbatch --test-only refuses): exit code 2 and nothing submitted;
#   2. the wrong programs: another corelist first on PATH: submit.sh's trial
#      refuses with exit code 2 and submits nothing; --export=NONE without
#      the programs on PATH: every task fails at once with a clear message
#      in its log, and no list file is written; --export=NONE with PATH set
#      in the run directory's cells.env: every cell recorded;
#   3. the site's limits and the guard: SMALL_CELLS cells on partition short
#      fit its limits (2 CPUs, 10 minutes); submitted held, the job carries
#      this run directory's tag, submit.sh N and submit.sh --failed are
#      refused with its id, and progress.sh shows its held tasks; released,
#      it runs, and progress.sh --wait ends once it is done;
#   3b. waves: 360 cells at CELL_SECONDS=1 under --time=1 on partition
#      short need 6 tasks, and the cluster's MaxArraySize is 5: two waves,
#      the second with its dependency on the first, its task the plan's sixth,
#      begun after the first wave's cells ended; check.sh;
#   4. speed: the same RATE_CELLS cells (default 10,000; 4,000 on fewer than
#      8 cores) with local.sh xargs on all cores and through submit.sh, each
#      checked, and the ratio;
#   5. preemption: TERM to a whole running task (scancel --signal=TERM
#      --full), check.sh --partial, submit.sh --failed, check.sh;
#   6. requeue: scontrol requeue of a running task, which must run again
#      within REQUEUE_BOUND seconds of it (default 240: Slurm holds a
#      requeued task back for 121 s after its first run ends, the lifetime
#      of its credential, and that run ends within KillWait, 5 s; the rest
#      is for the scheduler's passes: 149 s seen on 15 cores), then
#      check.sh; resubmitting everything, then check.sh;
#   7. scale: SCALE_CELLS cells (default 100,000, on any number of cores)
#      through submit.sh, check.sh, and plot.sh's picture of them; the run
#      directory within its file budget: at most one file per 20 cells, no
#      directory above 1,000 entries;
#   8. the GNU parallel line of local.sh and the one-command demo;
# and stops every daemon it started, by pid. Stages 5 and 6 run their
# tasks with the qhull of testing/cell_gate.sh, which holds each task's
# calls past nine tenths of its cells: the fault is sent once a task waits
# there with cells of its log done, the gate is opened after it, and the
# stage fails unless the fault caught cells in flight, whatever the
# machine's speed. SLURM_PORTS="CTLD SLURMD" picks other ports than 6817
# and 6818.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
workflow=$source_dir/workflow
cpus=$(nproc)
# On a small machine both stages shrink, so that the whole CI run stays
# well inside its time on 2 cores: the count given, else LARGE on 8 cores
# or more and SMALL below.
cells_for_cores() {  # GIVEN LARGE SMALL
  if [ -n "$1" ]; then
    echo "$1"
  elif [ "$cpus" -ge 8 ]; then
    echo "$2"
  else
    echo "$3"
  fi
}
rate_cells=$(cells_for_cores "${RATE_CELLS:-}" 10000 4000)
scale_cells=${SCALE_CELLS:-100000}
small_cells=${SMALL_CELLS:-1000}
read -r ctld_port slurmd_port <<< "${SLURM_PORTS:-6817 6818}"
# The node's memory for Slurm: nine tenths of the machine's, in MB.
memory=$(awk '$1 == "MemTotal:" { printf "%d", $2 / 1024 * 0.9 }' /proc/meminfo)

build=${CORE_BUILD_DIR:-build/release}
echo "== building $build"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" >/dev/null
bin=$(cd "$build" && pwd)
export PATH=$bin:$PATH

for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol scancel sinfo parallel qhalf qhull qdelaunay gnuplot setpriv; do
  command -v "$tool" >/dev/null || { echo "70-scheduler: $tool is missing (.ci/packages.d/scheduler.txt)" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/ci-slurm.XXXXXX)
chmod 755 "$tmp"   # user munge must reach its own folder inside
# The workflow as a user has it: installed, and run from there. No run
# directory holds a script.
cmake --install "$build" --prefix "$tmp/install" >/dev/null
workflow=$tmp/install/libexec/corebat-corelist
jobs_submitted=()
# The cluster's start and stop (munged, slurmctld, slurmd in $tmp).
source "$source_dir/.ci/slurm.sh"
stop_all() {
  local status=$?
  set +e
  slurm_stop "${jobs_submitted[@]}"
  if [ "$status" -ne 0 ]; then
    for log in "$tmp"/log/*; do echo "-- $log"; tail -n 20 "$log"; done
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP

host=$(hostname -s)
step_start=$(date +%s)

# munged (as user munge) and the cluster, with the node's real CPUs and
# memory, all in the folder.
slurm_start 70-scheduler "$tmp" ci "$ctld_port" "$slurmd_port" <<CONF
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=ci Nodes=$host Default=YES MaxTime=INFINITE State=UP
PartitionName=short Nodes=$host MaxTime=10 MaxCPUsPerNode=2 State=UP
MaxArraySize=5
CONF
echo "== Slurm $(sinfo -V | awk '{ print $2 }'): node $host, $cpus CPUs, $memory MB"

# The gate that holds cells in flight for a fault.
source "$source_dir/.ci/gate.sh"
# Waits until a task of the job waits at the gate with cells of its cell
# log done; sets task (JOB_INDEX).
held_task() {  # JOB
  local start=$SECONDS
  task=
  until gate_reached "$1" && [ -s "logs/$task.0.cells" ]; do
    if [ $((SECONDS - start)) -ge 600 ]; then
      echo "70-scheduler: no task of job $1 reached the gate with cells logged within 600 s" >&2
      return 1
    fi
    sleep 0.1
  done
}

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
now() { date +%s.%N; }

# A run directory with the cells, and no script.
new_run() {  # DIRECTORY CELLS
  mkdir -p "$1"
  (cd "$1" && "$workflow/gen.sh" "$2")
}

# submit.sh in the current directory; records the job for the way out.
submit() {  # submit.sh's arguments; sets job
  job=$("$workflow/submit.sh" "$@")
  [[ $job =~ ^[0-9]+$ ]] || { echo "70-scheduler: submit.sh printed '$job', not a job id" >&2; return 1; }
  jobs_submitted+=("$job")
}

# Waits until the job has no task pending, running or completing.
wait_job() {  # JOB [SECONDS]
  local limit=${2:-600} start=$SECONDS
  while [ $((SECONDS - start)) -lt "$limit" ]; do
    [ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  echo "70-scheduler: job $1 did not end in $limit s" >&2
  return 1
}

# The job's tasks, one line each: INDEX STATE EXITCODE RESTARTS.
task_states() {  # JOB
  scontrol -o show job "$1" | awk '{
    id = state = code = restarts = ""
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^ArrayTaskId=/) id = substr($i, 13)
      else if ($i ~ /^JobState=/) state = substr($i, 10)
      else if ($i ~ /^ExitCode=/) code = substr($i, 10)
      else if ($i ~ /^Restarts=/) restarts = substr($i, 10)
    }
    print id, state, code, restarts
  }' | sort -n
}

# Requires every task of the job to have ended COMPLETED with exit code 0.
all_completed() {  # JOB
  local states
  states=$(task_states "$1")
  if echo "$states" | awk '!($2 == "COMPLETED" && $3 == "0:0") { bad = 1 } END { exit !bad }'; then
    echo "70-scheduler: job $1: not every task completed with exit code 0:" >&2
    echo "$states" | awk '!($2 == "COMPLETED" && $3 == "0:0")' | head >&2
    tail -n 5 logs/"$1"_* >&2 || true
    return 1
  fi
}

# A summary of the job's task states: STATE COUNT ...
state_counts() {  # JOB
  task_states "$1" | awk '{ n[$2 " " $3]++ } END { for (s in n) printf "%s %d  ", s, n[s] }'
}

# The cells a signal caught while they ran, from the task's log.
in_flight() {  # LOG
  local before after
  before=$(grep -c 'stopped by a signal, not recorded' "$1" || true)
  after=$(grep -c 'stopped by a signal after its record' "$1" || true)
  echo "$((before + after)) cells in flight ($before stopped before their record, $after after it)"
}
# Fails unless the fault caught a cell in flight in the task's log.
caught_in_flight() {  # WHAT LOG
  grep -q 'stopped by a signal' "$2" && return 0
  echo "70-scheduler: $1 caught no cell in flight (task log $2):" >&2
  tail -n 5 "$2" >&2
  return 1
}

# Slurm may refuse to alter a task with "Job can not be altered now, try
# again later" while it moves it between states, and may deliver a signal
# all the same: the command is tried again until it is taken or the task
# ($task) has stopped running.
alter_task() {  # COMMAND...
  for _ in $(seq 20); do
    "$@" 2>/dev/null && return 0
    [ -z "$(squeue -h -j "$task" -t RUNNING -o %i 2>/dev/null)" ] && return 0
    sleep 0.5
  done
  echo "70-scheduler: $1 refused 20 times; the checks that follow tell what came of it" >&2
}

echo "== bad input: submit.sh gives exit code 2 and submits nothing"
new_run "$tmp/bad" 20
mkdir -p "$tmp/empty"
before=$(squeue -h -o %i | wc -l)
expect_2() {  # WHAT DIRECTORY COMMAND...
  local what=$1 dir=$2 status=0 message
  shift 2
  message=$(cd "$dir" && "$@" 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 2 ] || { echo "70-scheduler: submit.sh, $what: exit code $status, not 2: $message" >&2; exit 1; }
  echo "bad input, $what: exit code 2: $message"
}
expect_2 "no cells" "$tmp/empty" "$workflow/submit.sh" 10
expect_2 "N not a number" "$tmp/bad" "$workflow/submit.sh" 1O
expect_2 "N above the cells" "$tmp/bad" "$workflow/submit.sh" 21
expect_2 "no Slurm on PATH" "$tmp/bad" env PATH=/nonexistent /bin/sh "$workflow/submit.sh" 10
expect_2 "--time above MaxTime" "$tmp/bad" "$workflow/submit.sh" 10 --partition=short --time=11
expect_2 "more CPUs than the node's" "$tmp/bad" "$workflow/submit.sh" 10 --cpus-per-task=$((cpus + 1))
[ "$(squeue -h -o %i | wc -l)" -eq "$before" ] || { echo "70-scheduler: a bad input submitted a job" >&2; exit 1; }
rm -rf "$tmp/bad" "$tmp/empty"

echo "== the wrong programs: the trial at submission, and every task failing at once"
# Every task fails its trial, so none records a cell and none ends well.
all_failed_trial() {  # JOB WHAT
  local states
  states=$(task_states "$1")
  if echo "$states" | awk '$2 != "FAILED" || $3 != "2:0" { bad = 1 } END { exit !bad }'; then
    echo "70-scheduler: $2: a task did not fail its trial:" >&2; echo "$states" >&2; exit 1
  fi
  ! ls s*/cells.ass >/dev/null 2>&1 || { echo "70-scheduler: $2: a list file was written" >&2; exit 1; }
  grep -L 'failed their trial' logs/"$1"_*.out | grep . && { echo "70-scheduler: $2: a log without the message" >&2; exit 1; }
  echo "$2: $(echo "$states" | wc -l) tasks, every one FAILED 2:0; the log says: $(grep -h -m 1 'cell.sh --trial' logs/"$1"_0.out)"
}
new_run "$tmp/wrong" 40
cd "$tmp/wrong"
mkdir other
# Another program that answers to the name, ends well and writes nothing.
printf '#!/bin/sh\necho "corelist: a different program"\n' > other/corelist
chmod +x other/corelist
before=$(squeue -h -o %i | wc -l)
PATH=$tmp/wrong/other:$PATH expect_2 "another corelist first on PATH" "$tmp/wrong" "$workflow/submit.sh" 40
[ "$(squeue -h -o %i | wc -l)" -eq "$before" ] || { echo "70-scheduler: a failed trial submitted a job" >&2; exit 1; }
cd "$tmp"
rm -rf "$tmp/wrong"
new_run "$tmp/export" 40
cd "$tmp/export"
CELLS_PER_TASK=10 submit 40 --cpus-per-task=1 --export=NONE
wait_job "$job"
all_failed_trial "$job" "--export=NONE, PATH not set"
# The one place for the compute node's environment, as a user fills it in:
# the run directory's cells.env, with the line that cells.sbatch shows.
# shellcheck disable=SC2016 # the $PATH of that line, as it stands there
grep -q '^#   PATH=/opt/corebat-corelist/bin:\$PATH; export PATH$' "$workflow/cells.sbatch" ||
  { echo "70-scheduler: cells.sbatch shows no line for PATH" >&2; exit 1; }
echo "PATH=$bin:\$PATH; export PATH" > cells.env
CELLS_PER_TASK=10 submit 40 --cpus-per-task=1 --export=NONE
wait_job "$job"
all_completed "$job"
echo "--export=NONE with PATH set in cells.env: $(state_counts "$job")"
"$workflow/check.sh" 40
cd "$tmp"
rm -rf "$tmp/export"

echo "== the site's limits and the guard: partition short, and a second submission while the first runs"
new_run "$tmp/limits" "$small_cells"
cd "$tmp/limits"
plan=$("$workflow/submit.sh" --dry-run "$small_cells" --partition=short 2>&1 >/dev/null)
case $plan in
  *"--cpus-per-task=2"*"--time=10,"*) echo "limits: $plan" ;;
  *) echo "70-scheduler: the plan on partition short does not fit its limits: $plan" >&2; exit 1 ;;
esac
# Held, so that it stays in Slurm while submit.sh is tried again.
submit "$small_cells" --partition=short --hold
[ "$(squeue -h -j "$job" -o %k | sort -u)" = "corebat-run:$(pwd -P)" ] || { echo "70-scheduler: job $job lacks the run directory's tag: $(squeue -h -j "$job" -o %k | sort -u)" >&2; exit 1; }
[ "$(squeue -h -j "$job" -o %j | sort -u)" = cells ] || { echo "70-scheduler: job $job is not named cells" >&2; exit 1; }
before=$(squeue -h -o %i | wc -l)
for again in "$small_cells" --failed; do
  status=0
  message=$("$workflow/submit.sh" "$again" --partition=short 2>&1 >/dev/null) || status=$?
  case $status:$message in
    "2:"*"job(s) $job of this run directory"*) echo "guard, submit.sh $again while job $job is held: exit code 2: $message" ;;
    *) echo "70-scheduler: submit.sh $again while job $job is held: exit code $status: $message" >&2; exit 1 ;;
  esac
done
[ "$(squeue -h -o %i | wc -l)" -eq "$before" ] || { echo "70-scheduler: the guard let a job through" >&2; exit 1; }
"$workflow/progress.sh" 0 | tee "$tmp/progress.txt"
grep -q '^progress: Slurm tasks of this run directory: .* pending (JobHeldUser)' "$tmp/progress.txt" || { echo "70-scheduler: progress.sh shows no held task of this run directory" >&2; exit 1; }
scontrol release "$job"
"$workflow/progress.sh" --wait 5 | tail -n 1
[ -z "$(squeue -h -j "$job" -o %i 2>/dev/null)" ] || { echo "70-scheduler: progress.sh --wait ended while job $job was in Slurm" >&2; exit 1; }
all_completed "$job"
"$workflow/check.sh" "$small_cells"
cd "$tmp"
rm -rf "$tmp/limits"

echo "== waves: more tasks than one array holds (MaxArraySize 5), each wave after the one before"
new_run "$tmp/waves" 360
cd "$tmp/waves"
# At a second a cell, a minute's time limit holds 60 cells a task of 2
# CPUs: 6 tasks, 5 in the first wave and 1 in the second.
ids=$(CELL_SECONDS=1 "$workflow/submit.sh" 360 --partition=short --time=1 --cpus-per-task=2 2> "$tmp/waves.txt") ||
  { cat "$tmp/waves.txt" >&2; exit 1; }
cat "$tmp/waves.txt"
read -r first second rest <<< "$(echo "$ids" | tr '\n' ' ')"
[[ $first =~ ^[0-9]+$ && $second =~ ^[0-9]+$ && -z $rest ]] || { echo "70-scheduler: submit.sh printed '$ids', not two job ids" >&2; exit 1; }
jobs_submitted+=("$first" "$second")
grep -q "in 6 task(s) (2 waves of at most 5, each after the one before) of up to 60 cells" "$tmp/waves.txt" ||
  { echo "70-scheduler: the plan is not 2 waves of 6 tasks" >&2; exit 1; }
dependency=$(squeue -h -j "$second" -o %E | sort -u)
case $dependency in
  "afterany:$first"*) echo "waves: job $second depends on $dependency" ;;
  *) echo "70-scheduler: the second wave's dependency is '$dependency', not afterany:$first" >&2; exit 1 ;;
esac
"$workflow/progress.sh" --wait 5 | tail -n 2
all_completed "$first"
all_completed "$second"
# The second wave's one task is the plan's task 5, and it began after
# every cell of the first wave ended (the cell logs' START and SECONDS).
head -n 1 "logs/${second}_0.out" | grep -q ": lines 301-360 of cells.txt (60 cells)," ||
  { echo "70-scheduler: the second wave's task ran $(head -n 1 "logs/${second}_0.out")" >&2; exit 1; }
first_end=$(cat "logs/${first}"_*.0.cells | awk -F '\t' '$3 + $4 > end { end = $3 + $4 } END { printf "%.2f", end }')
second_start=$(awk -F '\t' 'NR == 1 || $3 < start { start = $3 } END { printf "%.2f", start }' "logs/${second}_0.0.cells")
awk -v a="$first_end" -v b="$second_start" 'BEGIN { exit !(b >= a) }' ||
  { echo "70-scheduler: the second wave began at $second_start, before the first ended at $first_end" >&2; exit 1; }
echo "waves: jobs $first and $second; the first wave's cells ended at $first_end, the second's began at $second_start"
"$workflow/check.sh" 360
cd "$tmp"
rm -rf "$tmp/waves"

echo "== speed: the same $rate_cells cells with local.sh xargs and through submit.sh"
# Fresh copies of one set of cells, run in turn local, Slurm, Slurm, local
# (on fewer than 8 cores: local, Slurm), so that a drift of the machine's
# speed weighs on both alike; the ratio is of the summed times.
new_run "$tmp/cells" "$rate_cells"
if [ "$cpus" -ge 8 ]; then order="local slurm slurm local"; else order="local slurm"; fi
local_s=0 slurm_s=0 times=
for way in $order; do
  rm -rf "$tmp/rate"
  cp -r "$tmp/cells" "$tmp/rate"
  cd "$tmp/rate"
  start=$(now)
  if [ "$way" = local ]; then
    "$workflow/local.sh" xargs
  else
    submit "$rate_cells"
    wait_job "$job"
  fi
  end=$(now)
  [ "$way" = local ] || all_completed "$job"
  "$workflow/check.sh" "$rate_cells"
  took=$(seconds "$start" "$end")
  times="$times $way $took s,"
  if [ "$way" = local ]; then local_s=$(awk -v a="$local_s" -v b="$took" 'BEGIN { print a + b }')
  else slurm_s=$(awk -v a="$slurm_s" -v b="$took" 'BEGIN { print a + b }'); fi
  cd "$tmp"
done
rm -rf "$tmp/rate" "$tmp/cells"
echo "speed: $rate_cells cells on $cpus cores:${times%,}; local.sh xargs $(awk -v n="$rate_cells" -v t="$local_s" -v k="$order" 'BEGIN { printf "%.0f", n * (split(k, w, " ") / 2) / t }') cells/s, submit.sh $(awk -v n="$rate_cells" -v t="$slurm_s" -v k="$order" 'BEGIN { printf "%.0f", n * (split(k, w, " ") / 2) / t }') cells/s: Slurm against local $(awk -v a="$local_s" -v b="$slurm_s" 'BEGIN { r = a / b; printf "%.3f (%s 0.9)", r, (r >= 0.9 ? "at least" : "BELOW") }')"

# Four tasks; each one's calls past nine tenths of its cells wait at the gate.
fault_cells=$((small_cells / 4))
echo "== preemption: TERM to a whole running task, then submit.sh --failed"
new_run "$tmp/preempt" "$small_cells"
cd "$tmp/preempt"
gate_closed $((3 * fault_cells * 9 / 10))
CELLS_PER_TASK=$fault_cells submit "$small_cells" --cpus-per-task=2
held_task "$job"
echo "preempt: task $task waits at the gate with $(wc -l < "logs/$task.0.cells") of its $fault_cells cells logged"
alter_task scancel --signal=TERM --full "$task"
gate_gone
wait_job "$job"
echo "preempt: task $task signalled: $(in_flight "logs/$task.out"); tasks: $(state_counts "$job")"
caught_in_flight "preempt: the TERM to task $task" "logs/$task.out"
"$workflow/check.sh" --partial "$small_cells"
submit --failed --cpus-per-task=2
wait_job "$job"
all_completed "$job"
echo "preempt: submit.sh --failed: $(state_counts "$job")"
"$workflow/check.sh" "$small_cells"
cd "$tmp"
rm -rf "$tmp/preempt"

echo "== requeue: scontrol requeue of a running task, then everything again"
new_run "$tmp/requeue" "$small_cells"
cd "$tmp/requeue"
gate_closed $((3 * fault_cells * 9 / 10))
CELLS_PER_TASK=$fault_cells submit "$small_cells" --cpus-per-task=2
held_task "$job"
echo "requeue: task $task waits at the gate with $(wc -l < "logs/$task.0.cells") of its $fault_cells cells logged"
# A requeue that never took is caught below, as a task that did not run again.
alter_task scontrol requeue "$task"
requeued_at=$SECONDS
gate_gone
# Slurm holds a requeued task back for about two minutes (its BeginTime),
# so that its first run is gone from the node; starting it earlier with
# scontrol update StartTime=now made its second run fail at times. That
# hold is Slurm's, so it is bounded here, not guessed.
requeue_bound=${REQUEUE_BOUND:-240}
until grep -qs '^cells.sbatch: task .* (run 2) ' "logs/$task.out"; do
  if [ $((SECONDS - requeued_at)) -ge "$requeue_bound" ]; then
    echo "70-scheduler: requeue: task $task did not start again within $requeue_bound s: $(squeue -h -j "$task" -o '%T %r %S' 2>/dev/null)" >&2
    exit 1
  fi
  sleep 0.5
done
echo "requeue: task $task started again $((SECONDS - requeued_at)) s after its requeue (bound $requeue_bound s)"
wait_job "$job"
all_completed "$job"
echo "requeue: task $task requeued: $(in_flight "logs/$task.out"), runs in its log: $(grep -c '^cells.sbatch: task .* on ' "logs/$task.out"); tasks: $(state_counts "$job")"
caught_in_flight "requeue: the requeue of task $task" "logs/$task.out"
task_states "$job" | awk -v t="${task#*_}" '$1 == t && $4 < 1 { exit 1 }' || { echo "70-scheduler: requeue: task $task did not run again" >&2; exit 1; }
"$workflow/check.sh" "$small_cells"
records=$(cat s*/cells.ass | wc -l)
start=$(now)
submit "$small_cells"
wait_job "$job"
end=$(now)
all_completed "$job"
[ "$(cat s*/cells.ass | wc -l)" -eq "$records" ] || { echo "70-scheduler: resubmitting everything added records" >&2; exit 1; }
echo "resubmit everything: $(state_counts "$job")in $(seconds "$start" "$end") s (submission to the end, every cell skipped), records still $records"
"$workflow/check.sh" "$small_cells"
cd "$tmp"
rm -rf "$tmp/requeue"

echo "== scale: $scale_cells cells through submit.sh ($cpus cores)"
new_run "$tmp/scale" "$scale_cells"
cd "$tmp/scale"
start=$(now)
submit "$scale_cells"
wait_job "$job" 3600
end=$(now)
all_completed "$job"
echo "scale: $scale_cells cells in $(seconds "$start" "$end") s ($(awk -v n="$scale_cells" -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", n / (b - a) }') cells/s), $(state_counts "$job")"
"$workflow/check.sh" "$scale_cells"
"$workflow/progress.sh" 0
"$workflow/plot.sh" cells.png
[ "$(head -c 8 cells.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { echo "70-scheduler: plot.sh wrote no PNG" >&2; exit 1; }
files=$(find . | wc -l)
largest=$(find . -type d | while read -r d; do echo "$(find "$d" -mindepth 1 -maxdepth 1 -printf . | wc -c) $d"; done | sort -n | tail -n 1)
echo "plot: cells.png, $(wc -c < cells.png) bytes; run directory: $files files and directories, largest directory: $largest"
[ "$files" -le $((scale_cells / 20)) ] || { echo "70-scheduler: $files files for $scale_cells cells: above one per 20 cells" >&2; exit 1; }
[ "${largest%% *}" -le 1000 ] || { echo "70-scheduler: a directory of more than 1,000 entries: $largest" >&2; exit 1; }
cd "$tmp"
rm -rf "$tmp/scale"

echo "== GNU parallel over 300 cells"
new_run "$tmp/parallel" 300
cd "$tmp/parallel"
"$workflow/local.sh" parallel || { echo "70-scheduler: local.sh parallel: exit code $? (cells that failed)" >&2; exit 1; }
"$workflow/check.sh" 300
cd "$tmp"
rm -rf "$tmp/parallel"

echo "== the one-command demo (xargs)"
TMPDIR=$tmp "$workflow/demo.sh" 300 "$bin"
echo "== 70-scheduler: $(( $(date +%s) - step_start )) s"
