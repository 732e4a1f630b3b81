#!/bin/bash
# The many-cell workflow on a real scheduler, as root on this machine.
#
# Builds: the release configuration (cmake --preset release, build/release;
# CORE_BUILD_DIR names another directory). Then, all under one temporary
# folder and nothing in /etc:
#   1. starts munged (as user munge) and a one-machine Slurm cluster
#      (slurmctld, slurmd) from Debian's slurm-wlm, with SLURM_CONF pointing
#      at the folder's slurm.conf;
#   2. runs examples/workflow/cells.sbatch as a job array over a tessellation
#      of N cells (gen.sh), waits, requires every task to complete with exit
#      code 0, and runs check.sh;
#   3. preemption: a second array over the same cells; while a wave of its
#      tasks runs, scancel --signal=TERM to those running, then scancel of
#      the rest; the list file must hold only whole records, one for every
#      task that completed; resubmitting the tasks that did not complete
#      must give exactly one record per cell;
#   4. the GNU parallel line of examples/workflow/local.sh over the same
#      cells, and the one-command demo (xargs);
# and stops every daemon it started, by pid.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
workflow=$source_dir/examples/workflow
cells=${CELLS:-300}

build=${CORE_BUILD_DIR:-build/release}
echo "== building $build"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" >/dev/null
bin=$(cd "$build" && pwd)
export PATH=$bin:$PATH

for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol scancel parallel qhalf qhull qdelaunay setpriv; do
  command -v "$tool" >/dev/null || { echo "70-scheduler: $tool is missing (.ci/packages.d/scheduler.txt)" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/ci-slurm.XXXXXX)
