#!/bin/sh
# submit.sh [--dry-run] [--force] N [SBATCH-OPTIONS...]: submits the first N
# cells of the run directory (cells.txt) as one Slurm job array of
# cells.sbatch, in chunks.
# submit.sh [--dry-run] [--force] --failed [--with-bad-input] [--retries R]
# [SBATCH-OPTIONS...]: submits the cells of cells.txt without a record in
# their shard's list file, less those that cannot come out better: a cell
# whose last cell-log line (logs/*.cells, read in the order ls gives) says
# exit 2, bad input (--with-bad-input takes them too), and a cell that
# failed (any exit but 0, 143 and 7: a signal, a host's failed scratch) in
# R attempts or more (default 3). The plan says how many were left out,
# and why.
#
# Run it in the run directory: gen.sh's cells and cells.txt. It takes
# cell.sh, chunk.sh and cells.sbatch from its own directory W (an install's
# libexec/corebat-corelist, or workflow/ of a checkout), never from the run
# directory, submits W/cells.sbatch and passes W on to the tasks in
# CORE_WORKFLOW_DIR, and the run's id (its run.txt, corerun run) in
# CORE_RUN: sbatch exports the environment (--export=ALL, the default), and
# an --export of NONE or of a list of variables, given or in SBATCH_EXPORT,
# gets both added. A task refuses to run a cell once the run directory
# holds another run (gen.sh --force while the job waited). submit.sh's own options come
# first; the rest go on to sbatch (--partition, --account, --qos, --time,
# --cpus-per-task ...).
#
# The plan, on standard error, with the limits it read (scontrol: the
# partition given, else the default one, its nodes, the configuration):
#   - CPUs per task: --cpus-per-task of the options, else the fewest CPUs of
#     a node of the partition, and at most the partition's MaxCPUsPerNode.
#   - Seconds a cell: CELL_SECONDS when set, as it is; else 3 times what
#     cell.sh --time-cells measures on this machine (20 cells of the run
#     computed in a scratch directory, nothing of the run changed; the
#     compute nodes may be slower, and cells vary); else (a dry run, or the
#     timing failed) a second. The plan says which.
#   - Chunk: CELLS_PER_TASK cells when that is set, else 2,000 cells per CPU
#     of a task (about a minute at 30 ms a cell).
#   - Tasks: the cells over the chunk, at most MaxArraySize, a tenth of
#     MaxJobCount (every task counts as a job) and 400 (logs/ gets two
#     files a task, and a file a requeue: it stays under a thousand); above
#     that the chunk grows.
#   - Waves: where the time limit keeps the chunk too small for that many
#     tasks, the plan's tasks go in waves, arrays of at most that many
#     tasks, each submitted with --dependency=afterany on the one before
#     (a waiting wave is one job in Slurm), as many as a tenth of
#     MaxJobCount leaves beside a running wave's tasks; beyond that it is
#     refused, with the most cells that fit. A chunk of more than one shard (2,000 cells) is made of
#     whole shards, so that each shard's list file has one writer (not so
#     for --failed, whose cells lie anywhere).
#   - Time limit: the options' --time, else the chunk's seconds on each CPU
#     of the task plus 10 minutes, at most the partition's MaxTime. Under a
#     time limit of T (the options' or MaxTime) the chunk shrinks until its
#     cells fit T less a margin of min(10 minutes, T / 2).
#   - A CELLS_PER_TASK of yours is kept as it is, or refused with the
#     reason and the value that would do: one that makes more tasks than
#     allowed, one above a shard that is not whole shards, or one whose
#     task's cells do not fit the time limit.
#   - Memory: --mem-per-cpu=100M where every node of the partition declares
#     its memory (RealMemory above 1) and the options ask for none.
# Every submission is tagged --job-name=cells --comment=corebat-run:DIR (DIR
# the run directory, pwd -P), after the options, so that progress.sh and the
# guard below find the jobs of this run directory.
#
# Before anything is submitted: cell.sh --trial on this machine; the guard,
# which refuses while a job of this run directory has tasks pending,
# running, completing, configuring or suspended (--force submits all the
# same: cells in flight may then be recorded twice); and sbatch --test-only
# with the very options of the submission. --dry-run prints the plan and,
# on standard output, the sbatch command line (for waves a script for sh,
# a line a wave), and submits nothing (it writes the cell list the command
# names, and runs no trial or preflight). Standard output: the job id (a
# line a wave), and nothing else.
#
# Exit code 0 when the job is submitted, with --dry-run, or with --failed
# when no cell is left to run; 2 with nothing submitted: bad input (no cells
# here, N not a number or more than the cells, no Slurm on PATH), a plan
# that does not fit the site's limits (a --time above MaxTime, more tasks
# than allowed), a failed trial, a job of this run directory in Slurm, or
# sbatch --test-only's refusal; else sbatch's (1 when a later wave is
# refused: the waves before it are in Slurm, and submit.sh --failed after
# them runs the rest).
set -eu
usage="usage: submit.sh [--dry-run] [--force] N [SBATCH-OPTIONS...] | submit.sh [--dry-run] [--force] --failed [--with-bad-input] [--retries R] [SBATCH-OPTIONS...]"
bad() { echo "submit.sh: $1" >&2; exit 2; }
export LC_ALL=C

