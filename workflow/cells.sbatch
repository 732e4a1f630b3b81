#!/bin/sh
# Slurm batch script for a job array over chunks of cells. submit.sh submits
# it from the run directory (gen.sh's cells and cells.txt), choosing the
# chunk size, the number of tasks and the time limit:
#
#   sbatch --array=0-$((TASKS - 1)) --cpus-per-task=C --time=MINUTES W/cells.sbatch LIST CHUNK
#
# A plan of more tasks than one array may hold goes in waves, each an array
# after the one before (--dependency=afterany): wave K's cells.sbatch gets a
# third argument FIRST, the plan's task that its task 0 is, and its task i
# is the plan's task FIRST + i.
#
# Slurm keeps a copy of this script and runs that copy, so it finds the
# workflow's other scripts (cell.sh, chunk.sh) in the directory that
# CORE_WORKFLOW_DIR names: submit.sh sets it to its own directory W and
# passes it on with the job. A task takes the scripts of W as they are when
# it starts: a run goes on with the version installed there.
#
# The plan's task i runs the cells on lines i*CHUNK+1 ... (i+1)*CHUNK of LIST (cells.txt,
# or submit.sh's list of the cells to run again; the last task's chunk ends
# with LIST) with chunk.sh, on the task's C CPUs at once (a worker on each
# CPU: SLURM_CPUS_PER_TASK). First it prints the lines and the count of its
# cells and runs cell.sh's trial of the programs, and ends at once with exit
# code 2 when they are not the right ones, or when the run directory holds
# another run than the one submitted (CORE_RUN, submit.sh's: gen.sh
# --force while the job waited). The task's exit code is 0 when
# every cell of its chunk is recorded, 1 when one is not, 143 on a signal.
# Its log logs/JOB_TASK.out holds each failed cell's reason and ends with
# "cells.sbatch: task JOB_TASK: N cells: D done, S skipped, F failed"; each
# cell's line goes to logs/JOB_TASK.ATTEMPT.cells. A requeued task appends to
# its log and writes a cell log of its next attempt.
#
# A cell takes about 2.5 MB and well under a second of one CPU; a task holds
# one cell per CPU at a time. submit.sh asks for the memory where the nodes
# declare theirs. Its scratch directory under TMPDIR (node-local on most
# clusters) holds the input files of its cells (about 1.5 KB a cell) and
# the results of up to 100 cells a CPU (about 1 MB) until they are packed
# into their shard.
#SBATCH --job-name=cells
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --time=30
#SBATCH --output=logs/%A_%a.out
#SBATCH --open-mode=append
#SBATCH --requeue
set -eu

# The programs on the compute node: corebat, corelist, qhalf and qhull must
# be on PATH here. sbatch passes the submitting shell's environment on
# (--export=ALL, the default); with --export=NONE, or where the compute
# nodes' software differs from the login node's, set PATH or load the
# modules in the run directory's cells.env, which every task reads (with
# sh's ".") before anything else, for example:
#   module load qhull
#   PATH=/opt/corebat-corelist/bin:$PATH; export PATH

list=${1:?usage: cells.sbatch LIST CHUNK [FIRST] (submit.sh passes them)}
chunk=${2:?usage: cells.sbatch LIST CHUNK [FIRST] (submit.sh passes them)}
wave_first=${3:-0}
case $chunk$wave_first in *[!0-9]*) echo "usage: cells.sbatch LIST CHUNK [FIRST]: numbers" >&2; exit 2 ;; esac
cd "$SLURM_SUBMIT_DIR"
task=${SLURM_ARRAY_JOB_ID}_$SLURM_ARRAY_TASK_ID
cpus=${SLURM_CPUS_PER_TASK:-1}
first=$(((wave_first + SLURM_ARRAY_TASK_ID) * chunk + 1))
last=$((first + chunk - 1))
lines=$(($(wc -l < "$list")))
[ "$last" -le "$lines" ] || last=$lines
count=$((last - first + 1))
[ "$count" -ge 0 ] || count=0
echo "cells.sbatch: task $task (run $((${SLURM_RESTART_COUNT:-0} + 1))) on $(hostname), $cpus CPUs: lines $first-$last of $list ($count cells), $(date -u +%Y-%m-%dT%H:%M:%SZ)"

if [ -f cells.env ]; then
  # shellcheck source=/dev/null # the run directory's own lines
  . ./cells.env
fi
workflow=${CORE_WORKFLOW_DIR:-}
if [ -z "$workflow" ] || [ ! -f "$workflow/cell.sh" ] || [ ! -f "$workflow/chunk.sh" ]; then
  echo "cells.sbatch: task $task: CORE_WORKFLOW_DIR ('$workflow') names no directory with the workflow's cell.sh and chunk.sh (submit.sh sets it: submit with submit.sh); no cell run" >&2
  exit 2
fi
if ! sh "$workflow/cell.sh" --trial; then
  echo "cells.sbatch: task $task: the programs on PATH failed their trial; no cell run" >&2
  exit 2
fi
# The run submitted (CORE_RUN, from submit.sh) is still the one here.
if [ -n "${CORE_RUN:-}" ] && ! "${CORERUN:-corerun}" run --expect "$CORE_RUN"; then
  echo "cells.sbatch: task $task: submitted for run $CORE_RUN, which this directory no longer holds (gen.sh --force since?); no cell run" >&2
  exit 2
fi
# chunk.sh in this process: a signal to the task reaches it directly.
CHUNK_LABEL="cells.sbatch: task $task:" exec sh "$workflow/chunk.sh" "$list" "$first" "$last"