chmod 755 "$tmp"   # user munge must reach its own folder inside
pids=()
jobs_submitted=()
stop_all() {
  local status=$?
  set +e
  if [ "${#jobs_submitted[@]}" -gt 0 ] && [ "${#pids[@]}" -ge 3 ]; then
    scancel "${jobs_submitted[@]}" 2>/dev/null
    for _ in $(seq 50); do
      [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
      sleep 0.2
    done
  fi
  # slurmd, slurmctld, munged: the last one started first
  for ((k = ${#pids[@]} - 1; k >= 0; k--)); do
    kill "${pids[k]}" 2>/dev/null
    wait "${pids[k]}" 2>/dev/null
  done
  if [ "$status" -ne 0 ]; then
    for log in "$tmp"/log/*; do echo "-- $log"; tail -n 20 "$log"; done
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP

host=$(hostname -s)
cpus=$(nproc)
# One task per CPU, about one wave of tasks a second: on a small machine
# slurmd tells of more CPUs than it has (config_overrides), so that the
# arrays finish in seconds. The cells are short, so a core runs several.
[ "$cpus" -ge 32 ] || cpus=32

# munged, as user munge, with its key, socket, log and seed in the folder.
mkdir -p "$tmp/munge" "$tmp/munge-socket" "$tmp/log" "$tmp/state" "$tmp/spool" "$tmp/run"
chown munge:munge "$tmp/munge" "$tmp/munge-socket"
chmod 700 "$tmp/munge"
chmod 755 "$tmp/munge-socket"   # clients must reach the socket
mungekey --create --keyfile="$tmp/munge/munge.key"
chown munge:munge "$tmp/munge/munge.key"
chmod 400 "$tmp/munge/munge.key"
setpriv --reuid=munge --regid=munge --init-groups \
  munged --foreground --key-file="$tmp/munge/munge.key" --socket="$tmp/munge-socket/munge.socket" \
  --pid-file="$tmp/munge/munged.pid" --seed-file="$tmp/munge/munged.seed" \
  --log-file="$tmp/log/munged.log" > "$tmp/log/munged.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$tmp/munge-socket/munge.socket" ] && break; sleep 0.1; done
[ -S "$tmp/munge-socket/munge.socket" ] || { echo "70-scheduler: munged did not start" >&2; cat "$tmp/log/munged.out" >&2; exit 1; }

export SLURM_CONF=$tmp/slurm.conf
: > "$tmp/plugstack.conf"
cat > "$SLURM_CONF" <<CONF
ClusterName=ci
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$tmp/munge-socket/munge.socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/run/slurmctld.pid
SlurmdPidFile=$tmp/run/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
PlugStackConfig=$tmp/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerParameters=batch_sched_delay=0
MaxArraySize=10001
MinJobAge=3600
ReturnToService=2
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SlurmdParameters=config_overrides
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=ci Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF

slurmctld -D -c > "$tmp/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D > "$tmp/log/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ "$(sinfo -h -o %T 2>/dev/null)" = idle ] && break
  sleep 0.2
done
[ "$(sinfo -h -o %T 2>/dev/null)" = idle ] || { echo "70-scheduler: the node did not come up" >&2; sinfo >&2 || true; exit 1; }
echo "== Slurm $(sinfo -V | awk '{ print $2 }'): node $host, $cpus CPUs ($(nproc) cores)"

# A run directory with the cells, cell.sh and cells.lst.
new_run() {  # DIRECTORY
  mkdir -p "$1"
  (cd "$1" && "$workflow/gen.sh" "$cells" && cp "$workflow/cell.sh" "$workflow/cells.sbatch" .)
}

# Waits until the job has no task pending, running or completing.
wait_job() {  # JOB
  local _
  for _ in $(seq 1200); do
    [ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  echo "70-scheduler: job $1 did not end in 120 s" >&2
  return 1
}

# The job's tasks, one line each: INDEX STATE EXITCODE.
task_states() {  # JOB
  scontrol -o show job "$1" | awk '{
    id = state = code = ""
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^ArrayTaskId=/) id = substr($i, 13)
      else if ($i ~ /^JobState=/) state = substr($i, 10)
      else if ($i ~ /^ExitCode=/) code = substr($i, 10)
    }
    print id, state, code
  }' | sort -n
}

# Requires every task of the job to have completed with exit code 0.
all_completed() {  # JOB COUNT
  local done_ok
  done_ok=$(task_states "$1" | awk '$2 == "COMPLETED" && $3 == "0:0"' | wc -l)
  if [ "$done_ok" -ne "$2" ]; then
    echo "70-scheduler: job $1: $done_ok of $2 tasks completed with exit code 0:" >&2
    task_states "$1" | awk '!($2 == "COMPLETED" && $3 == "0:0")' | head >&2
    return 1
  fi
}

# Submits the array from the current directory; sets job.
submit() {  # ARRAY
  job=$(sbatch --parsable --array="$1" cells.sbatch)
  job=${job%%;*}
  jobs_submitted+=("$job")
}

echo "== Slurm job array over $cells cells"
new_run "$tmp/array"
cd "$tmp/array"
start=$(date +%s.%N)
submit "0-$((cells - 1))"
wait_job "$job"
end=$(date +%s.%N)
all_completed "$job" "$cells"
echo "array: $cells tasks completed with exit code 0 in $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s"
"$workflow/check.sh" "$cells"

echo "== preemption: scancel --signal=TERM, then scancel, while the array runs"
new_run "$tmp/preempt"
cd "$tmp/preempt"
submit "0-$((cells - 1))"
# Once a quarter of the cells is recorded, the tasks still to come are
# cancelled: TERM to those running (--full: to the batch script and all its
# processes, as a time limit or a preemption does), then the cancel, which
# kills what is left and drops the pending tasks.
for _ in $(seq 600); do
  [ -f cells.ass ] && [ "$(wc -l < cells.ass)" -ge $((cells / 4)) ] && break
  sleep 0.05
done
# ... as a wave of tasks starts (one task per CPU, about one wave a second).
running=0
for _ in $(seq 400); do
  running=$(squeue -h -j "$job" -t RUNNING -o %i | wc -l)
  [ "$running" -ge $((cpus / 2)) ] && break
  sleep 0.02
done
# scancel --signal retries for seconds on a task that is just starting or
# ending; meanwhile the array would go on, so the cancel follows at once.
scancel --signal=TERM --full --state=RUNNING "$job" &
term=$!
sleep 0.2
scancel "$job"
wait "$term" || true
wait_job "$job"
task_states "$job" > states.txt
completed=$(awk '$2 == "COMPLETED" && $3 == "0:0"' states.txt | wc -l)
echo "preempt: $running tasks running when signalled; afterwards: $(awk '{ print $2 }' states.txt | sort | uniq -c | awk '{ printf "%s %s  ", $2, $1 }')"
"$workflow/check.sh" --partial "$cells"
# Every task that completed has its record.
missing=0
while read -r index state code; do
  if [ "$state" = COMPLETED ] && [ "$code" = 0:0 ]; then
    grep -q "^$(printf c%05d "$index")," cells.ass || { echo "preempt: task $index completed, its cell has no record" >&2; missing=$((missing + 1)); }
  elif [ "$state" = COMPLETED ]; then
    echo "preempt: task $index completed with exit code $code" >&2; missing=$((missing + 1))
  fi
done < states.txt
[ "$missing" -eq 0 ]
echo "preempt: records $(wc -l < cells.ass), every one of the $completed completed tasks has its record"
# Resubmit the tasks that did not complete (cancelled pending tasks have no
# record of their own in scontrol, so: every index less the completed ones),
# as a list of index ranges.
awk -v n="$cells" '$2 == "COMPLETED" && $3 == "0:0" { done[$1] = 1 }
  END { for (i = 0; i < n; i++) if (!(i in done)) print i }' states.txt > again.txt
count=$(wc -l < again.txt)
again=$(awk '
  NR == 1 { lo = hi = $1; next }
  $1 == hi + 1 { hi = $1; next }
  { out = out (out ? "," : "") (lo == hi ? lo : lo "-" hi); lo = hi = $1 }
  END { if (NR) print out (out ? "," : "") (lo == hi ? lo : lo "-" hi) }' again.txt)
if [ "$count" -eq 0 ]; then
  echo "preempt: the cancel came too late: every task had completed" >&2
  exit 1
fi
echo "preempt: resubmitting $count tasks: $again"
submit "$again"
wait_job "$job"
all_completed "$job" "$count"
"$workflow/check.sh" "$cells"

echo "== GNU parallel over the same $cells cells"
new_run "$tmp/parallel"
cd "$tmp/parallel"
"$workflow/local.sh" parallel || { echo "70-scheduler: local.sh parallel: exit code $? (cells that failed)" >&2; exit 1; }
"$workflow/check.sh" "$cells"

echo "== the one-command demo (xargs)"
TMPDIR=$tmp "$workflow/demo.sh" "$cells" "$bin"