n='' failed=0 dry_run=0 force=0 with_bad=0 retries=3
while [ "$#" -gt 0 ]; do
  case $1 in
    --dry-run) dry_run=1 ;;
    --force) force=1 ;;
    --failed) failed=1 ;;
    --with-bad-input) with_bad=1 ;;
    --retries) [ "$#" -ge 2 ] || bad "--retries needs R ($usage)"; retries=$2; shift ;;
    --retries=*) retries=${1#*=} ;;
    -*) break ;;
    *) [ -z "$n" ] || bad "N given twice ($usage)"; n=$1 ;;
  esac
  shift
done
case $retries in ''|*[!0-9]*|0) bad "--retries needs a number above 0, not '$retries'" ;; esac
if [ "$failed" -eq 1 ]; then
  [ -z "$n" ] || bad "N and --failed together ($usage)"
else
  # shellcheck disable=SC2015 # two tests: refused unless both hold
  [ "$with_bad" -eq 0 ] && [ "$retries" -eq 3 ] || bad "--with-bad-input and --retries go with --failed ($usage)"
  case $n in
    '') bad "$usage" ;;
    *[!0-9]*) bad "N must be a number of cells, not '$n' ($usage)" ;;
  esac
  [ "$n" -ge 1 ] || bad "N must be at least 1"
fi
[ -s cells.txt ] || bad "no cells here ($PWD has no cells.txt): run gen.sh N in the run directory first"
# The directory of this script, by the shell alone: PATH may lack dirname.
case $0 in */*) workflow=${0%/*} ;; *) workflow=. ;; esac
workflow=$(cd "$workflow" && pwd)
for script in cell.sh chunk.sh cells.sbatch; do
  [ -f "$workflow/$script" ] || bad "no $script beside submit.sh in $workflow: an incomplete install of the workflow"
done
for tool in sbatch scontrol squeue; do
  command -v "$tool" >/dev/null || bad "$tool is not on PATH: no Slurm here (module load slurm?)"
done
run=$(pwd -P)
tag=corebat-run:$run
# The run's id, from its manifest (corerun run; none in a run directory of
# an earlier gen.sh): the tasks get it in CORE_RUN, and each refuses to run
# a cell once the directory holds another run.
corerun=${CORERUN:-corerun}
held=0
manifest=$("$corerun" run) || held=$?
case $held in
  0) run_id=${manifest%% *} ;;
  1) run_id= ;;
  *) bad "the run here cannot be read (corerun run, $(command -v "$corerun" || echo "not on PATH")); gen.sh makes it again" ;;
esac

# The options that submit.sh reads (the last of each wins, as in sbatch).
cpus_given='' partition='' time_given='' memory_given=0 previous='' signal_given=0
export_seen=0 export_given=''
for option in "$@"; do
  case $previous in
    -c|--cpus-per-task) cpus_given=$option ;;
    -p|--partition) partition=$option ;;
    -t|--time) time_given=$option ;;
    --export) export_seen=1 export_given=$option ;;
  esac
  case $option in
    --export=*) export_seen=1 export_given=${option#*=} ;;
    --cpus-per-task=*) cpus_given=${option#*=} ;;
    -c?*) cpus_given=${option#-c} ;;
    --partition=*) partition=${option#*=} ;;
    -p?*) partition=${option#-p} ;;
    --time=*) time_given=${option#*=} ;;
    -t?*) time_given=${option#-t} ;;
    --mem|--mem=*|--mem-per-cpu|--mem-per-cpu=*|--mem-per-gpu|--mem-per-gpu=*) memory_given=1 ;;
    --signal|--signal=*) signal_given=1 ;;
  esac
  previous=$option
done
case $cpus_given in *[!0-9]*|0) bad "--cpus-per-task must be a number above 0, not '$cpus_given'" ;; esac

# A Slurm time (MINUTES, MINUTES:SECONDS, HOURS:MINUTES:SECONDS, DAYS-HOURS,
# DAYS-HOURS:MINUTES, DAYS-HOURS:MINUTES:SECONDS) in seconds; "inf" for no
# limit; nothing when it is not a time.
seconds_of() {
  awk -v t="$1" 'BEGIN {
    if (t ~ /^(UNLIMITED|INFINITE|unlimited|infinite|0)$/) { print "inf"; exit }
    if (t ~ /^[0-9]+-/) { days = t; sub(/-.*/, "", days); t = substr(t, length(days) + 2); with_days = 1 }
    if (t !~ /^[0-9]+(:[0-9]+(:[0-9]+)?)?$/) exit
    k = split(t, p, ":")
    if (with_days) { h = p[1]; m = p[2]; s = p[3] }
    else if (k == 3) { h = p[1]; m = p[2]; s = p[3] }
    else { m = p[1]; s = p[2] }
    print ((days * 24 + h) * 60 + m) * 60 + s
  }'
}
# The value of KEY=VALUE among the words of a line of scontrol -o.
field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p" | head -n 1; }

# The partition, its nodes and the configuration.
partitions=$(scontrol -o show partition) || bad "scontrol show partition failed: no Slurm controller answers"
if [ -n "$partition" ]; then
  partition=${partition%%,*}
  line=$(echo "$partitions" | grep -m 1 "^PartitionName=$partition " || true)
  [ -n "$line" ] || bad "no partition '$partition' here (scontrol show partition)"
else
  line=$(echo "$partitions" | grep -m 1 ' Default=YES ' || true)
  [ -n "$line" ] || bad "no default partition here: give --partition"
  partition=$(field "$line" PartitionName)
fi
max_time=$(field "$line" MaxTime)
max_cpus=$(field "$line" MaxCPUsPerNode)
max_time_s=$(seconds_of "$max_time")
[ -n "$max_time_s" ] || bad "cannot read the MaxTime '$max_time' of partition $partition"
case $max_cpus in *[!0-9]*|'') max_cpus= ;; esac
# CPUEfctv (the CPUs left to jobs) where Slurm shows it, else CPUTot.
nodes=$(scontrol -o show node | awk -v p="$partition" '{
    cpus = memory = in_partition = ""
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^CPUTot=/ && cpus == "") cpus = substr($i, 8)
      else if ($i ~ /^CPUEfctv=/) cpus = substr($i, 10)
      else if ($i ~ /^RealMemory=/) memory = substr($i, 12)
      else if ($i ~ /^Partitions=/) in_partition = index("," substr($i, 12) ",", "," p ",")
    }
    if (in_partition) print cpus, memory
  }') || bad "scontrol show node failed: no Slurm controller answers"
node_cpus=$(echo "$nodes" | awk 'NF { print $1 }' | sort -n | head -n 1)
node_memory=$(echo "$nodes" | awk 'NF { print $2 }' | sort -n | head -n 1)
case $node_cpus in ''|*[!0-9]*|0) bad "cannot tell the CPUs of a node of partition $partition (scontrol show node gave '$node_cpus'); give --cpus-per-task" ;; esac
case $node_memory in ''|*[!0-9]*) node_memory=1 ;; esac

config=$(scontrol show config) || bad "scontrol show config failed: no Slurm controller answers"
limit() { echo "$config" | awk -v key="$1" '$1 == key { print $3 }'; }
max_array=$(limit MaxArraySize)
max_jobs=$(limit MaxJobCount)
case $max_array in ''|*[!0-9]*) max_array=1001 ;; esac
case $max_jobs in ''|*[!0-9]*) max_jobs=10000 ;; esac
max_tasks=$((max_jobs / 10))
[ "$max_tasks" -le "$max_array" ] || max_tasks=$max_array
[ "$max_tasks" -le 400 ] || max_tasks=400
[ "$max_tasks" -ge 1 ] || max_tasks=1

# CPUs and time limit against the partition's.
cpus=${cpus_given:-$node_cpus}
capped=
if [ -n "$max_cpus" ] && [ "$cpus" -gt "$max_cpus" ]; then
  capped=" (${cpus_given:+yours }$cpus capped at MaxCPUsPerNode)"
  cpus=$max_cpus
fi
if [ -n "$time_given" ]; then
  time_s=$(seconds_of "$time_given")
  [ -n "$time_s" ] || bad "--time=$time_given is not a Slurm time"
  if [ "$max_time_s" != inf ] && { [ "$time_s" = inf ] || [ "$time_s" -gt "$max_time_s" ]; }; then
    bad "--time=$time_given is above the MaxTime $max_time of partition $partition: the job would never start; give at most --time=$((max_time_s / 60))"
  fi
fi
memory=
if [ "$node_memory" -gt 1 ] && [ "$memory_given" -eq 0 ]; then memory=--mem-per-cpu=100M; fi

# The guard: no second job over the cells of this run directory.
queue=$(squeue -h -r -n cells -t PENDING,RUNNING,COMPLETING,CONFIGURING,SUSPENDED -o '%F|%k') ||
  bad "squeue failed: no Slurm controller answers"
in_flight=$(echo "$queue" | awk -v tag="|$tag" 'substr($0, length($0) - length(tag) + 1) == tag {
    sub(/\|.*/, ""); if (!seen[$0]++) printf "%s%s", (n++ ? " " : ""), $0
  }')
if [ -n "$in_flight" ] && [ "$force" -eq 0 ]; then
  message="job(s) $in_flight of this run directory ($run) still have tasks in Slurm: their cells would run twice; wait for them (progress.sh --wait), or give --force"
  [ "$dry_run" -eq 1 ] || bad "$message"
  echo "submit.sh: --dry-run: a submission would be refused now: $message" >&2
fi

# The cells of this submission.
mkdir -p logs lists
total=$(wc -l < cells.txt)
left_out=
if [ "$failed" -eq 0 ]; then
  [ "$n" -le "$total" ] || bad "N is $n, but cells.txt lists $total cells"
  if [ "$n" -eq "$total" ]; then
    list=cells.txt
  else
    list=lists/first-$n.txt
    head -n "$n" cells.txt > "$list"
  fi
else
  list=lists/failed-$(date -u +%Y%m%dT%H%M%SZ)-$$.txt
  # The cells without a record, less bad input and those given up, by the
  # rules of corerun (corerun(1)): the record rule and the cell-log rule.
  if [ "$with_bad" -eq 0 ]; then
    counts=$("$corerun" to-run --retries "$retries" "$list")
  else
    counts=$("$corerun" to-run --with-bad-input --retries "$retries" "$list")
  fi || bad "corerun ($(command -v "$corerun" || echo "not on PATH")) could not read the run directory"
  read -r unrecorded bad_input given_up n _ <<EOF
$counts
EOF
  bad_shown="$bad_input left out as bad input: exit 2 in their last attempt, --with-bad-input takes them"
  [ "$with_bad" -eq 0 ] || bad_shown="bad input taken (--with-bad-input)"
  left_out=", of $unrecorded without a record ($bad_shown; $given_up left out after $retries failed attempts or more, --retries)"
  if [ "$n" -eq 0 ]; then
    rm -f "$list"
    echo "submit.sh: no cell of cells.txt left to run$left_out; nothing submitted" >&2
    exit 0
  fi
fi

# Seconds a cell, as the plan budgets them: CELL_SECONDS when set (yours,
# as it is); else 3 times what cell.sh --time-cells measures here (20
# cells of this run computed in a scratch directory, none recorded: the
# compute nodes may be slower, and cells vary); else (a dry run, or the
# timing failed) a second.
budget_from=
if [ -n "${CELL_SECONDS:-}" ]; then
  budget=$CELL_SECONDS budget_from="CELL_SECONDS"
elif [ "$dry_run" -eq 0 ] && measured=$(sh "$workflow/cell.sh" --time-cells 20 2>/dev/null) && [ -n "$measured" ]; then
  budget=$(awk -v m="$measured" 'BEGIN { printf "%.4f", 3 * m }')
  budget_from="3 x the $measured s a cell measured here on 20 cells"
else
  budget=1 budget_from="not measured (a dry run, or cell.sh --time-cells failed): CELL_SECONDS=S plans with S"
fi
awk -v b="$budget" 'BEGIN { exit !(b ~ /^[0-9]*\.?[0-9]+$/ && b > 0) }' ||
  bad "CELL_SECONDS must be a number of seconds above 0, not '$budget'"
# The cells that SECONDS on each of the task's CPUs hold; the minutes that
# CELLS take on them.
cells_in() { awk -v s="$1" -v c="$cpus" -v b="$budget" 'BEGIN { print int(s * c / b) }'; }
minutes_of() {
  awk -v n="$1" -v c="$cpus" -v b="$budget" 'BEGIN { q = n * b / c; if (q > int(q)) q = int(q) + 1; print int(q / 60) }'
}

# The chunk: the task cap first, then whole shards, then the time limit. A
# CELLS_PER_TASK of yours is kept as it is, or refused with the reason.
chunk_given=${CELLS_PER_TASK:-}
chunk=${CELLS_PER_TASK:-$((2000 * cpus))}
case $chunk in ''|*[!0-9]*|0) bad "CELLS_PER_TASK must be a number above 0" ;; esac
if [ "$(((n + chunk - 1) / chunk))" -gt "$max_tasks" ]; then
  [ -z "$chunk_given" ] ||
    bad "CELLS_PER_TASK=$chunk_given makes $(((n + chunk - 1) / chunk)) tasks of $n cells, and at most $max_tasks are allowed (MaxArraySize $max_array, MaxJobCount $max_jobs): give CELLS_PER_TASK=$(((n + max_tasks - 1) / max_tasks)) or more, or leave it to submit.sh"
  chunk=$(((n + max_tasks - 1) / max_tasks))
fi
shard=$(awk -F/ 'NR == 1 { first = $1 } $1 == first { count++ } END { print count }' cells.txt)
whole_shards() {  # CHUNK ROUND: whole shards over cells.txt (ROUND up or down)
  if [ "$failed" -eq 1 ] || [ "$1" -le "$shard" ]; then echo "$1"
  elif [ "$2" = up ]; then echo $((($1 + shard - 1) / shard * shard))
  else echo $(($1 / shard * shard)); fi
}
if [ -n "$chunk_given" ] && [ "$(whole_shards "$chunk" up)" -ne "$chunk" ]; then
  bad "CELLS_PER_TASK=$chunk_given is more than a shard ($shard cells) but not whole shards, so two tasks would write one shard's list file: give $((chunk / shard * shard)) or $(whole_shards "$chunk" up)"
fi
chunk=$(whole_shards "$chunk" up)
if [ -n "$time_given" ]; then
  limit_s=$time_s time_option=
else
  minutes=$(($(minutes_of "$chunk") + 1 + 10))
  limit_s=$((minutes * 60))
  if [ "$max_time_s" != inf ] && [ "$limit_s" -gt "$max_time_s" ]; then limit_s=$max_time_s; fi
  time_option=--time=$((limit_s / 60))
fi
margin=0
if [ "$limit_s" != inf ]; then
  margin=$((limit_s / 2)); [ "$margin" -le 600 ] || margin=600
  fit=$(cells_in $((limit_s - margin)))
  [ "$fit" -ge 1 ] || bad "a time limit of $limit_s s leaves no time for a cell (at $budget s a cell: $budget_from)"
  in_task=$chunk
  [ "$in_task" -le "$n" ] || in_task=$n
  if [ -n "$chunk_given" ] && [ "$in_task" -gt "$fit" ]; then
    bad "CELLS_PER_TASK=$chunk_given does not fit: at $budget s a cell ($budget_from) on $cpus CPUs, a task's time limit of $((limit_s / 60)) minutes less a margin of $((margin / 60)) holds $fit cells: give CELLS_PER_TASK=$fit or fewer, or a longer --time"
  fi
  if [ -z "$chunk_given" ] && [ "$chunk" -gt "$fit" ]; then
    chunk=$(whole_shards "$fit" down)
    # Whole shards only where they still fit the task cap.
    [ "$(((n + chunk - 1) / chunk))" -le "$max_tasks" ] || chunk=$fit
  fi
fi
tasks=$(((n + chunk - 1) / chunk))
# Waves: more tasks than one array may hold go in arrays of at most
# max_tasks tasks, each waiting for the one before it to end
# (--dependency=afterany), so that the site's limits hold at every moment.
# A wave waiting is one job in Slurm; at most MaxJobCount / 10 jobs, the
# running wave's tasks among them.
waves=$(((tasks + max_tasks - 1) / max_tasks))
max_waves=$((max_jobs / 10 - max_tasks + 1))
[ "$max_waves" -ge 1 ] || max_waves=1
if [ "$waves" -gt "$max_waves" ]; then
  bad "$n cells do not fit: at $budget s a cell ($budget_from) on each of $cpus CPUs, a task holds $chunk cells, so they need $tasks tasks, $waves waves of at most $max_tasks (MaxArraySize $max_array, MaxJobCount $max_jobs), and at most $max_waves waves are allowed: $((max_waves * max_tasks * chunk)) cells at most; give more CPUs, a longer --time where the partition allows one, or a smaller run"
fi

# A clean stop before the time limit: USR1 to the task's shell (chunk.sh),
# a tenth of the limit before it (one to five minutes; half of a limit
# below two minutes), unless the options give a --signal of their own.
# The task then starts no more cells and records those it computed.
signal_option=
if [ "$signal_given" -eq 0 ] && [ "$limit_s" != inf ]; then
  before=$((limit_s / 10))
  [ "$before" -ge 60 ] || before=60
  [ "$before" -le 300 ] || before=300
  [ "$limit_s" -ge 120 ] || before=$((limit_s / 2))
  signal_option=--signal=B:USR1@$before
fi

# The tasks find cell.sh and chunk.sh through CORE_WORKFLOW_DIR (Slurm runs
# its own copy of cells.sbatch), and the run through CORE_RUN: with the
# whole environment exported they go along; an --export of NONE or of a list of variables (the options'
# last, else SBATCH_EXPORT) is given again with it added, after the
# options, so that it takes effect.
CORE_WORKFLOW_DIR=$workflow CORE_RUN=$run_id
export CORE_WORKFLOW_DIR CORE_RUN
if [ "$export_seen" -eq 0 ] && [ -n "${SBATCH_EXPORT:-}" ]; then export_seen=1 export_given=$SBATCH_EXPORT; fi
export_option=''
if [ "$export_seen" -eq 1 ]; then
  case $export_given in
    ALL|ALL,*) ;;
    NONE|'') export_option=--export=CORE_WORKFLOW_DIR,CORE_RUN ;;
    *) export_option=--export=$export_given,CORE_WORKFLOW_DIR,CORE_RUN ;;
  esac
fi

# The command; the tags and submit.sh's choices after the options, so that
# they take effect.
cpus_option=
[ -n "$cpus_given" ] && [ -z "$capped" ] || cpus_option=--cpus-per-task=$cpus
set -- --parsable "$@" --job-name=cells "--comment=$tag" \
  ${cpus_option:+"$cpus_option"} ${time_option:+"$time_option"} ${memory:+"$memory"} \
  ${export_option:+"$export_option"} ${signal_option:+"$signal_option"}
# Wave K (from 0) is the array of tasks K*max_tasks ... of the plan:
# cells.sbatch's third argument, its first task, when K is not 0.
wave_tasks() { w=$(($1 * max_tasks)); [ $((tasks - w)) -le "$max_tasks" ] && echo $((tasks - w)) || echo "$max_tasks"; }

time_shown=${time_option#--time=}
[ -n "$time_shown" ] || time_shown="$time_given (yours)"
cpus_shown=$cpus${capped:-${cpus_given:+ (yours)}}
if [ -n "$memory" ]; then memory_shown=$memory
elif [ "$memory_given" -eq 1 ]; then memory_shown="memory: yours"
else memory_shown="no --mem-per-cpu"; fi
[ "$node_memory" -gt 1 ] || memory_shown="$memory_shown (RealMemory not declared)"
waves_shown=
[ "$waves" -eq 1 ] || waves_shown=" ($waves waves of at most $max_tasks, each after the one before)"
echo "submit.sh: ${run_id:+run $run_id: }$n cells of $list$left_out in $tasks task(s)$waves_shown of up to $chunk cells, --cpus-per-task=$cpus_shown --time=$time_shown, $memory_shown; partition $partition: MaxTime $max_time, MaxCPUsPerNode ${max_cpus:-UNLIMITED}, node CPUs $node_cpus, RealMemory $node_memory; MaxArraySize $max_array, MaxJobCount $max_jobs: at most $max_tasks tasks; at $budget s a cell ($budget_from), a margin of $((margin / 60)) minutes" >&2

if [ "$dry_run" -eq 1 ]; then
  # The command line as sh reads it back: each word quoted where it needs
  # it. Waves: a script for sh, a line a wave, each after the job before.
  quoted() {
    case $1 in
      *[!A-Za-z0-9_,./:=@%+-]*|'') printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
      *) printf '%s' "$1" ;;
    esac
  }
  command=
  for word in "$@"; do command="$command $(quoted "$word")"; done
  script_words="$(quoted "$workflow/cells.sbatch") $(quoted "$list") $chunk"
  if [ "$waves" -eq 1 ]; then
    printf 'sbatch%s --array=0-%s %s\n' "$command" $((tasks - 1)) "$script_words"
    exit 0
  fi
  echo 'set -e'
  k=0
  while [ "$k" -lt "$waves" ]; do
    after='' first=''
    # shellcheck disable=SC2016 # the job id of the line before, when sh runs it
    [ "$k" -eq 0 ] || after=' "--dependency=afterany:${job%%;*}"' first=" $((k * max_tasks))"
    # shellcheck disable=SC2016 # a line for sh to run
    printf 'job=$(sbatch%s%s --array=0-%s %s%s) && echo "${job%%%%;*}"\n' \
      "$command" "$after" $(($(wave_tasks "$k") - 1)) "$script_words" "$first"
    k=$((k + 1))
  done
  exit 0
fi

sh "$workflow/cell.sh" --trial || bad "the programs on PATH failed cell.sh's trial; nothing submitted"
preflight=$(sbatch --test-only "$@" "--array=0-$(($(wave_tasks 0) - 1))" "$workflow/cells.sbatch" "$list" "$chunk" 2>&1) || {
  echo "$preflight" | sed 's/^/  /' >&2
  bad "sbatch --test-only refused the job; nothing submitted"
}
job=$(sbatch "$@" "--array=0-$(($(wave_tasks 0) - 1))" "$workflow/cells.sbatch" "$list" "$chunk")
# The run's scope widens to the cells asked for (corerun scope): the check
# of a trial, submit.sh --failed and progress.sh stay within it.
if [ "$failed" -eq 0 ]; then
  "$corerun" scope "$n" > /dev/null || echo "submit.sh: lists/scope could not be written" >&2
fi
echo "${job%%;*}"
k=1
while [ "$k" -lt "$waves" ]; do
  job=$(sbatch "$@" "--dependency=afterany:${job%%;*}" "--array=0-$(($(wave_tasks "$k") - 1))" \
    "$workflow/cells.sbatch" "$list" "$chunk" $((k * max_tasks))) || {
    echo "submit.sh: wave $((k + 1)) of $waves was refused by sbatch (the waves before it are in Slurm): once they have ended, submit.sh --failed runs the rest" >&2
    exit 1
  }
  echo "${job%%;*}"
  k=$((k + 1))
done
